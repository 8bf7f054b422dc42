// resend_tag.h - the tag that proves a resent message came from this installation.
//
// Resend headers and tracked recipients rewrite a message's envelope, so anyone who could put
// them into a message could redirect it. The engine therefore obeys them only on a message
// that came in on the reinjection listener and carries a tag header whose value is an
// HMAC-SHA256, under this installation's key, of the recipient data it restores. Whoever knows
// the key can redirect mail through the listener, so it is readable only by the account the
// engine runs as: 32 random bytes in the file "resend.key" (mode 0600) of the folder "private"
// (mode 0700) beside the machine store, which group drelm may read. The first process that
// needs the key makes it (put in place whole, so every process ends up with the same one); a
// key file or folder that another account owns, or that others may read, is not used, and no
// resend is then obeyed or made.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mailmsg/mail_msg.h"

namespace drelm::engine::resend {

// The header that carries the tag.
inline constexpr std::string_view kResendTagHeader = "X-Drelm-Resend-Tag:";

// ResendKeyFile - where the key lives: <machine store's folder>/private/resend.key.
[[nodiscard]] std::filesystem::path ResendKeyFile();

// The message property that the mail host sets (DWORD 1) on a message that came in on the
// reinjection listener.
inline constexpr uint32_t kPropReceivedOnReinjection = platform::mailmsg::kPropReceivedOnReinjection;

// ResendTag - the tag (64 lower-case hex digits) of a resend of type over entries (their order
// does not matter); nullopt when the key cannot be had.
[[nodiscard]] std::optional<std::string> ResendTag(int type, std::vector<std::string> entries);

// VerifyResendTag - whether tag is the tag of type over entries (compared in constant time).
[[nodiscard]] bool VerifyResendTag(std::string_view tag, int type, std::vector<std::string> entries);

// ReceivedOnReinjection - whether the mail host marked the message as reinjected.
[[nodiscard]] bool ReceivedOnReinjection(platform::mailmsg::MailMsgProperties& message);

// TakeResendTag - removes the tag header from content's header block and returns its value
// (trimmed); nullopt when there is none.
std::optional<std::string> TakeResendTag(std::string& content);

}  // namespace drelm::engine::resend
