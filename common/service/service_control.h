// service_control.h - installing, removing, starting and stopping services, with dependants.
//
// These are the service-control calls of the framework over a ServiceManager (the systemd or
// the supervisor back end). Each prints its progress and failures through ServiceMessage (or
// the callbacks given); the *AndDependants calls return Win32 codes and work within one time
// budget (120,000 ms unless told), 1460 when it runs out. Every wait is bounded and wakes as
// soon as the service's process ends, not on a fixed sleep.
//
// Stopping takes the active dependants first, deepest first, then the service; starting takes
// the service first, then its inactive dependants. A service that fails to start leaves its
// dependants alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service/service_manager.h"

namespace drelm::common {

using platform::service::ServiceManager;

inline constexpr int kServiceControlBudgetMs = 120000;
inline constexpr int kRemoveStopWaitMs = 60000;

// Failure texts of the *AndDependants calls.
using ServiceMessageSink = std::function<void(const std::string& text)>;
// Progress steps: 0 stopping, 1 stopped, 2 starting, 3 started.
using ServiceProgressSink = std::function<void(const std::string& name, int step)>;

// InstallService - an own-process service running this program; "%s installed.". 1 on success.
int InstallService(ServiceManager& manager, const std::string& name, const std::string& display_name,
                   const std::vector<std::string>& dependencies, const std::string& description,
                   uint32_t start_type);

// RemoveService - stop (waiting at most stop_wait_ms), then delete. 1 when removed.
int RemoveService(ServiceManager& manager, const std::string& name, const std::string& display_name,
                  int stop_wait_ms = kRemoveStopWaitMs);

// StopService - the stop part of RemoveService. 1 when stopped.
int StopService(ServiceManager& manager, const std::string& name, const std::string& display_name,
                int stop_wait_ms = kRemoveStopWaitMs);

// StartServiceAndWait - start and wait while start-pending and its check point advances. 1 when running.
int StartServiceAndWait(ServiceManager& manager, const std::string& name, const std::string& display_name);

// SleepForWaitHint - a tenth of the hint, at least 1,000 and at most 10,000 ms (the wait used
// between polls; it ends early when the service's process ends).
[[nodiscard]] int SleepForWaitHint(uint32_t wait_hint_ms);

// StopServiceAndDependants / StartServiceAndDependants - see above.
[[nodiscard]] uint32_t StopServiceAndDependants(ServiceManager& manager, const std::string& name,
                                                const ServiceMessageSink& messages = {},
                                                const ServiceProgressSink& progress = {},
                                                int budget_ms = kServiceControlBudgetMs);
[[nodiscard]] uint32_t StartServiceAndDependants(ServiceManager& manager, const std::string& name,
                                                 const ServiceMessageSink& messages = {},
                                                 const ServiceProgressSink& progress = {},
                                                 int budget_ms = kServiceControlBudgetMs);

// StopServiceByName / StartServiceByName - the same with the default callbacks.
[[nodiscard]] uint32_t StopServiceByName(ServiceManager& manager, const std::string& name);
[[nodiscard]] uint32_t StartServiceByName(ServiceManager& manager, const std::string& name);

// RestartServiceByName - stop, then start, with the given callbacks; the stop's error if any,
// else the start's.
[[nodiscard]] uint32_t RestartServiceByName(ServiceManager& manager, const std::string& name,
                                            const ServiceProgressSink& progress, const ServiceMessageSink& messages,
                                            int budget_ms = kServiceControlBudgetMs);

// GetServiceDependantCount - the number of active dependants (0 after a printed failure).
[[nodiscard]] int GetServiceDependantCount(ServiceManager& manager, const std::string& name);

// PrintServiceProgress - the default progress texts.
void PrintServiceProgress(const std::string& name, int step);

// ProgramPath - this program's absolute path.
[[nodiscard]] std::string ProgramPath();

}  // namespace drelm::common
