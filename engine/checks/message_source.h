// message_source.h - what the sink forms of the checks read from the mail server's message
// object: the envelope sender, the envelope recipients and the header block of the content.
//
// Values are read whole, whatever their length: a property is asked for its size first and then
// read into a buffer of that size, so a long address is never cut to a fixed buffer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/checks/check_context.h"
#include "platform/mailmsg/mail_msg.h"

namespace drelm::engine::checks {

using platform::mailmsg::MailMsgProperties;

// ReadEnvelopeSender - the envelope sender (property 0x1002); null when absent, empty or not
// readable.
[[nodiscard]] std::optional<std::string> ReadEnvelopeSender(MailMsgProperties& message);

// ReadRecipientAddresses - the SMTP address (0x2009) of every envelope recipient, empty for a
// recipient without one; null when the recipient list cannot be had.
[[nodiscard]] std::optional<std::vector<std::string>> ReadRecipientAddresses(
    MailMsgProperties& message);

// HeaderBlock - the content's header block: a view of the content where the message object
// hands it out (ContentView: it stays as it is for the object's life), else a copy read from it.
class HeaderBlock {
 public:
  explicit HeaderBlock(std::string_view lent) : lent_(lent) {}
  explicit HeaderBlock(std::string read) : read_(std::move(read)) {}
  [[nodiscard]] std::string_view Text() const noexcept {
    return lent_ ? *lent_ : std::string_view(read_);
  }
  operator std::string_view() const noexcept { return Text(); }

 private:
  std::optional<std::string_view> lent_;
  std::string read_;
};

// ReadHeaderBlock - the content's header block (up to its blank line); null when the content
// cannot be read. Only as much of the content is read as the headers take.
[[nodiscard]] std::optional<HeaderBlock> ReadHeaderBlock(MailMsgProperties& message);

// ReadWholeContent - the message object's whole content; null when it cannot be read.
[[nodiscard]] std::optional<std::string> ReadWholeContent(MailMsgProperties& message);

// SinkFromText - the value of the message object's From field (null when it has none); when the
// content cannot be read, logs "Failed to get the FROM address for the <checkWord> check" at
// level 2 and gives null.
[[nodiscard]] std::optional<std::string> SinkFromText(const CheckContext& context,
                                                      MailMsgProperties& message,
                                                      const char16_t* checkWord);

// SenderSource - where a sink form's sender text came from.
enum class SenderSource : uint8_t { kEnvelope, kFrom };

// SinkSenderText - the envelope sender; when there is none, logs "<word> SMTP sender address is
// not present (using From instead)" at level 3 and gives the From value (SinkFromText).
[[nodiscard]] std::optional<std::string> SinkSenderText(const CheckContext& context,
                                                        MailMsgProperties& message,
                                                        const char16_t* word,
                                                        const char16_t* checkWord,
                                                        SenderSource* source = nullptr);

}  // namespace drelm::engine::checks
