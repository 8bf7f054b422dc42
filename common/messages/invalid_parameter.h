// invalid_parameter.h - the process's handler for bounded formatting that does not fit.
//
// The bounded formatting helpers never cut a text: one that does not fit leaves an empty
// buffer and calls the format engine's overflow hook. The handler installed here records each
// such event as the line "IPH ignored" at level 2 in the daily log and returns, so the caller
// goes on with its empty result.
#pragma once

#include "platform/text/format.h"

namespace drelm::common {

// InstallInvalidParameterHandler - sets the logging handler; returns the previous hook.
platform::text::OverflowHook InstallInvalidParameterHandler() noexcept;

// InvalidParameterHandler - the handler itself: logs "IPH ignored" at level 2.
void InvalidParameterHandler();

}  // namespace drelm::common
