// notify_mail.h - the pieces every mail of the engine shares: the manager address it is sent
// from, the texts of the engine's string table and the local date and time it quotes.
//
// The manager address is also how the engine knows its own mails when they pass through it
// again (they are left without a disclaimer), so every engine mail takes it from here.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "common/strings/message_format.h"
#include "common/messages/string_table.h"

namespace drelm::engine::report {

// Ids of the engine's string table (engine_strings.txt).
inline constexpr uint32_t kStringProductName = 100;
inline constexpr uint32_t kStringNoServerName = 105;
inline constexpr uint32_t kStringErrorMailSubject = 108;
inline constexpr uint32_t kStringDateTime = 109;
inline constexpr uint32_t kStringReturnMailBody = 200;
inline constexpr uint32_t kStringAdminMailBody = 201;

// ManagerAddress - kEngineMailSender (engine_log.h) and mailDomain; "local" stands in for an empty domain, so
// the address never ends in its at sign.
[[nodiscard]] std::string ManagerAddress(std::u16string_view mailDomain);
// ManagerAddress - the same with the mail domain of the current log settings.
[[nodiscard]] std::string ManagerAddress();

// LocalDateTime - a moment as the engine's mails print it in the system's default locale:
// the date as "Sat Dec 12/2026" and the time as "19:49".
struct LocalDateTime {
  std::string date;
  std::string time;
};
[[nodiscard]] LocalDateTime LocalDateAndTime(std::time_t when);

// FormatLocalDateTime - date and time of when joined by the string-table template stringId
// ("%1 %2"); empty when the table has no such entry.
[[nodiscard]] std::u16string FormatLocalDateTime(uint32_t stringId = kStringDateTime,
                                                 std::time_t when = std::time(nullptr));

// FormatResourceMessage - the string-table entry stringId formatted with numbered inserts;
// nullopt when the table has no such entry or the template cannot be formatted. Inserts are
// arguments, never read as format text.
template <class... Args>
[[nodiscard]] std::optional<std::u16string> FormatResourceMessage(uint32_t stringId,
                                                                  const Args&... inserts) {
  const std::optional<std::u16string> templ = common::LoadModuleString(stringId);
  if (!templ) return std::nullopt;
  return common::FormatMessageText(std::u16string_view(*templ), inserts...);
}

}  // namespace drelm::engine::report
