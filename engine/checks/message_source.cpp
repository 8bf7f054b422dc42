// message_source.cpp - envelope and header reads from the message object.
#include "engine/checks/message_source.h"

#include <cstdint>
#include <span>

#include "engine/message/header_lines.h"

namespace drelm::engine::checks {

namespace {

using platform::mailmsg::HResult;
using platform::mailmsg::kInsufficientBuffer;
using platform::mailmsg::kSOk;

// ReadWhole - a string property of any length through a property reader (size first, then the
// bytes); trailing terminators dropped. Null when the property is absent or not readable.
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

std::optional<std::string> ReadEnvelopeSender(MailMsgProperties& message) {
  std::optional<std::string> sender = ReadWhole([&](std::span<uint8_t> buffer, uint32_t* length) {
    return message.GetProperty(platform::mailmsg::kPropSenderAddressSmtp, buffer, length);
  });
  if (sender && sender->empty()) return std::nullopt;
  return sender;
}

std::optional<std::vector<std::string>> ReadRecipientAddresses(MailMsgProperties& message) {
  platform::mailmsg::MailMsgRecipients* recipients = message.Recipients();
  uint32_t count = 0;
  if (recipients == nullptr || recipients->Count(&count) != kSOk) return std::nullopt;
  std::vector<std::string> addresses;
  addresses.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::optional<std::string> address =
        ReadWhole([&](std::span<uint8_t> buffer, uint32_t* length) {
          return recipients->GetProperty(i, platform::mailmsg::kPropRecipientAddressSmtp, buffer,
                                         length);
        });
    addresses.push_back(address ? std::move(*address) : std::string());
  }
  return addresses;
}

// ReadHeaderBlock - reads in steps until a line end stands after the blank line that ends the
// headers (so a blank-looking run cut by a step boundary is not taken for it) or the content
// ends.
std::optional<std::string> ReadHeaderBlock(MailMsgProperties& message) {
  constexpr uint32_t kStep = 16 * 1024;
  uint32_t size = 0;
  if (message.GetContentSize(&size) != kSOk) return std::nullopt;
  std::string text;
  while (text.size() < size) {
    const uint32_t offset = static_cast<uint32_t>(text.size());
    const uint32_t want = std::min(kStep, size - offset);
    text.resize(offset + want);
    uint32_t read = 0;
    if (message.ReadContent(offset, std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()) + offset, want),
                            &read) != kSOk) {
      return std::nullopt;
    }
    text.resize(offset + std::min(read, want));
    if (read == 0) break;
    const size_t end = message::FindHeaderEnd(text);
    if (text.find_first_of("\r\n", end) != std::string::npos) {
      text.resize(end);
      return text;
    }
  }
  text.resize(message::FindHeaderEnd(text));
  return text;
}

std::optional<std::string> ReadWholeContent(MailMsgProperties& message) {
  uint32_t size = 0;
  if (message.GetContentSize(&size) != kSOk) return std::nullopt;
  std::string text(size, '\0');
  uint32_t offset = 0;
  while (offset < size) {
    uint32_t read = 0;
    if (message.ReadContent(offset,
                            std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()) + offset,
                                               size - offset),
                            &read) != kSOk) {
      return std::nullopt;
    }
    if (read == 0) break;
    offset += std::min(read, size - offset);
  }
  text.resize(offset);
  return text;
}

std::optional<std::string> SinkFromText(const CheckContext& context, MailMsgProperties& message,
                                        const char16_t* checkWord) {
  const std::optional<std::string> headers = ReadHeaderBlock(message);
  if (!headers) {
    Log(context, 2, u"Failed to get the %ls address for the %ls check", u"FROM", checkWord);
    return std::nullopt;
  }
  return message::GetHeaderValue(*headers, "From:");
}

std::optional<std::string> SinkSenderText(const CheckContext& context, MailMsgProperties& message,
                                          const char16_t* word, const char16_t* checkWord,
                                          SenderSource* source) {
  if (std::optional<std::string> sender = ReadEnvelopeSender(message)) {
    if (source) *source = SenderSource::kEnvelope;
    return sender;
  }
  Log(context, 3, u"%ls SMTP sender address is not present (using From instead)", word);
  if (source) *source = SenderSource::kFrom;
  return SinkFromText(context, message, checkWord);
}

}  // namespace drelm::engine::checks
