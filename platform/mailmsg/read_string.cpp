// read_string.cpp - string properties of the message object read whole.
#include <algorithm>

#include "platform/mailmsg/mail_msg.h"

namespace drelm::platform::mailmsg {

namespace {

// ReadWhole - through a property reader: the size first (an empty buffer), then the bytes.
template <class Reader>
std::optional<std::string> ReadWhole(Reader&& read) {
  uint32_t length = 0;
  HResult hr = read(std::span<uint8_t>(), &length);
  if (hr != kSOk && hr != kInsufficientBuffer) return std::nullopt;
  std::string value(length, '\0');
  if (length > 0) {
    hr = read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(value.data()), value.size()), &length);
    if (hr != kSOk) return std::nullopt;
    value.resize(std::min<size_t>(length, value.size()));
  }
  while (!value.empty() && value.back() == '\0') value.pop_back();
  return value;
}

}  // namespace

std::optional<std::string> ReadString(MailMsgProperties& message, uint32_t propId) {
  return ReadWhole([&](std::span<uint8_t> buffer, uint32_t* length) {
    return message.GetProperty(propId, buffer, length);
  });
}

std::optional<std::string> ReadString(MailMsgRecipientsBase& list, uint32_t index,
                                      uint32_t propId) {
  return ReadWhole([&](std::span<uint8_t> buffer, uint32_t* length) {
    return list.GetProperty(index, propId, buffer, length);
  });
}

}  // namespace drelm::platform::mailmsg
