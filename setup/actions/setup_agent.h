// setup_agent.h - the setup agent: the outside program that installs, enables, disables and
// removes the routing agent of the agent mode.
//
// The agent is the product key's "Setup agent" (a path) or else "Installation path" followed
// by "lornas". It is started by argv with one option, in the installation folder, without a
// shell, and waited for; an agent that ends with a non-zero exit code has failed, and one that
// outlives the wait is killed and reported as a time-out.
#pragma once

#include <cstdint>
#include <string>

namespace drelm::setup::actions {

inline constexpr char kSetupAgentName[] = "lornas";
inline constexpr int kSetupAgentWaitMs = 720000;
// The time-out's HRESULT (E_PENDING).
inline constexpr int32_t kSetupAgentTimeout = static_cast<int32_t>(0x8000000Au);

// SetupAgentOption - "-install", "-uninstall", "-enable", "-disable", "-get" for 0 to 4;
// null for any other command.
[[nodiscard]] const char* SetupAgentOption(int32_t cmd) noexcept;

// SetupAgentPath - the agent's program file.
[[nodiscard]] std::string SetupAgentPath();

// RunSetupAgent - run the agent with the command's option and wait up to waitMs: S_OK, or an
// HRESULT with its sentence in *error.
[[nodiscard]] int32_t RunSetupAgent(int32_t cmd, std::string* error, int waitMs = kSetupAgentWaitMs);

}  // namespace drelm::setup::actions
