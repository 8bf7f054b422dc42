// statistics.h - EngineStatistics: the engine's counters and timings under
// HKEY_LOCAL_MACHINE\Software\Hollinar\Drelm Disclaimer\Statistics.
//
// Counts are gathered in memory and added to the store as deltas, all of them in one store
// transaction, at most once a second (the statistics writer, a thread of the running engine)
// and at stop (StopStatisticsWriter, or FlushStatistics by hand). Every engine process adds
// only what it counted itself, so several processes count into one set of figures exactly.
//
// Clearing. The console clears by writing 0 to every DWORD of the key; among them is
// "Statistics epoch", which every engine process sets to a random non-zero number and
// remembers. A process notices a clear by the epoch no longer being its own, and drops what it
// had counted before the clear: a delta added after a clear counts only what happened after
// it. The moment of the clear is taken from the store's change stamp
// (platform/registry's RegStoreChangeStamp): each count first compares the stamp with the one
// it last checked, and only when something was written to the store since does it read the
// epoch back. A count made after the clear's write was committed and stamped is kept; one made
// before it is dropped.
//
// Timings count units of 5 ms. Per kind four values: the count under the base name, and
// " total", " min" and " max". The first measurement after a clear (a stored count of 0) sets
// the minimum whatever was stored; later ones lower it or raise the maximum.
//
// A failed store write keeps the deltas in memory for the next flush; the first failure and the
// first flush that succeeds after it are reported (record_faults.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/registry/registry.h"

namespace drelm::engine::report {

// StatCounter - the twelve counters, in their stored order.
enum class StatCounter : uint8_t {
  kInternalDisclaimers,
  kExternalDisclaimers,
  kFailedDisclaimers,
  kArchivedMessages,
  kInternalMailProcessed,
  kExternalMailProcessed,
  kExemptSender,
  kExemptMailer,
  kExemptRecipient,
  kDisclaimerGroupProcessed,
  kGroupDisclaimersProcessed,
  kDirectoryFailures,  // a directory search for a disclaimer's fields failed
};
inline constexpr size_t kStatCounterCount = 12;

// Timing kinds of UpdateStatistics.
inline constexpr int32_t kTimingDirectory = 0;
inline constexpr int32_t kTimingCategorize = 1;
inline constexpr int32_t kTimingDisclaimer = 2;
inline constexpr int32_t kTimingArchive = 3;
inline constexpr size_t kTimingKindCount = 4;

// kStatisticsKey - the key below HKEY_LOCAL_MACHINE.
inline constexpr char16_t kStatisticsKey[] = u"Software\\Hollinar\\Drelm Disclaimer\\Statistics";
// kStatisticsEpochValue - the DWORD that tells the engine processes a clear happened.
inline constexpr char16_t kStatisticsEpochValue[] = u"Statistics epoch";

// EngineStatistics - the figures: the counters, then per kind count, total, min, max.
struct EngineStatistics {
  std::array<uint32_t, kStatCounterCount> counters{};
  struct Timing {
    uint32_t count = 0, total = 0, min = 0, max = 0;
  };
  std::array<Timing, kTimingKindCount> timings{};
};

// StatCounterName - the stored value name of a counter.
[[nodiscard]] const char16_t* StatCounterName(StatCounter counter) noexcept;
// TimingBaseName - the base value name of a timing kind; null when kind is out of range.
[[nodiscard]] const char16_t* TimingBaseName(int32_t kind) noexcept;

// BumpStatistic - adds 1 to a counter.
void BumpStatistic(StatCounter counter) noexcept;

// GetTickCount32 - milliseconds since the system started, wrapping at 2^32.
[[nodiscard]] uint32_t GetTickCount32() noexcept;

// UpdateStatistics - records the time since startTicks (GetTickCount32 before the work) for a
// kind 0 to 3; nothing when the tick count wrapped since or the kind is out of range.
void UpdateStatistics(int32_t kind, uint32_t startTicks) noexcept;

// RecordTiming - records one measurement of units (5 ms each) for a kind 0 to 3.
void RecordTiming(int32_t kind, uint32_t units) noexcept;

// FlushStatistics - adds what this process counted since its last flush to the store, in one
// transaction; false when the store could not be written (the counts are kept for the next).
bool FlushStatistics() noexcept;

// StartStatisticsWriter - starts the thread that flushes at most once a second while there
// is something to add (no-op when it runs). StopStatisticsWriter - stops it and flushes.
void StartStatisticsWriter();
void StopStatisticsWriter() noexcept;

// LoadStatistics - reads every counter and timing value back (missing ones as 0) from the
// store, or from live (a copy of the product key taken for the engine's start), noticing a
// clear as a count does.
void LoadStatistics(platform::registry::HKEY live = {});

// CurrentStatistics - the figures as this process last read or wrote them, with what it
// counted since.
[[nodiscard]] EngineStatistics CurrentStatistics() noexcept;

// AddDisclaimerRunCount / AddComRunCount - "Disclaimer run count" (every engine start) and
// "Com run count" (every service start) plus 1 in the store at once; the new count.
uint32_t AddDisclaimerRunCount() noexcept;
uint32_t AddComRunCount() noexcept;

}  // namespace drelm::engine::report
