// log_exports.cpp - OpenLog, LogMsg, CloseLog over the library's process log.
#include <cstdarg>

#include "setup/lib/c_guard.h"
#include "setup/log/process_log.h"
#include "tessel.h"

namespace {

using drelm::setup::lib::Guarded;
namespace log = drelm::setup::log;

// Text - a C text as a view; null is empty.
std::string_view Text(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

extern "C" {

int32_t OpenLog(int32_t level, const char* folder, const char* prefix, const char* title,
                const char* version, const char* fixedName) noexcept {
  return Guarded<int32_t>(-1, [&] {
    return log::OpenProcessLog(level, Text(folder), Text(prefix), Text(title), Text(version),
                               Text(fixedName));
  });
}

int32_t LogMsg(int32_t level, const char* format, ...) noexcept {
  va_list ap;
  va_start(ap, format);
  const int32_t result = Guarded<int32_t>(-1, [&] { return log::LogLineV(level, format, ap); });
  va_end(ap);
  return result;
}

int32_t CloseLog(void) noexcept { return log::CloseProcessLog(); }

}  // extern "C"
