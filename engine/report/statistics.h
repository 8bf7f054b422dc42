// statistics.h - EngineStatistics: the engine's counters and timings under
// HKEY_LOCAL_MACHINE\Software\Hollinar\Drelm Disclaimer\Statistics.
//
// Every bump is one atomic update in the store (platform/registry's RegIncrementDword and
// friends), so several engine processes count into one set of figures and the console's
// "Clear statistics" (which zeroes the values) is honoured at the next bump: after a clear
// and one bump a counter reads 1. The in-memory words mirror the newest value each process
// has seen; they are what LoadStatistics read back and each bump returned. A failed store
// write is not reported: the word is bumped in memory all the same.
//
// Timings count units of 5 ms. Per kind four values: the count under the base name, and
// " total", " min" and " max". The first measurement after a clear (count 1) sets the minimum
// whatever was stored; later ones lower it or raise the maximum with a compare in the store.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace drelm::engine::report {

// StatCounter - the eleven counters, in their stored order.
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
};
inline constexpr size_t kStatCounterCount = 11;

// Timing kinds of UpdateStatistics.
inline constexpr int32_t kTimingDirectory = 0;
inline constexpr int32_t kTimingCategorize = 1;
inline constexpr int32_t kTimingDisclaimer = 2;
inline constexpr int32_t kTimingArchive = 3;
inline constexpr size_t kTimingKindCount = 4;

// kStatisticsKey - the key below HKEY_LOCAL_MACHINE.
inline constexpr char16_t kStatisticsKey[] = u"Software\\Hollinar\\Drelm Disclaimer\\Statistics";

// EngineStatistics - the in-memory words: the counters, then per kind count, total, min, max.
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

// BumpStatistic - adds 1 to a counter in the store and in memory.
void BumpStatistic(StatCounter counter) noexcept;

// GetTickCount32 - milliseconds since the system started, wrapping at 2^32.
[[nodiscard]] uint32_t GetTickCount32() noexcept;

// UpdateStatistics - records the time since startTicks (GetTickCount32 before the work) for a
// kind 0 to 3; nothing when the tick count wrapped since or the kind is out of range.
void UpdateStatistics(int32_t kind, uint32_t startTicks) noexcept;

// RecordTiming - records one measurement of units (5 ms each) for a kind 0 to 3.
void RecordTiming(int32_t kind, uint32_t units) noexcept;

// LoadStatistics - reads every counter and timing value back into memory (missing ones as 0).
void LoadStatistics();

// CurrentStatistics - a copy of the in-memory words.
[[nodiscard]] EngineStatistics CurrentStatistics() noexcept;

// AddDisclaimerRunCount / AddComRunCount - "Disclaimer run count" (every engine start) and
// "Com run count" (every service start) plus 1; the new count.
uint32_t AddDisclaimerRunCount() noexcept;
uint32_t AddComRunCount() noexcept;

}  // namespace drelm::engine::report
