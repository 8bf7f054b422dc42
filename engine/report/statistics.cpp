// statistics.cpp - the counters and timings, bumped atomically in the store.
#include "engine/report/statistics.h"

#include <time.h>

#include <atomic>
#include <string>

#include "common/registry.h"
#include "platform/registry/registry.h"

namespace drelm::engine::report {

namespace {

namespace reg = platform::registry;

constexpr const char16_t* kCounterNames[kStatCounterCount] = {
    u"Internal disclaimers",       u"External disclaimers",     u"Failed disclaimers",
    u"Archived messages",          u"Internal mail processed",  u"External mail processed",
    u"Exempt sender",              u"Exempt mailer",            u"Exempt recipient",
    u"Disclaimer group processed", u"Group disclaimers processed"};

constexpr const char16_t* kTimingNames[kTimingKindCount] = {
    u"Active Directory timing (ms)", u"Categorize timing (ms)", u"Disclaimer timing (ms)",
    u"Archive timing (ms)"};

// The words: counters, then per kind count, total, min, max.
constexpr size_t kWordCount = kStatCounterCount + 4 * kTimingKindCount;
std::atomic<uint32_t> g_words[kWordCount];

size_t TimingWord(int32_t kind, size_t which) {
  return kStatCounterCount + 4 * static_cast<size_t>(kind) + which;
}

// ValueName - the stored name of a word.
std::u16string ValueName(size_t word) {
  if (word < kStatCounterCount) return kCounterNames[word];
  const size_t index = word - kStatCounterCount;
  static constexpr const char16_t* kSuffixes[4] = {u"", u" total", u" min", u" max"};
  return std::u16string(kTimingNames[index / 4]) + kSuffixes[index % 4];
}

// Add - delta added to a word in the store; the word takes the stored result, or is bumped
// in memory alone when the store failed. The new value.
uint32_t Add(size_t word, uint32_t delta) noexcept {
  try {
    uint32_t stored = 0;
    if (reg::RegIncrementDword(reg::HKEY_LOCAL_MACHINE, kStatisticsKey, ValueName(word).c_str(),
                               delta, &stored) == 0) {
      g_words[word].store(stored, std::memory_order_relaxed);
      return stored;
    }
  } catch (...) {
  }
  return g_words[word].fetch_add(delta, std::memory_order_relaxed) + delta;
}

// Extreme - a new minimum or maximum, compared with the stored one in the store.
void Extreme(size_t word, uint32_t value, reg::RegExtreme which) noexcept {
  try {
    uint32_t stored = value;
    if (reg::RegUpdateDwordExtreme(reg::HKEY_LOCAL_MACHINE, kStatisticsKey,
                                   ValueName(word).c_str(), value, which, &stored) != 0)
      stored = value;
    g_words[word].store(stored, std::memory_order_relaxed);
  } catch (...) {
  }
}

}  // namespace

const char16_t* StatCounterName(StatCounter counter) noexcept {
  return kCounterNames[static_cast<size_t>(counter)];
}

const char16_t* TimingBaseName(int32_t kind) noexcept {
  return kind >= 0 && static_cast<size_t>(kind) < kTimingKindCount ? kTimingNames[kind] : nullptr;
}

void BumpStatistic(StatCounter counter) noexcept { Add(static_cast<size_t>(counter), 1); }

uint32_t GetTickCount32() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u +
                      static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void UpdateStatistics(int32_t kind, uint32_t startTicks) noexcept {
  const uint32_t now = GetTickCount32();
  if (now < startTicks) return;
  RecordTiming(kind, (now - startTicks) / 5);
}

void RecordTiming(int32_t kind, uint32_t units) noexcept {
  if (TimingBaseName(kind) == nullptr) return;
  const uint32_t count = Add(TimingWord(kind, 0), 1);
  Add(TimingWord(kind, 1), units);
  if (count == 1) {
    // The first measurement since the figures began (or were cleared) is the minimum, whatever
    // an older minimum says.
    const size_t word = TimingWord(kind, 2);
    if (common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, kStatisticsKey, ValueName(word).c_str(),
                              units) != 1) {
      // Not reported: the value in memory is what the next write starts from.
    }
    g_words[word].store(units, std::memory_order_relaxed);
    Extreme(TimingWord(kind, 3), units, reg::RegExtreme::kMax);
    return;
  }
  Extreme(TimingWord(kind, 2), units, reg::RegExtreme::kMin);
  Extreme(TimingWord(kind, 3), units, reg::RegExtreme::kMax);
}

void LoadStatistics() {
  for (size_t word = 0; word < kWordCount; ++word) {
    g_words[word].store(common::RegReadDword(reg::HKEY_LOCAL_MACHINE, kStatisticsKey,
                                             ValueName(word).c_str(), 0),
                        std::memory_order_relaxed);
  }
}

EngineStatistics CurrentStatistics() noexcept {
  EngineStatistics s;
  for (size_t i = 0; i < kStatCounterCount; ++i)
    s.counters[i] = g_words[i].load(std::memory_order_relaxed);
  for (size_t k = 0; k < kTimingKindCount; ++k) {
    const auto word = [&](size_t which) {
      return g_words[TimingWord(static_cast<int32_t>(k), which)].load(std::memory_order_relaxed);
    };
    s.timings[k] = {word(0), word(1), word(2), word(3)};
  }
  return s;
}

namespace {
uint32_t AddRunCount(const char16_t* name) noexcept {
  uint32_t count = 0;
  try {
    if (reg::RegIncrementDword(reg::HKEY_LOCAL_MACHINE, kStatisticsKey, name, 1, &count) != 0)
      return 0;
  } catch (...) {
  }
  return count;
}
}  // namespace

uint32_t AddDisclaimerRunCount() noexcept { return AddRunCount(u"Disclaimer run count"); }
uint32_t AddComRunCount() noexcept { return AddRunCount(u"Com run count"); }

}  // namespace drelm::engine::report
