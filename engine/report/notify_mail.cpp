// notify_mail.cpp - the manager address and the local date and time of the engine's mails.
#include "engine/report/notify_mail.h"

#include <locale.h>

#include "engine/report/engine_log.h"
#include "engine/report/log_settings.h"
#include "platform/text/utf.h"

namespace drelm::engine::report {

namespace {

// SystemTimeLocale - the process environment's LC_TIME locale (the "system default"), made
// once; the C locale when the environment names none that is installed. A locale object of
// its own keeps the host's setlocale() out of the engine's mails and is safe from any thread.
locale_t SystemTimeLocale() {
  static const locale_t made = [] {
    locale_t locale = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0))
      locale = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    return locale;
  }();
  return made;
}

// Strftime - one strftime_l pattern of a broken-down time; empty when it does not fit.
std::string Strftime(const char* pattern, const struct tm& local) {
  char text[128];
  const size_t length = ::strftime_l(text, sizeof text, pattern, &local, SystemTimeLocale());
  return std::string(text, length);
}

}  // namespace

std::string ManagerAddress(std::u16string_view mailDomain) {
  return std::string(kEngineMailSender) +
         (mailDomain.empty() ? std::string("local") : platform::text::Utf16ToUtf8(mailDomain));
}

std::string ManagerAddress() { return ManagerAddress(CurrentLogSettings()->mailDomain); }

LocalDateTime LocalDateAndTime(std::time_t when) {
  struct tm local {};
  ::localtime_r(&when, &local);
  return {Strftime("%a %b %d/%Y", local), Strftime("%H:%M", local)};
}

std::u16string FormatLocalDateTime(uint32_t stringId, std::time_t when) {
  const LocalDateTime moment = LocalDateAndTime(when);
  return FormatResourceMessage(stringId, platform::text::Utf8ToUtf16(moment.date),
                               platform::text::Utf8ToUtf16(moment.time))
      .value_or(std::u16string());
}

}  // namespace drelm::engine::report
