// error_mails.h - the mails about a message that failed to take its disclaimers: its return to
// the sender and the error mail to the administrator.
//
// "Error procedure" decides which go out: 7 returns the message to its sender, 11 mails the
// administrator, 9 does both (the return first); any other value sends neither. Each mail
// quotes the failed message's To, Subject and From with the time, comes from the manager
// address and carries the failed message, byte for byte, as an ".eml" attachment.
//
// The mails are built here and handed to the engine's mail queue, which never blocks: a message
// thread in the error procedure does not wait for a mail server. No mail changes the fate of the
// failed message; the error procedure has decided it already. Failures are logged and, where
// the caller must know, returned.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/insert/insert_types.h"
#include "engine/report/log_settings.h"
#include "platform/text/hresult.h"

namespace drelm::engine::notify {

using platform::text::HResult;
using platform::text::kEFail;
using platform::text::kSFalse;
using platform::text::kSOk;
// kNoRecipients - the mail has no address to go to.
inline constexpr HResult kNoRecipients = static_cast<HResult>(0x8004020Cu);

// Events of the error mails.
inline constexpr uint32_t kEventMailNote = 0x800003FEu;
inline constexpr uint32_t kEventMailFailed = 0xC00003FDu;

// "Error procedure" values that send mails.
inline constexpr int32_t kErrorReturnToSender = 7;
inline constexpr int32_t kErrorReturnAndCopyAdmin = 9;
inline constexpr int32_t kErrorSendToAdmin = 11;

// ReturnMailToSender - returns the failed message (its raw bytes; nullopt when none could be
// read) to the address in its From header when log's "Error procedure" is 7 or 9. kSOk when
// the mail was queued or none was asked for; otherwise the failure, after it was logged.
HResult ReturnMailToSender(const report::LogSettings& log, std::optional<std::string_view> failed,
                           insert::InsertSink& sink);

// SendErrorMailToAdmin - mails the failed message to the "Admin e-mail" address when log's
// "Error procedure" is 9 or 11. kSOk when the mail was queued, kSFalse when none was asked for
// or no address is set; otherwise the failure, after it was logged.
HResult SendErrorMailToAdmin(const report::LogSettings& log,
                             std::optional<std::string_view> failed, insert::InsertSink& sink);

}  // namespace drelm::engine::notify
