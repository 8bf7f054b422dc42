// console_module.h - the console's process-wide state and the helpers every node uses.
//
// One ConsoleModule lives while the console program runs; it is handed to the controller and
// reached by the nodes through it. It holds the console mode (what the root offers when it is
// first expanded), the folders, the help file, the number separators, the activity note, the
// host that shows the console, and the server helpers (the setup and server helpers library's
// exports that the console calls when the service does not answer).
//
// Start opens the console's log ("davovev.log" in the log folder) and records the installation
// kind; Stop closes the log. Everything else runs on the console's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "console/core/console_host.h"

namespace drelm::console {

// ConsoleMode - what the root does at its next expansion.
enum class ConsoleMode : int {
  kNoDomains = 0,        // working copy without mail domains: the set-up wizard is offered
  kNoConfiguration = 2,  // no configuration could be read: the computer choice is offered
  kNormal = 3,
  kWizardRunning = 4,
  kComputerChoice = 6,   // the computer choice dialog is showing
  kComputerChosen = 7,   // the working copy is to be read again
  kReloaded = -1,
};

// ConsoleServerHelpers - what the console asks of the setup and server helpers library; an empty
// callback answers E_NOTIMPL.
struct ConsoleServerHelpers {
  // CreateFolders - the archive and mail-details folders of the configuration.
  std::function<int32_t()> create_folders;
  // SetServiceState - engine operation op, its text into text (size bytes).
  std::function<int32_t(int op, char* text, size_t size)> set_service_state;
  // GetServiceCount - the number of virtual servers, its text into text (size bytes).
  std::function<int32_t(char* text, size_t size)> get_service_count;
  // CurrentUserMail - the "mail" attribute of the directory account of the user the console
  // runs as; empty without a configured directory or such an account.
  std::function<std::u16string()> current_user_mail;
};

// DefaultConsoleServerHelpers - the library's real exports.
[[nodiscard]] ConsoleServerHelpers DefaultConsoleServerHelpers();

class ConsoleModule {
 public:
  ConsoleModule(ConsoleHost& host, ConsoleServerHelpers helpers);
  ConsoleModule(const ConsoleModule&) = delete;
  ConsoleModule& operator=(const ConsoleModule&) = delete;

  // Start - the log folder ($DRELM_ROOT/var/log/drelm, as it is now) made, the log opened, "Full installation" recorded; false when the
  // log could not be opened (lines then go to standard error).
  bool Start();
  // Stop - "Stopping the manager" and the log closed.
  void Stop();

  [[nodiscard]] ConsoleHost& Host() noexcept { return host_; }
  [[nodiscard]] const ConsoleServerHelpers& Helpers() const noexcept { return helpers_; }

  [[nodiscard]] ConsoleMode Mode() const noexcept { return mode_; }
  void SetMode(ConsoleMode mode) noexcept { mode_ = mode; }

  // Whether the administered computer's service answered when the console was built; the
  // transfers of the local computer go through the registry while it does not.
  [[nodiscard]] bool ServiceAnswered() const noexcept { return service_answered_; }
  void SetServiceAnswered(bool answered) noexcept { service_answered_ = answered; }

  [[nodiscard]] const std::string& LogFolder() const noexcept { return log_folder_; }
  [[nodiscard]] const std::u16string& HelpFile() const noexcept { return help_file_; }
  void SetHelpFile(std::u16string path) { help_file_ = std::move(path); }

  // Number separators read from the user's international settings.
  [[nodiscard]] const std::u16string& ThousandSeparator() const noexcept { return thousand_; }
  [[nodiscard]] const std::u16string& DecimalSeparator() const noexcept { return decimal_; }
  void ReadSeparators();

  // The activity note: which object came into being last.
  [[nodiscard]] const std::string& ActivityNote() const noexcept { return activity_; }
  void SetActivityNote(std::string_view note) { activity_ = std::string(note.substr(0, 255)); }

 private:
  ConsoleHost& host_;
  ConsoleServerHelpers helpers_;
  ConsoleMode mode_ = ConsoleMode::kNormal;
  bool service_answered_ = true;
  std::string log_folder_;
  std::u16string help_file_;
  std::u16string thousand_;
  std::u16string decimal_ = u".";
  std::string activity_ = "process attached";
};

// The service's pipe on a computer.
inline constexpr char kServicePipeName[] = "harnwick";

// GetRemoteAdminComputer - the administered computer: true (local) with an empty name, or with
// fall_back this computer's full DNS name ("Localhost" when it cannot be had); false (remote)
// with the stored name.
bool GetRemoteAdminComputer(std::u16string* name, bool fall_back);

// IsRemoteAdministration - another computer is administered.
[[nodiscard]] bool IsRemoteAdministration();

// BuildServicePipeName - "\\COMPUTER\pipe\harnwick" of the administered computer ("." when
// local); true for the local computer.
bool BuildServicePipeName(std::string* pipe);

// GetMailDeliveryType - "Mail delivery type" (0 when missing) of the working copy when another
// computer is administered, else of the live configuration.
[[nodiscard]] uint32_t GetMailDeliveryType();

// MessageBoxAndLog - the text logged at level 1, then shown top-most; the answer.
int MessageBoxAndLog(ConsoleHost& host, std::u16string_view text, std::u16string_view caption, unsigned style);

// ConsoleMessageBoxAndLog - the text logged at level 1, then shown in the console's own box.
int ConsoleMessageBoxAndLog(ConsoleHost& host, std::u16string_view text, std::u16string_view caption,
                            unsigned style);

}  // namespace drelm::console
