// installer_actions.cpp - detection, upgrade, registration, console start and removal.
#include "setup/actions/installer_actions.h"

#include <memory>
#include <string>

#include "common/log/daily_log.h"
#include "common/registry/registry.h"
#include "platform/registry/registry.h"
#include "platform/service/process.h"
#include "platform/service/service_manager.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"
#include "setup/actions/install_folders.h"
#include "setup/actions/setup_agent.h"
#include "setup/binding/smtp_sink.h"
#include "setup/cluster/program_run.h"
#include "setup/progress/background_progress.h"
#include "setup/progress/mail_host_restart.h"
#include "setup/progress/product_key.h"
#include "setup/state/engine_registration.h"
#include "setup/state/engine_state.h"

namespace drelm::setup::actions {
namespace {

using platform::registry::HKEY_CURRENT_USER;
using platform::registry::HKEY_LOCAL_MACHINE;

// The first build taken for Exchange 2003: 6943 still gives type 1, 6944 gives type 2.
constexpr uint32_t kNewestBuild2003 = 6944;
constexpr char kAgentSubfolder[] = "\\TransportRoles\\Agents\\RoutingAgents\\LornDisclaimerAgent";
constexpr char kConsoleProgram[] = "brenfold";
constexpr int32_t kRemovingAgentProgress = 5;

// A missing value reads as 0, so both removal actions then do nothing and report success.
bool FullInstallation() { return common::RegReadDword(HKEY_LOCAL_MACHINE, kProductKey, kFullInstallationValue, 0) != 0; }

// SessionPrompt - questions and messages of the restart go to the installation.
class SessionPrompt : public progress::UserPrompt {
 public:
  explicit SessionPrompt(const InstallerSession& session) : session_(session) {}
  // No user is asked during the installation's restart, so each question is answered with no.
  bool AskYesNo(TesselWindow*, const std::string&) override { return false; }
  void Show(TesselWindow*, const std::string& text) override { session_.Message(text, kIconError); }

 private:
  // Held by reference: the session must outlive the prompt, as it does in RemoveEngine, where the
  // prompt is a local.
  const InstallerSession& session_;
};

// UpgradeDisclaimers - copy the old "Disclaimer" text where its position now has its own value.
void UpgradeDisclaimers(const std::u16string& table) {
  const uint32_t count = common::RegReadDword(HKEY_LOCAL_MACHINE, table.c_str(), u"Count", 0);
  // The cap bounds the work when the stored Count is absurdly large; a missing Count reads as 0
  // and skips the loop.
  for (uint32_t i = 0; i < count && i < 100000; ++i) {
    const std::u16string key = table + u"\\" + platform::text::W(std::to_string(i));
    // Numbers without an old text are stepped over rather than ending the loop, so gaps in the
    // numbering do no harm.
    if (!common::RegValueExists(HKEY_LOCAL_MACHINE, key.c_str(), u"Disclaimer")) continue;
    const uint32_t positioning = common::RegReadDword(HKEY_LOCAL_MACHINE, key.c_str(), u"Positioning", 0);
    const char16_t* target = nullptr;
    if (positioning == 4 || positioning == 2) target = u"Signature disclaimer";
    // A missing Positioning reads as 0 and so goes to the bottom text. A value such as 1 matches
    // neither line, leaves target null and is skipped.
    if (positioning == 3 || positioning == 0) target = u"Bottom disclaimer";
    // A target that already has a value is never overwritten. As the old value is copied and not
    // removed, this is what keeps a second run from undoing later edits.
    if (target == nullptr || common::RegValueExists(HKEY_LOCAL_MACHINE, key.c_str(), target)) continue;
    if (common::RegCopyValue(HKEY_LOCAL_MACHINE, key.c_str(), u"Disclaimer", HKEY_LOCAL_MACHINE, key.c_str(), target) != 1)
      common::LogPrintf(1, "Failed to upgrade disclaimer %u", i);
  }
}

}  // namespace

// Picks one delivery type from three registry values, with the product major version taking
// precedence over the services path. The type is stored in the product key, where MailDeliveryType
// later finds it and so decides between agent mode and sink bindings.
uint32_t ValidateMailServer(const InstallerSession& session) {
  char services[261] = {};
  common::RegReadStringAOrEmpty(HKEY_LOCAL_MACHINE, kExchangeSetupKey, u"Services", services, sizeof services);
  const uint32_t newestBuild = common::RegReadDword(HKEY_LOCAL_MACHINE, kExchangeSetupKey, u"NewestBuild", 0);
  const uint32_t productMajor = common::RegReadDword(HKEY_LOCAL_MACHINE, kExchangeSetupKey, u"MsiProductMajor", 0);
  uint32_t type = 0;
  const char* exchange = "no";
  const char* title = "for IIS SMTP";
  // Major version 8 gives type 3 whatever the other two values hold. Missing numbers read as 0 and
  // a missing path as empty, which leaves type 0 and "for IIS SMTP".
  if (productMajor > 7) {
    type = 3, exchange = "07", title = "for Exchange 2007";
  } else if (std::string_view(services).size() > 3) {
    if (newestBuild < kNewestBuild2003)
      type = 1, exchange = "00", title = "for Exchange 2000";
    else
      type = 2, exchange = "03", title = "for Exchange 2003";
  }
  // This is the one step that ends the action with a fatal result, and it does so before the
  // delivery type is written; later failures are logged or ignored.
  if (!session.SetProperty("Exchange", exchange)) {
    session.Message("Failed to set the Exchange state.", kIconError);
    return kActionFatal;
  }
  (void)session.SetProperty("TitleExt", title);
  if (common::RegWriteDword(HKEY_LOCAL_MACHINE, kProductKey, kMailDeliveryTypeValue, type) != 1)
    common::LogPrintf(1, "Failed to write the mail delivery type");
  (void)session.SetProperty("AgentDir", std::string(services) + kAgentSubfolder);
  return kActionSuccess;
}

uint32_t UpgradeSettings(const InstallerSession&) {
  const std::u16string product(kProductKey);
  UpgradeDisclaimers(product + u"\\Disclaimers\\PlainText");
  UpgradeDisclaimers(product + u"\\Disclaimers\\HTML");
  const std::u16string groups = product + u"\\Groups\\User-defined";
  const uint32_t count = common::RegReadDword(HKEY_LOCAL_MACHINE, groups.c_str(), u"Count", 0);
  for (uint32_t i = 0; i < count && i < 100000; ++i) {
    const std::u16string key = groups + u"\\" + platform::text::W(std::to_string(i));
    // Groups that already have the new value keep it, so the upgrade can run again without
    // changing them.
    if (!common::RegKeyExists(HKEY_LOCAL_MACHINE, key.c_str()) ||
        common::RegValueExists(HKEY_LOCAL_MACHINE, key.c_str(), u"Apply group to"))
      continue;
    const uint32_t externalOnly = common::RegReadDword(HKEY_LOCAL_MACHINE, key.c_str(), u"External only", 0);
    // Only an "External only" of exactly 1 becomes 1; 0, a missing value and anything else become
    // 2.
    if (common::RegWriteDword(HKEY_LOCAL_MACHINE, key.c_str(), u"Apply group to", externalOnly == 1 ? 1 : 2) != 1)
      common::LogPrintf(1, "Failed to upgrade group %u", i);
  }
  return kActionSuccess;
}

uint32_t RegisterEngine(const InstallerSession& session, bool registering) {
  std::string library = session.GetProperty("CustomActionData");
  if (library.empty()) library = state::GetEngineFilePath();
  const int32_t result = state::RegisterEngineLibrary(library, registering);
  // A negative HRESULT is a failure. It is logged and shown as a warning, but the action still
  // returns success, so the installation goes on.
  if (result < 0) {
    const std::string text = std::string(registering ? "Failed to register " : "Failed to unregister ") + library +
                             platform::text::FormatString(" (0x%08X).", static_cast<uint32_t>(result));
    common::LogPrintf(1, "%s", text.c_str());
    session.Message(text, kIconWarning);
  }
  return kActionSuccess;
}

uint32_t RunManager(const InstallerSession&) {
  std::string folder = ProductText(kInstallationPathValue);
  // "/opt/drelm" and "/opt/drelm/" both lead to "/opt/drelm/brenfold". With an empty folder this
  // is just the bare name, which then serves only the log line.
  const std::string console = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + kConsoleProgram;
  platform::service::ProcessIdentity started;
  // The empty test comes first so that a bare program name is never started.
  if (folder.empty() || platform::service::SpawnDetached({console}, "/dev/null", &started) != 0)
    common::LogPrintf(2, "Failed to start the console %s", console.c_str());
  return kActionSuccess;
}

uint32_t RemoveSettings(const InstallerSession&) {
  // The flag lives in the key deleted below. RemoveEngine reads it and the delivery type from
  // there too, so it has to run before this action; afterwards it would find 0 and do nothing.
  if (!FullInstallation()) return kActionSuccess;
  for (auto root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    const int32_t error = common::RegDeleteKeyTree(root, kProductKey);
    // Error 2 means the key was not there, which is no failure for a removal, for example when
    // this user never had settings.
    if (error != 0 && error != 2) common::LogPrintf(1, "Failed to remove the settings (%d)", error);
  }
  return kActionSuccess;
}

uint32_t RemoveEngine(const InstallerSession& session) {
  if (!FullInstallation()) return kActionSuccess;
  (void)common::RegWriteDword(HKEY_LOCAL_MACHINE, kProductKey, kStatusValue, 0);
  // In agent mode there are no sink bindings to take out, so this branch returns without touching
  // them or restarting the mail host.
  if (IsAgentMode(MailDeliveryType())) {
    TesselBackgroundProgress* progress = progress::StartProgress(nullptr, kRemovingAgentProgress, 0, true);
    std::string error;
    // Command 1 is "-uninstall". The call blocks until the agent ends, by default for up to 720000
    // ms, which is 12 minutes.
    const int32_t result = RunSetupAgent(1, &error);
    // Taken down on success and failure alike, and before the error message is shown.
    progress::DestroyProgress(progress, false);
    if (result < 0) {
      session.Message(error, kIconError);
      common::LogPrintf(4, "Could not uninstall the agent");
    }
    return kActionSuccess;
  }
  const uint32_t smtpType = common::RegReadDword(HKEY_LOCAL_MACHINE, kProductKey, kMailSmtpTypeValue, 2);
  std::vector<int> eventTypes;
  if (smtpType == 1) eventTypes = {13};
  // A missing type reads as 2 and so removes event types 3 and 6. Any value other than 0, 1 or 2
  // removes no binding, yet the steps after the loop still run.
  if (smtpType == 0 || smtpType == 2) eventTypes = {3, 6};
  for (int eventType : eventTypes) {
    const int32_t result = binding::UnregisterSinkBindingAll(eventType);
    // The absence of a virtual server is not logged as an error, and no failure stops the
    // remaining event types.
    if (result < 0 && result != binding::kNoVirtualServer)
      common::LogPrintf(1, "Could not un-register the sink: %s", binding::GetSinkLastError());
  }
  auto manager = platform::service::CreateServiceManager();
  platform::service::ServiceStatus status;
  const std::string mailHost = progress::MailHostServiceName();
  if (manager->Query(mailHost, &status) != 0) {
    // Nothing runs the mail host as a service: Postfix was reloaded with the bindings gone.
    common::LogPrintf(3, "No mail host service %s to restart", mailHost.c_str());
    return kActionSuccess;
  }
  // The restart comes after the bindings are gone, so that the mail host comes up without them.
  // Its result is dropped: the removal succeeds either way.
  SessionPrompt prompt(session);
  (void)progress::RestartMailHost(*manager, prompt, nullptr, static_cast<uint32_t>(progress::RestartReason::kRemoval));
  return kActionSuccess;
}

}  // namespace drelm::setup::actions
