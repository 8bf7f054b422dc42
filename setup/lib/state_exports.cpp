// state_exports.cpp - GetServiceState, SetServiceState, GetServiceCount.
#include <chrono>
#include <string>
#include <thread>

#include "common/strings/strings.h"
#include "platform/service/service_manager.h"
#include "setup/lib/c_guard.h"
#include "setup/progress/mail_host_restart.h"
#include "setup/state/engine_registration.h"
#include "setup/state/engine_state.h"
#include "tessel.h"

namespace {

namespace state = drelm::setup::state;
using drelm::setup::lib::Guarded;

// C entry points that read the engine state, change it and count services. They share one pattern:
// the state module fills a string, CopyOut puts it into the caller's buffer, and the number goes
// back as the result. Only SetServiceState needs Host(), which hands the state module its ways to
// reach the setup agent, register a library, sleep and restart the mail host.
constexpr int32_t kFailed = static_cast<int32_t>(0x80004005u);
constexpr size_t kAgentErrorChars = 512;

// CopyOut - the sentence into the caller's buffer (cut to fit); nothing without a buffer.
void CopyOut(const std::string& sentence, char* text, int32_t textSize) {
  // The size is signed, so zero and negative values are refused before the cast to size_t would
  // turn -1 into a huge length.
  if (text != nullptr && textSize > 0)
    drelm::common::StrCopy(text, static_cast<size_t>(textSize), sentence.c_str());
}

// Host - the library's own setup agent, engine registration, clock and service manager.
const state::StateHost& Host() {
  // Built on the first call and kept for the life of the library; the lambdas capture nothing, so
  // no call leaves state behind in them.
  static const state::StateHost host{
      [](state::AgentCommand command, std::string* error) {
        // Starts as an empty string, so the assignment to *error below reads a terminated text
        // even when the agent writes nothing.
        char text[kAgentErrorChars] = "";
        const int32_t result =
            ExecuteSetupAgentCommand(static_cast<int32_t>(command), text, sizeof text);
        *error = text;
        return result;
      },
      [](const std::string& library) { return state::RegisterEngineLibrary(library, true); },
      [](int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); },
      [](std::string* error) {
        auto manager = drelm::platform::service::CreateServiceManager();
        return drelm::setup::progress::RestartMailHostService(*manager, error);
      },
  };
  return host;
}

}  // namespace

extern "C" {

int32_t GetServiceState(char* text, int32_t textSize) noexcept {
  return Guarded<int32_t>(0, [&] {
    std::string sentence;
    const state::EngineState result = state::GetServiceState(&sentence);
    CopyOut(sentence, text, textSize);
    return static_cast<int32_t>(result);
  });
}

int32_t SetServiceState(uint32_t op, char* text, int32_t textSize) noexcept {
  return Guarded<int32_t>(kFailed, [&] {
    std::string sentence;
    const int32_t result = state::SetServiceState(Host(), op, &sentence);
    CopyOut(sentence, text, textSize);
    return result;
  });
}

int32_t GetServiceCount(char* text, int32_t textSize) noexcept {
  return Guarded<int32_t>(0, [&] {
    std::string sentence;
    const int32_t result = state::GetServiceCount(&sentence);
    CopyOut(sentence, text, textSize);
    return result;
  });
}

}  // extern "C"
