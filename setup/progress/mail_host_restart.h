// mail_host_restart.h - RestartIIS: restart the mail host service with the services that
// depend on it (the MTA), while a progress view shows "Stopping: %1" and "Starting: %1".
//
// The mail host service is the product key's "Mail host service" ("drelm-milter" unless set);
// its dependants are whatever the service manager knows to depend on it. The restart goes
// through the common service control (dependants stopped first, deepest first; the service
// started first, then its dependants), within that module's time budget.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/service/service_manager.h"
#include "setup/include/tessel.h"

namespace drelm::setup::progress {

inline constexpr char kDefaultMailHostService[] = "drelm-milter";

// The reasons of RestartIIS.
enum class RestartReason : uint32_t { kInstallation = 0, kConfigurationChanged = 1, kOptionNeedsUpdate = 3, kRemoval = 4, kForced = 5 };

// UserPrompt - the administrator: a Yes/No question and a message to read.
class UserPrompt {
 public:
  virtual ~UserPrompt() = default;
  [[nodiscard]] virtual bool AskYesNo(TesselWindow* owner, const std::string& text) = 0;
  virtual void Show(TesselWindow* owner, const std::string& text) = 0;
};

// TerminalPrompt - asks on the controlling terminal; without one every question is answered
// No (nothing is restarted unasked) and messages go to standard error.
class TerminalPrompt : public UserPrompt {
 public:
  bool AskYesNo(TesselWindow* owner, const std::string& text) override;
  void Show(TesselWindow* owner, const std::string& text) override;
};

// MailHostServiceName - the configured mail host service.
[[nodiscard]] std::string MailHostServiceName();

// RestartMailHostService - the mail host service restarted with its dependants, without a
// question or a progress view (the engine state's restart): 0 when it was restarted or the
// service manager does not know it; else the failure's HRESULT with its sentence in *error.
[[nodiscard]] int32_t RestartMailHostService(platform::service::ServiceManager& manager, std::string* error);

// RestartMailHost - RestartIIS with the given service manager and prompt: 0 when the mail
// host was restarted, 1 when not.
[[nodiscard]] int32_t RestartMailHost(platform::service::ServiceManager& manager, UserPrompt& prompt,
                                      TesselWindow* owner, uint32_t reason);

}  // namespace drelm::setup::progress
