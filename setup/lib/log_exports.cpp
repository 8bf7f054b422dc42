// log_exports.cpp - OpenLog, LogMsg, CloseLog over the library's process log.
#include <cstdarg>

#include "setup/lib/c_guard.h"
#include "tessel.h"

extern "C" {

int32_t OpenLog(int32_t, const char*, const char*, const char*, const char*, const char*) noexcept {
  return -1;
}

int32_t LogMsg(int32_t, const char*, ...) noexcept { return -1; }

int32_t CloseLog(void) noexcept { return 0; }

}  // extern "C"
