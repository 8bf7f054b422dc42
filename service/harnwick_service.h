// harnwick_service.h - the disclaimer service program: names, start and stop, run marks.
//
// HarnwickMain is the whole program. A run of the service (no option, or "-server" in the
// console) first blocks the stop signals (so SIGTERM and SIGINT always take the stop path),
// installs the crash filter, moves to the installation folder, registers the event source,
// builds the version text and makes the log folder when there is none (a folder that is
// there keeps its mode); then it hands the command line to the service framework. The other
// options (install, remove, start, stop, client, proxy, help) go to the framework straight
// away and touch neither the store nor the log folder; anything else is refused.
//
// While it serves, the product key says so: once the pipe listens "Status\Com up time" holds
// the start time and "Statistics\Com run count" grows by one; at the end "Com up time" is 0.
// Either way "Settings\Update" = 2 asks the engine for a reload. The stop path runs once,
// whether the service is stopped by the service manager, by Ctrl+C in the console, or by a Q
// request; a service that never served (its pipe was taken) writes no marks at all.
#pragma once

#include <cstdint>
#include <string>

#include "service/service_helpers.h"

namespace drelm::service {

// The service's names.
inline constexpr char kServiceName[] = "HARNWICK";
inline constexpr char kDisplayName[] = "Drelm Disclaimer Com";
inline constexpr char kServiceDescription[] =
    "Provides mail disclaimers for Microsoft Exchange and Microsoft SMTP. If this service is stopped, disclaimers "
    "will no longer be added to mail.";
inline constexpr char kPipeName[] = "harnwick";

// ModuleVersion - the four parts of a program's file version.
struct ModuleVersion {
  uint16_t major = 0, minor = 0, build = 0, revision = 0;
};

// GetModuleVersion - this program's file version (compiled in); true when it has one.
bool GetModuleVersion(ModuleVersion* out);

// HarnwickVersionText - "Version 4.1.0 (major.minor.build.revision)".
[[nodiscard]] std::string HarnwickVersionText();

// ServiceLogFolder - $DRELM_ROOT/var/log/drelm, where the engine's and the service's logs are.
[[nodiscard]] std::string ServiceLogFolder();

// WriteStartMarks / WriteStopMarks - the registry marks of a start and of the end.
void WriteStartMarks();
void WriteStopMarks();

// HarnwickMain - the program, with the given helpers.
int HarnwickMain(int argc, char** argv, ServiceHelpers helpers);

}  // namespace drelm::service
