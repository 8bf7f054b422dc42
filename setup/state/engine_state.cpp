// engine_state.cpp - GetServiceState, SetServiceState and GetServiceCount.
#include "setup/state/engine_state.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "common/registry/registry.h"
#include "platform/text/format.h"
#include "setup/binding/smtp_sink.h"
#include "setup/log/process_log.h"
#include "setup/state/engine_registration.h"

namespace drelm::setup::state {

namespace {

namespace reg = platform::registry;
namespace binding = setup::binding;
using platform::text::FormatString;

constexpr int32_t kFailed = static_cast<int32_t>(0x80004005u);
constexpr uint32_t kAllVirtualServers = 0xFFFFFFFFu;
constexpr int kOutboundEventType = 13;
constexpr int kSubmissionEventType = 3;
constexpr int kPostCategorizeEventType = 6;
constexpr char kOutboundRule[] = "EHLO";
constexpr char kEngineFileName[] = "libcorvane.so";
constexpr int kRestartPauseMs = 2000;

uint32_t Product(const char16_t* name, uint32_t def) {
  return common::RegReadDword(reg::HKEY_LOCAL_MACHINE, kProductKey, name, def);
}

void WriteProduct(const char16_t* name, uint32_t value) {
  if (common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, kProductKey, name, value) != 1)
    log::LogLine(1, "Failed to write the product value '%ls'", name);
}

bool AgentMode() {
  const uint32_t type = Product(u"Mail delivery type", 0);
  return type == 3 || type == 4;
}

// Settings - the product key's values that choose the bindings.
struct Settings {
  uint32_t virtualServer = kAllVirtualServers;
  uint32_t smtpType = 2;
  std::vector<int> eventTypes;
  const char* rule = nullptr;
  int32_t priority = 0;
};

Settings ReadSettings() {
  Settings s;
  s.virtualServer = Product(u"Virtual server", kAllVirtualServers);
  s.smtpType = Product(u"Mail SMTP type", 2);
  if (s.smtpType == 1) {
    s.eventTypes = {kOutboundEventType};
    s.rule = kOutboundRule;
    s.priority = static_cast<int32_t>(Product(u"SMTP output priority", 0x5FFF));
  } else if (s.smtpType == 0 || s.smtpType == 2) {
    s.eventTypes = {kSubmissionEventType, kPostCategorizeEventType};
    s.priority = static_cast<int32_t>(Product(u"SMTP transport priority", 0x4000));
  }
  return s;
}

bool AllInstances(const Settings& s) { return s.virtualServer == kAllVirtualServers; }

// Instances - the instance numbers an operation covers: all configured ones, or the one.
std::vector<int> Instances(const Settings& s, int eventType) {
  if (!AllInstances(s)) return {static_cast<int>(s.virtualServer)};
  std::vector<int> numbers;
  const int count = binding::CountSmtpVirtualServers(eventType);
  for (int i = 1; i <= count; ++i) numbers.push_back(i);
  return numbers;
}

// WithoutFullStop - a sentence without its closing full stop, to be embedded in another.
std::string WithoutFullStop(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// EnableOrRegister - on each instance: enable the engine's binding, or make it when there is
// none (so an instance that has one never gets a second).
int32_t EnableOrRegister(const Settings& s, int eventType) {
  const std::vector<int> instances = Instances(s, eventType);
  if (instances.empty()) {
    binding::SetSinkLastError("SMTP Virtual Service not present.");
    return binding::kNoVirtualServer;
  }
  for (const int instance : instances) {
    if (binding::EnableSinkBinding(instance, eventType, true) >= 0) continue;
    const int32_t result = binding::RegisterSinkBinding(instance, eventType, s.rule, s.priority);
    if (result < 0) return result;
  }
  return 0;
}

int32_t RunAgent(const StateHost& host, AgentCommand command, std::string* text) {
  std::string error;
  const int32_t result = host.runAgent ? host.runAgent(command, &error) : kFailed;
  if (result < 0) *text = error;
  return result;
}

int32_t Start(const StateHost& host, std::string* text);

int32_t Stop(const StateHost& host, std::string* text) {
  if (AgentMode()) return RunAgent(host, AgentCommand::kUninstall, text);
  const Settings s = ReadSettings();
  int32_t result = 0;
  for (const int type : s.eventTypes) {
    const int32_t one = AllInstances(s) ? binding::UnregisterSinkBindingAll(type)
                                        : binding::UnregisterSinkBinding(static_cast<int>(s.virtualServer), type);
    if (one < 0 && result >= 0) {
      result = one;
      *text = FormatString("%s %s.", FormatString("Failed to stop the service (%X).", one).c_str(),
                           WithoutFullStop(binding::GetSinkLastError()).c_str());
    }
  }
  return result;
}

int32_t Pause(const StateHost& host, std::string* text) {
  if (AgentMode()) return RunAgent(host, AgentCommand::kDisable, text);
  const Settings s = ReadSettings();
  for (const int type : s.eventTypes) {
    const int32_t result =
        AllInstances(s) ? binding::EnableSinkBindingAll(type, false)
                        : binding::EnableSinkBinding(static_cast<int>(s.virtualServer), type, false);
    if (result < 0) {
      *text = FormatString("%s %s", FormatString("Failed to pause the service (%X).", result).c_str(),
                           binding::GetSinkLastError());
      return result;
    }
  }
  return 0;
}

int32_t Start(const StateHost& host, std::string* text) {
  const bool agent = AgentMode();
  if (!agent && !EngineClassRegistered()) {
    const std::string library = GetEngineFilePath();
    const int32_t registered = host.registerEngine ? host.registerEngine(library) : kFailed;
    if (registered < 0) {
      *text = FormatString("Failed to register the disclaimer engine '%s' (%X).", library.c_str(),
                           registered);
      log::LogLine(1, "%s", text->c_str());
      return registered;
    }
  }
  WriteProduct(u"Status", static_cast<uint32_t>(EngineState::kRunningNotLoaded));
  if (agent) {
    const bool installed = Product(u"Agent installed", 0) == 1;
    return RunAgent(host, installed ? AgentCommand::kEnable : AgentCommand::kInstall, text);
  }
  const Settings s = ReadSettings();
  int32_t result = 0;
  for (const int type : s.eventTypes) {
    result = EnableOrRegister(s, type);
    if (result < 0) break;
  }
  if (result < 0) {
    *text = FormatString("%s %s.", FormatString("Failed to start the service (%X).", result).c_str(),
                         WithoutFullStop(binding::GetSinkLastError()).c_str());
    log::LogLine(1, "%s", text->c_str());
    // Take back what was made; the start's failure stays the result.
    std::string rollbackText;
    if (Stop(host, &rollbackText) < 0) log::LogLine(1, "%s", rollbackText.c_str());
  }
  return result;
}

// RemakingBindings - for the scope of a start or restart in the mail host's mode, the store's
// "Bindings changing" mark: the milter hosts hold the messages that arrive, and Postfix keeps
// calling them, until the bindings stand again, so that no message passes the engine by while
// it (re)starts. At the end Postfix is brought into line with the bindings made: after a failed
// start the milter leaves its lists again.
class RemakingBindings {
 public:
  RemakingBindings() = default;
  // Begin - sets the mark.
  void Begin() {
    marked_ = !AgentMode() && binding::MarkBindingsChanging(true);
    if (!marked_ && !AgentMode()) log::LogLine(1, "Failed to mark the bindings as changing");
  }
  // End - takes the mark away again (once) and brings Postfix into line.
  void End() {
    if (!marked_) return;
    marked_ = false;
    try {
      if (!binding::MarkBindingsChanging(false)) log::LogLine(1, "Failed to take away the bindings' changing mark");
      const Settings s = ReadSettings();
      if (s.eventTypes.empty()) return;
      const int type = s.eventTypes.front();
      const int32_t applied = AllInstances(s)
                                  ? binding::ApplyBindingsToPostfixAll(type)
                                  : binding::ApplyBindingsToPostfix(static_cast<int>(s.virtualServer), type);
      if (applied < 0 && applied != binding::kNoVirtualServer)
        log::LogLine(1, "Failed to bring Postfix into line with the bindings: %s", binding::GetSinkLastError());
    } catch (...) {
      log::LogLine(1, "Failed to end the changing of the bindings");
    }
  }
  ~RemakingBindings() { End(); }
  RemakingBindings(const RemakingBindings&) = delete;
  RemakingBindings& operator=(const RemakingBindings&) = delete;

 private:
  bool marked_ = false;
};

// Restart - stop, pause, start; then the engines take the configuration afresh: the mail
// host service is restarted (its engine starts with the configuration as it is now), and every
// other engine reloads it because SetServiceState marks it as changed.
int32_t Restart(const StateHost& host, std::string* text) {
  int32_t result = Stop(host, text);
  if (result < 0) return result;
  if (host.sleepMs) host.sleepMs(kRestartPauseMs);
  result = Start(host, text);
  if (result < 0) return result;
  if (host.restartMailHost) {
    result = host.restartMailHost(text);
    if (result < 0) return result;
  }
  *text = "Successfully restarted the service.";
  return result;
}

}  // namespace

std::string GetEngineFilePath() {
  std::unique_ptr<char[]> folder;
  std::string path;
  if (common::RegReadStringA(reg::HKEY_LOCAL_MACHINE, kProductKey, u"Installation path", &folder) == 1 &&
      folder)
    path = folder.get();
  if (path.empty()) {
    const char* root = ::getenv("DRELM_ROOT");
    path = std::string(root != nullptr ? root : "") + "/usr/lib/drelm/";
  }
  if (path.back() != '/') path += '/';
  return path + kEngineFileName;
}

EngineState GetServiceState(std::string* text) {
  std::string sentence;
  bool stopped = true;
  bool enabled = false;
  const bool agent = AgentMode();
  try {
    if (agent) {
      const bool installed = Product(u"Agent installed", 0) != 0;
      stopped = !installed;
      enabled = installed && Product(u"Agent enabled", 0) != 0;
    } else {
      const Settings s = ReadSettings();
      bool exists = false, all = !s.eventTypes.empty();
      for (const int type : s.eventTypes) {
        binding::BindingState state;
        const int32_t result =
            AllInstances(s) ? binding::GetSinkBindingStateAll(type, &state)
                            : binding::GetSinkBindingState(static_cast<int>(s.virtualServer), type, &state);
        if (result < 0) state = {};
        exists = exists || state.exists;
        all = all && state.exists && state.enabled;
      }
      stopped = !exists;
      enabled = all;
    }
  } catch (...) {
    log::LogLine(1, "Failed to get the service state");
    sentence = agent ? "Failed to get the agent service status." : "Failed to get the SMTP service status.";
    stopped = true;
  }

  EngineState state;
  const std::string library = GetEngineFilePath();
  std::error_code ignored;
  if (!std::filesystem::exists(library, ignored)) {
    state = EngineState::kLibraryMissing;
    sentence = FormatString("Failed to find the disclaimer engine '%s'", library.c_str());
  } else if (stopped) {
    state = EngineState::kStopped;
    if (sentence.empty()) sentence = "The disclaimer engine is currently stopped";
  } else if (!enabled) {
    state = EngineState::kPaused;
    sentence = "The disclaimer engine is paused";
  } else if (common::RegReadDword(reg::HKEY_LOCAL_MACHINE, kStatusKey, u"Com up time", 0) == 0) {
    // Without the service the engine refuses its settings: bound, but adding nothing.
    state = EngineState::kRunningNotLoaded;
    sentence = "The disclaimer engine is running but has not been loaded yet (the Drelm Disclaimer Com (HARNWICK) "
               "service is not running)";
  } else if (common::RegReadDword(reg::HKEY_LOCAL_MACHINE, kStatusKey, u"Disclaimer up time", 0) != 0) {
    state = EngineState::kRunningLoaded;
    sentence = "The disclaimer engine is running and has been loaded";
  } else {
    state = EngineState::kRunningNotLoaded;
    sentence = "The disclaimer engine is running but has not been loaded yet";
  }
  // Bound, but the engine disabled itself after a crash loop: the state stays what the bindings
  // make it (a restart is what ends it), the sentence tells it.
  if ((state == EngineState::kRunningLoaded || state == EngineState::kRunningNotLoaded) &&
      common::EngineDisabledAfterFailures())
    sentence = common::kEngineDisabledText;
  if (text != nullptr) *text = sentence;
  return state;
}

int32_t SetServiceState(const StateHost& host, uint32_t op, std::string* text) {
  std::string sentence;
  int32_t result = 0;
  // Ops that make the bindings (again) hold the mail until they end; the mark goes only after
  // "Status" and the change mark below, so the held mail meets the engine as it was started.
  RemakingBindings remaking;
  try {
    const bool remakes = op == static_cast<uint32_t>(EngineStateOp::kStart) ||
                         op == static_cast<uint32_t>(EngineStateOp::kRestart) ||
                         op == static_cast<uint32_t>(EngineStateOp::kUseOutboundEvent) ||
                         op == static_cast<uint32_t>(EngineStateOp::kUseTransportEvents);
    if (remakes) remaking.Begin();
    switch (static_cast<EngineStateOp>(op)) {
      case EngineStateOp::kStart: result = Start(host, &sentence); break;
      case EngineStateOp::kStop:
      case EngineStateOp::kStopRollback: result = Stop(host, &sentence); break;
      case EngineStateOp::kPause: result = Pause(host, &sentence); break;
      case EngineStateOp::kRestart: result = Restart(host, &sentence); break;
      case EngineStateOp::kUseOutboundEvent:
      case EngineStateOp::kUseTransportEvents: {
        // Bindings move to the new event types: stopped under the old types first, since a
        // stop under the new ones would leave the old bindings behind; a paused engine stays
        // paused.
        const EngineState before = GetServiceState(nullptr);
        const bool running = before == EngineState::kRunningLoaded || before == EngineState::kRunningNotLoaded;
        const bool bound = running || before == EngineState::kPaused;
        if (bound) result = Stop(host, &sentence);
        if (result >= 0) {
          WriteProduct(u"Mail SMTP type", op == static_cast<uint32_t>(EngineStateOp::kUseOutboundEvent) ? 1 : 0);
          if (bound) {
            if (host.sleepMs) host.sleepMs(kRestartPauseMs);
            result = Start(host, &sentence);
            if (result >= 0 && !running) result = Pause(host, &sentence);
            if (result >= 0 && running) sentence = "Successfully restarted the service.";
          }
        }
        break;
      }
      default:
        return kUnknownOp;
    }
  } catch (...) {
    log::LogLine(1, "Failed to set the service state");
    result = kFailed;
    sentence = FormatString("Failed to set the SMTP service state (%X).", result);
  }
  // "Status" always tells the state the engine is really in, after a failure too; after a
  // success the running engines are told to take it.
  try {
    WriteProduct(u"Status", static_cast<uint32_t>(GetServiceState(nullptr)));
    if (result >= 0 && !common::MarkConfigurationChanged()) log::LogLine(1, "Failed to mark the configuration as changed");
  } catch (...) {
    log::LogLine(1, "Failed to set the service state");
  }
  remaking.End();
  if (result < 0 && !sentence.empty()) log::LogLine(1, "%s", sentence.c_str());
  if (text != nullptr) *text = sentence;
  return result;
}

int32_t GetServiceCount(std::string* text) {
  try {
    if (AgentMode()) return 1;
    switch (Product(u"Mail SMTP type", 2)) {
      case 1: return binding::CountSmtpVirtualServers(kOutboundEventType);
      case 0:
      case 2: return binding::CountSmtpVirtualServers(kSubmissionEventType);
      default: return 0;
    }
  } catch (...) {
    log::LogLine(1, "Failed to get the virtual server count");
    if (text != nullptr) *text = "Failed to get the SMTP virtual server count.";
    return 0;
  }
}

}  // namespace drelm::setup::state
