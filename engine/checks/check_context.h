// check_context.h - what every message check reads, and the shared plumbing of the checks.
//
// Before a disclaimer is chosen the engine asks a row of questions about the message (is it a
// report, its own mail, a calendar item, signed; is it internal; is the sender, mailer or every
// recipient exempt; which domain and group is the sender in). Each question exists in two forms
// with one meaning and the same log lines: the sink form reads the mail server's message object
// (envelope properties and the header block of its content), the text form reads the raw
// message of the mail details record. Both forms feed the same decision code, so they cannot
// drift apart.
//
// Contract: checks only read the settings, domains and groups they are given and never change
// the message. An exception inside a check is caught, reported with the check's event id, and
// the check answers "not exempt" (or "external", -1, "valid" as its decision says).
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/config/engine_settings.h"
#include "engine/domains/domain_entry.h"
#include "engine/domains/group_tables.h"
#include "engine/insert/insert_types.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::checks {

using insert::InsertSink;
using insert::MailDetails;

// Event ids reported when a check fails with an exception.
inline constexpr uint32_t kEventReportCheck = 0xC00004B6u;
inline constexpr uint32_t kEventOwnStatusCheck = 0xC00004C6u;
inline constexpr uint32_t kEventCalendarCheck = 0xC00004BFu;
inline constexpr uint32_t kEventSignedCheck = 0xC00004D3u;
inline constexpr uint32_t kEventLocalDelivery = 0xC00004B8u;
inline constexpr uint32_t kEventSinkSenderDomain = 0xC00004B7u;
inline constexpr uint32_t kEventTextSenderDomain = 0xC00004CAu;
inline constexpr uint32_t kEventExemptSender = 0xC00004B9u;
inline constexpr uint32_t kEventCheckExemptSender = 0xC00004CBu;
inline constexpr uint32_t kEventExemptMailer = 0xC00004C2u;
inline constexpr uint32_t kEventExemptRecipient = 0xC00004C3u;
inline constexpr uint32_t kEventCheckExemptRecipients = 0xC00004CDu;
inline constexpr uint32_t kEventSinkSenderValidity = 0xC00004BAu;
inline constexpr uint32_t kEventTextSenderValidity = 0xC00004CCu;
inline constexpr uint32_t kEventSinkSenderGroup = 0xC00004BBu;
inline constexpr uint32_t kEventTextSenderGroup = 0xC00004CEu;
inline constexpr uint32_t kEventTnefContent = 0x800004C9u;

// Function codes of the checks.
namespace code {
inline constexpr uint16_t kIsReportMessage = 1;
inline constexpr uint16_t kIsOwnStatusMessage = 2;
inline constexpr uint16_t kIsCalendarMessage = 3;
inline constexpr uint16_t kIsLocalDelivery = 4;
inline constexpr uint16_t kIsExemptSender = 7;
inline constexpr uint16_t kCheckExemptSender = 8;
inline constexpr uint16_t kIsExemptMailer = 11;
inline constexpr uint16_t kIsExemptRecipient = 12;
inline constexpr uint16_t kCheckExemptRecipients = 13;
inline constexpr uint16_t kIsUnsuitableMessage = 19;
inline constexpr uint16_t kIsSignedMessage = 41;
inline constexpr uint16_t kSinkIsReportMessage = 299;
inline constexpr uint16_t kSinkIsManagerMessage = 300;
inline constexpr uint16_t kSinkIsCalendarMessage = 301;
inline constexpr uint16_t kSinkCheckLocalHeaderRecipients = 304;
inline constexpr uint16_t kSinkCheckLocalSmtpRecipients = 305;
inline constexpr uint16_t kSinkCheckLocalImRecipients = 306;
inline constexpr uint16_t kSinkIsExemptSender = 307;
inline constexpr uint16_t kSinkIsExemptImSender = 308;
inline constexpr uint16_t kSinkIsExemptMailer = 309;
inline constexpr uint16_t kSinkCheckExemptRecipients = 310;
inline constexpr uint16_t kSinkIsSignedMessage = 344;
}  // namespace code

// CheckCounter - the statistics the checks count.
enum class CheckCounter : uint8_t {
  kExemptSender,
  kExemptMailer,
  kExemptRecipient,
  kDisclaimerGroupProcessed,
  kGroupDisclaimersProcessed,
};

// CheckCounters - where the checks' counts and the directory timing go (the engine's
// statistics); the defaults drop them.
class CheckCounters {
 public:
  virtual ~CheckCounters() = default;
  // Count - one more of counter.
  virtual void Count(CheckCounter counter);
  // DirectoryTime - the time one group membership test took.
  virtual void DirectoryTime(std::chrono::steady_clock::duration elapsed);
};

// NoCounters - the shared stateless default.
[[nodiscard]] CheckCounters& NoCounters() noexcept;

// CheckContext - what one message's checks read. domains and groups belong to the same loaded
// configuration as settings and outlive the checks.
struct CheckContext {
  const config::EngineSettings& settings;
  std::span<const domains::DomainEntry> domains;
  const domains::GroupTables& groups;
  InsertSink& sink;
  CheckCounters& counters = NoCounters();
};

// SenderKind - the direction a domain decision is made for.
enum class SenderKind : int32_t { kInternal = 0, kExternal = 1, kEither = 2 };

// KindOf - the kind of a message by its internal flag.
[[nodiscard]] constexpr SenderKind KindOf(bool internal) noexcept {
  return internal ? SenderKind::kInternal : SenderKind::kExternal;
}

// Log - one log line; the arguments are formatted with the engine's formatter.
template <class... Args>
void Log(const CheckContext& context, int level, const char16_t* format, const Args&... args) {
  context.sink.LogMsg(level, platform::text::FormatString(format, args...));
}

// Wide - 8-bit mail text as UTF-16 for log lines and group tests.
[[nodiscard]] inline std::u16string Wide(std::string_view text) {
  return platform::text::AnsiToWide(text);
}

// ContainsNoCase - whether text holds pattern, ASCII letters compared without case; an empty
// pattern is never found.
[[nodiscard]] bool ContainsNoCase(const std::string& text, const char* pattern) noexcept;

// EqualsNoCase - whole-text equality, ASCII letters compared without case.
[[nodiscard]] bool EqualsNoCase(std::string_view a, std::string_view b) noexcept;

// ReportCheckFailure - reports an exception of a check as its event (the exception's text).
void ReportCheckFailure(const CheckContext& context, uint32_t eventId, const std::exception& e);

// Guarded - the answer of decide(); an exception inside is reported as eventId and fallback is
// answered instead.
template <class T, class F>
T Guarded(const CheckContext& context, uint32_t eventId, T fallback, F&& decide) {
  try {
    return decide();
  } catch (const std::exception& e) {
    ReportCheckFailure(context, eventId, e);
    return fallback;
  }
}

// ContentIsValid - the text forms' precondition: message bytes are there; otherwise logs
// "Message content is invalid for <subject>" at level 1.
[[nodiscard]] bool ContentIsValid(const CheckContext& context, const MailDetails& details,
                                  const char16_t* subject);

}  // namespace drelm::engine::checks
