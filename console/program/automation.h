// automation.h - brenfold without a page: one command over the same controller, for scripts.
//
//   --update       the working copy sent to the cluster nodes and the administered computer
//   --revert       the working copy replaced by the administered computer's configuration
//   --export FILE  the working copy saved as a settings file
//   --import FILE  a settings file made the working copy (this machine's own entries kept)
//   --status       the engine's state on the administered computer
//
// Every box the console would show is printed on standard error. Questions are answered the
// way the command implies (the import's and the revert's own confirmation: Yes); every other
// question, such as another try after a failure, gets No. The exit status is 0 when the command
// did what it says, 1 otherwise.
#pragma once

#include <string>

#include "console/core/console_module.h"

namespace drelm::console {

enum class AutomationCommand { kUpdate, kRevert, kExport, kImport, kStatus };

// RunAutomation - the command (file for export and import); the exit status.
int RunAutomation(AutomationCommand command, const std::string& file, ConsoleServerHelpers helpers);

}  // namespace drelm::console
