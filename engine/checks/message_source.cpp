// message_source.cpp - envelope and header reads from the message object.
#include "engine/checks/message_source.h"

#include <cstdint>
#include <span>

#include "engine/message/header_lines.h"
#include "engine/util/uninitialised_resize.h"

namespace drelm::engine::checks {

using platform::mailmsg::kSOk;

std::optional<std::string> ReadEnvelopeSender(MailMsgProperties& message) {
  std::optional<std::string> sender =
      platform::mailmsg::ReadString(message, platform::mailmsg::kPropSenderAddressSmtp);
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
        platform::mailmsg::ReadString(*recipients, i, platform::mailmsg::kPropRecipientAddressSmtp);
    addresses.push_back(address ? std::move(*address) : std::string());
  }
  return addresses;
}

// ReadHeaderBlock - content the object hands out where it lies is looked at there. Otherwise
// reads in steps until a line end stands after the blank line that ends the headers (so a
// blank-looking run cut by a step boundary is not taken for it) or the content ends. Each line
// is looked at once: the scan goes on where the last step left it, at the first line whose end
// (a CR LF pair may straddle two steps) was not settled yet.
std::optional<HeaderBlock> ReadHeaderBlock(MailMsgProperties& message) {
  if (const std::optional<std::string_view> content = message.ContentView())
    return HeaderBlock(content->substr(0, message::FindHeaderEnd(*content)));
  constexpr uint32_t kStep = 16 * 1024;
  uint32_t size = 0;
  if (message.GetContentSize(&size) != kSOk) return std::nullopt;
  std::string text;
  size_t settled = 0;  // every line before this one is whole and not blank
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
    for (;;) {
      const size_t lineEnd = text.find_first_of("\r\n", settled);
      if (lineEnd == std::string::npos) break;
      if (message::EndsHeaderBlock(text, settled)) {
        text.resize(settled);
        return HeaderBlock(std::move(text));
      }
      // A line end as the last byte read may be the first half of a pair.
      if (lineEnd + 1 >= text.size()) break;
      settled = lineEnd + message::LineEndLength(text, lineEnd);
    }
  }
  // The content ended first: the block ends at the first line from settled on that ends it
  // (the one at settled may still continue the field before it).
  size_t end = settled;
  while (end < text.size() && !message::EndsHeaderBlock(text, end))
    end = message::NextLineStart(text, end);
  text.resize(end);
  return HeaderBlock(std::move(text));
}

std::optional<std::string> ReadWholeContent(MailMsgProperties& message) {
  uint32_t size = 0;
  if (message.GetContentSize(&size) != kSOk) return std::nullopt;
  std::string text;
  util::ResizeUninitialised(text, size);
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
  const std::optional<HeaderBlock> headers = ReadHeaderBlock(message);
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
