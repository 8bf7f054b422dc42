// engine_start.h - bringing the engine into and out of service: the module set-up that a
// library load needs, StartDisclaimerEngine and StopDisclaimerEngine, and the stopped state.
//
// The library runs nothing when it is loaded: the host calls StartDisclaimerEngine first and
// StopDisclaimerEngine last. The first start of a process (and the first after a stop) sets
// the module up - crash handlers (never SIGTERM and SIGINT, which are the host's), a clear
// settings record, the event source, the log settings - and the stop takes the crash handlers
// away again. Every message's reload check passes EngineHooks, which reload the log settings
// with the configuration; the engine's InsertSink is report::TheEngineSink throughout. A
// running engine's statistics writer adds the counts to the store once a second; the stop adds
// the rest.
//
// Process-wide state, all here: the product "Status" remembered by the last start, the stop
// flag (set once by a start that finds a crash loop, never cleared while the process runs the
// engine), whether this process has counted its start, the crash guard and the reload hooks.
//
// Starts are counted once per process: "Overall run count" and "Disclaimer run count" rise at
// the first start; a second StartDisclaimerEngine while the engine runs (the host's and the
// agent's both) only writes its log line. StopDisclaimerEngine resets "Overall run count" to 0
// in every case - a clean stop - so a process that ends without it leaves the count raised, and
// five starts in a row without a clean stop put the engine into its stopped state.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/registry/product_key.h"
#include "engine/config/crash_guard.h"
#include "engine/config/settings_reload.h"

namespace drelm::engine::core {

// Event ids of start and stop.
inline constexpr uint32_t kEventEngineStarted = 0x400003F2u;
inline constexpr uint32_t kEventEngineStopped = 0x400003F3u;
inline constexpr uint32_t kEventUncleanStart = 0x800004D4u;
inline constexpr uint32_t kEventStoppedState = 0xC00004D5u;

// The start at which the engine enters its stopped state (the fifth without a clean stop).
inline constexpr uint32_t kStoppedStateStart = common::kEngineDisablingStart;

// The product's texts.
inline constexpr char16_t kProductName[] = u"Drelm Disclaimer";
inline constexpr char kStoppedStateMailText[] =
    "The Drelm Disclaimer system is now in a stopped state until it is restarted in the "
    "manager.\r\n";
// The engine's event catalogue, in the installation folder.
inline constexpr char16_t kEngineCatalogueName[] = u"corvane.events";

// Values written here.
inline constexpr char16_t kOverallRunCountValue[] = u"Overall run count";
inline constexpr char16_t kDisclaimerUpTimeValue[] = u"Disclaimer up time";
inline constexpr char16_t kStoppedStatusValue[] = u"Stopped status";

// StartEngine / StopEngine - StartDisclaimerEngine and StopDisclaimerEngine (see the file
// comment); StopEngine returns the result of the "Overall run count" write (1 written).
void StartEngine(const char* logLine, const char* logFolder);
int32_t StopEngine();

// EngineStopped - the stop flag: set, no message is processed. Cheap; any thread.
[[nodiscard]] bool EngineStopped() noexcept;

// EngineStatus - the product "Status" read by the last start (9 before any).
[[nodiscard]] uint32_t EngineStatus() noexcept;

// EngineWorks - whether a status lets the engine work (2 running and loaded, 3 running).
[[nodiscard]] constexpr bool EngineWorks(uint32_t status) noexcept {
  return status == 2 || status == 3;
}

// EngineMailDeliveryType - "Mail delivery type" as read by the last start (default 0).
[[nodiscard]] uint32_t EngineMailDeliveryType() noexcept;

// EngineHooks - the reload hooks every message's reload check passes (log settings, groups).
[[nodiscard]] const config::ReloadHooks& EngineHooks();

// EngineCrashGuard - the process's crash guard (messages dumped through the message dumps).
[[nodiscard]] config::CrashGuard& EngineCrashGuard();

// InstallEventLogSource - registers source with messageFile as its catalogue: 0 done, 1 the
// key or "EventMessageFile" could not be written, 2 "TypesSupported" could not.
[[nodiscard]] uint32_t InstallEventLogSource(std::u16string_view messageFile,
                                             std::u16string_view source);

}  // namespace drelm::engine::core
