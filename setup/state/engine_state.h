// engine_state.h - the disclaimer engine's state: asked for, and changed, by the service and
// the console.
//
// How the engine is hosted decides what its state is. In the mail host's (SMTP) mode it is
// the presence and the Enabled flag of the engine's bindings on the mail-host instances
// (smtp_sink.h): start makes or enables them, pause disables them, stop removes them. In the
// agent mode ("Mail delivery type" 3 or 4) it is what the setup agent program did, which it
// records in the product key's "Agent installed" and "Agent enabled". After every operation
// the product key's "Status" holds the state the engine is really in, which the engine reads
// when it starts, and the configuration is marked as changed, so that every running engine
// takes the new state (and whatever else changed) before its next message. A restart also
// restarts the mail host service through the service manager, when one runs it.
//
// The engine loads its settings only while the service's "Com up time" is not 0: while the
// service is stopped, an engine that is bound and enabled is reported as running but not
// loaded (3), never as running and loaded.
//
// The product key's values are read on every call, so a change by the installer or the console
// counts at once. Calls are not meant to overlap: one operation at a time (the service's
// request handler or the console).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/registry/product_key.h"

namespace drelm::setup::state {

inline constexpr const auto& kProductKey = common::kProductKey;
inline constexpr char16_t kStatusKey[] = u"Software\\Hollinar\\Drelm Disclaimer\\Status";

// EngineState - GetServiceState's answer, also stored as the product key's "Status".
enum class EngineState : int32_t {
  kStopped = 0,
  kPaused = 1,
  kRunningLoaded = 2,
  kRunningNotLoaded = 3,
  kLibraryMissing = 4,
};

// EngineStateOp - SetServiceState's operations.
enum class EngineStateOp : uint32_t {
  kStart = 0,
  kStop = 1,
  kPause = 2,
  kRestart = 3,
  kStopRollback = 4,
  kUseOutboundEvent = 11,
  kUseTransportEvents = 12,
};

// kUnknownOp - SetServiceState's result for an operation it does not know.
inline constexpr int32_t kUnknownOp = 1;

// The setup agent's commands.
enum class AgentCommand : int32_t { kInstall = 0, kUninstall = 1, kEnable = 2, kDisable = 3, kGet = 4 };

// StateHost - what the state functions call outside this module.
struct StateHost {
  // runAgent - runs the setup agent with a command: an HRESULT, the failure's text in *error.
  std::function<int32_t(AgentCommand, std::string* error)> runAgent;
  // registerEngine - writes the engine library's class registration: an HRESULT.
  std::function<int32_t(const std::string& library)> registerEngine;
  // sleepMs - the pause between the stop and the start of a restart.
  std::function<void(int milliseconds)> sleepMs;
  // restartMailHost - after a restart: restarts the mail host service with its dependants
  // when the service manager knows it (0 also when there is none); else an HRESULT with the
  // failure's sentence in *error.
  std::function<int32_t(std::string* error)> restartMailHost;
};

// GetEngineFilePath - "Installation path" joined with the engine library's file name.
[[nodiscard]] std::string GetEngineFilePath();

// GetServiceState - the engine's state, with its sentence in *text (when given).
EngineState GetServiceState(std::string* text);

// SetServiceState - runs an operation: an HRESULT (negative on failure, with its sentence in
// *text), or kUnknownOp.
int32_t SetServiceState(const StateHost& host, uint32_t op, std::string* text);

// GetServiceCount - the number of mail-host instances that can carry the engine's bindings;
// 0 with the failure's sentence in *text.
int32_t GetServiceCount(std::string* text);

}  // namespace drelm::setup::state
