// invalid_parameter.cpp - logs "IPH ignored" for each bounded formatting overflow.
#include "common/messages/invalid_parameter.h"

#include "common/log/daily_log.h"

namespace drelm::common {

platform::text::OverflowHook InstallInvalidParameterHandler() noexcept {
  return platform::text::SetOverflowHook(&InvalidParameterHandler);
}

void InvalidParameterHandler() {
  // A bounded call made while logging this line must not report itself again.
  thread_local bool reporting = false;
  if (reporting) return;
  reporting = true;
  try {
    LogPrintf(2, "IPH ignored");
  } catch (...) {
    // the hook runs inside formatting calls that promise not to throw
  }
  reporting = false;
}

}  // namespace drelm::common
