// mail_host_restart.cpp - the question, the progress view and the restart on its own thread.
#include "setup/progress/mail_host_restart.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "common/log/daily_log.h"
#include "common/registry/registry.h"
#include "common/service/service_control.h"
#include "platform/registry/registry.h"
#include "platform/text/hresult.h"
#include "platform/text/last_error.h"
#include "platform/text/utf.h"
#include "setup/progress/background_progress.h"
#include "setup/progress/product_key.h"
#include "setup/progress/progress_view.h"

namespace drelm::setup::progress {
namespace {

using platform::registry::HKEY_LOCAL_MACHINE;

constexpr char kRestartText[] = "Restarting...";                  // string 106
constexpr char kRestartCaption[] = "Restarting IIS";              // string 116
constexpr char kRestartFailed[] = "Failed to restart IIS.";       // string 117
constexpr char kStoppingText[] = "Stopping: ";                    // string 118
constexpr char kStartingText[] = "Starting: ";                    // string 119
constexpr char kNotRunningText[] =                                // string 115
    "The disclaimer engine is not running.\nYou can only update the configuration data when the engine has been started.";
constexpr char kTimedOutText[] = "Timed out waiting for the service to respond.";
// This code gets the file's own sentence in RestartFailureText; other codes get the system's text.
constexpr uint32_t kServiceTimeout = 1460;

// QuestionText - strings 111, 113 and 114 by reason (null: no question).
const char* QuestionText(uint32_t reason) {
  // A reason without a case, such as 4 or 5, gives null, and RestartMailHost then goes on without
  // asking. A reason added here starts asking as soon as it returns a text.
  switch (reason) {
    case 0: return "An IIS restart is required to complete the installation. Would you like to restart IIS?";
    case 1:
      return "The configuration data has been changed. Would you like to force an update?\nNote: This requires an IIS reset.";
    case 3:
      return "Enabling this option requires a forced update. Would you like to update?\nNote: This requires an IIS reset.";
    default: return nullptr;
  }
}

// RestartFailureText - string 117 and why the service manager failed.
std::string RestartFailureText(uint32_t error) {
  const std::string reason =
      error == kServiceTimeout ? kTimedOutText : platform::text::Utf16ToUtf8(platform::text::SystemErrorText(error));
  return std::string(kRestartFailed) + "\n" + reason;
}

}  // namespace

bool TerminalPrompt::AskYesNo(TesselWindow*, const std::string& text) {
  // Opening the terminal itself keeps the question answerable when standard input and output are
  // redirected. O_NOCTTY keeps the open from giving the process a controlling terminal.
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) {
    common::LogPrintf(2, "No one to ask, answered No: %s", text.c_str());
    return false;
  }
  const std::string question = text + " [y/N] ";
  ssize_t ignored = write(tty, question.data(), question.size());
  (void)ignored;
  char answer[16] = {};
  const ssize_t got = read(tty, answer, sizeof answer - 1);
  close(tty);
  // Just the first byte counts: "yes" is Yes, while an empty line, end of input or a read error is
  // No.
  return got > 0 && (answer[0] == 'y' || answer[0] == 'Y');
}

void TerminalPrompt::Show(TesselWindow*, const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

std::string MailHostServiceName() {
  char name[256] = {};
  common::RegReadStringADefault(HKEY_LOCAL_MACHINE, kProductKey, kMailHostServiceValue, name, sizeof name,
                                kDefaultMailHostService);
  // The default was already passed to the read; this check also covers a name that comes back
  // empty, so callers never get an empty service name.
  return name[0] != '\0' ? name : kDefaultMailHostService;
}

int32_t RestartMailHost(platform::service::ServiceManager& manager, UserPrompt& prompt, TesselWindow* owner,
                        uint32_t reason) {
  const uint32_t status = common::RegReadDword(HKEY_LOCAL_MACHINE, kProductKey, kStatusValue, 0);
  // With status 0, reason 0 gives up silently, 4 and 5 go on, and the others tell the
  // administrator why nothing happens. A missing status value is read with 0 as its default.
  if (status == 0 && reason != 4) {
    if (reason == 0) return 1;
    if (reason != 5) {
      prompt.Show(owner, kNotRunningText);
      return 1;
    }
  }
  if (const char* question = QuestionText(reason); question != nullptr && !prompt.AskYesNo(owner, question)) return 1;

  const std::string service = MailHostServiceName();
  ProgressDialog::Options options;
  options.caption = kRestartCaption;
  options.text = kRestartText;
  // Each service moves the bar twice, once when stopping and once when starting. One dependant
  // gives 2 * 1 + 2 = 4 steps: two for it and two for the mail host.
  options.range = 2 * common::GetServiceDependantCount(manager, service) + 2;
  // The bar follows the services, not the clock, and autoEnd stays false, so the dialog stays up
  // until the restart thread calls End.
  options.stepOnTick = false;
  ProgressDialog dialog(options);
  uint32_t error = 0;
  std::thread restart;
  // Run calls this lambda after the view is shown, so the thread cannot change the text of a view
  // that is not there yet.
  const int code = dialog.Run([&] {
    restart = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ProgressTickMs()));
      error = common::RestartServiceByName(
          manager, service,
          [&](const std::string& name, int step) {
            // Other steps are skipped; counting them would fill the bar before the last service
            // has started.
            if (step != 0 && step != 2) return;
            dialog.SetText((step == 0 ? kStoppingText : kStartingText) + name);
            dialog.Step();
          },
          [](const std::string& text) { common::LogPrintf(2, "%s", text.c_str()); });
      // End must be reached on failure too, and with a nonzero code, because Run loops while its
      // end code is 0.
      dialog.End(error == 0 ? 1 : 2);
    });
  });
  // Run can return while the thread is still inside End. The join keeps dialog and error alive
  // until the thread has let go of them, and makes its write to error visible here.
  restart.join();
  if (error != 0) {
    const std::string message = RestartFailureText(error);
    common::LogPrintf(1, "%s", message.c_str());
    prompt.Show(owner, message);
  }
  return code == 1 ? 0 : 1;
}

int32_t RestartMailHostService(platform::service::ServiceManager& manager, std::string* error) {
  const std::string service = MailHostServiceName();
  platform::service::ServiceStatus status;
  // A nonzero Query result returns success and leaves *error as it was, so callers should read
  // *error just when the result is not 0.
  if (manager.Query(service, &status) != 0) {
    common::LogPrintf(3, "No mail host service %s to restart", service.c_str());
    return 0;
  }
  const uint32_t code = common::RestartServiceByName(
      manager, service, {}, [](const std::string& text) { common::LogPrintf(2, "%s", text.c_str()); });
  if (code == 0) return 0;
  *error = RestartFailureText(code);
  common::LogPrintf(1, "%s", error->c_str());
  return platform::text::HResultFromWin32(static_cast<int32_t>(code));
}

}  // namespace drelm::setup::progress
