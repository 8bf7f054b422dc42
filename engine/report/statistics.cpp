// statistics.cpp - the counters and timings: counted in memory, added to the store as deltas.
#include "engine/report/statistics.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/registry/registry.h"
#include "engine/report/record_faults.h"
#include "platform/registry/registry.h"

namespace drelm::engine::report {

namespace {

namespace reg = platform::registry;
using Clock = std::chrono::steady_clock;

constexpr const char16_t* kCounterNames[kStatCounterCount] = {
    u"Internal disclaimers",       u"External disclaimers",     u"Failed disclaimers",
    u"Archived messages",          u"Internal mail processed",  u"External mail processed",
    u"Exempt sender",              u"Exempt mailer",            u"Exempt recipient",
    u"Disclaimer group processed", u"Group disclaimers processed", u"Directory failures"};

constexpr const char16_t* kTimingNames[kTimingKindCount] = {
    u"Active Directory timing (ms)", u"Categorize timing (ms)", u"Disclaimer timing (ms)",
    u"Archive timing (ms)"};

// The key below the product key.
constexpr char16_t kStatisticsSubkey[] = u"Statistics";

// The words: counters, then per kind count, total, min, max.
constexpr size_t kWordCount = kStatCounterCount + 4 * kTimingKindCount;
enum TimingWordIndex : size_t { kCount, kTotal, kMin, kMax };

// How often the writer adds the deltas to the store, at most.
constexpr auto kFlushInterval = std::chrono::seconds(1);

size_t TimingWord(size_t kind, size_t which) { return kStatCounterCount + 4 * kind + which; }

using Words = std::array<uint32_t, kWordCount>;

// Combined - two sets of figures as one: counts and totals summed, the minimum taken over from
// b when a held no measurement of the kind (a clear), else the smaller; likewise the maximum.
Words Combined(Words a, const Words& b) {
  for (size_t i = 0; i < kStatCounterCount; ++i) a[i] += b[i];
  for (size_t k = 0; k < kTimingKindCount; ++k) {
    uint32_t* f = &a[TimingWord(k, 0)];
    const uint32_t* o = &b[TimingWord(k, 0)];
    if (o[kCount] == 0) continue;
    f[kMin] = f[kCount] == 0 ? o[kMin] : std::min(f[kMin], o[kMin]);
    f[kMax] = f[kCount] == 0 ? o[kMax] : std::max(f[kMax], o[kMax]);
    f[kCount] += o[kCount];
    f[kTotal] += o[kTotal];
  }
  return a;
}

// Deltas - what one process counted since its last flush: counters, timing counts and totals
// as amounts to add; a timing's min and max as the extremes measured (while its count is 0
// they mean nothing).
struct Deltas {
  Words words{};

  // Touches - whether adding these deltas may change word i.
  [[nodiscard]] bool Touches(size_t i) const {
    if (i < kStatCounterCount) return words[i] != 0;
    return words[TimingWord((i - kStatCounterCount) / 4, kCount)] != 0;
  }
  [[nodiscard]] bool Empty() const {
    return std::all_of(words.begin(), words.end(), [](uint32_t w) { return w == 0; });
  }
  void Measure(size_t kind, uint32_t units) {
    uint32_t* t = &words[TimingWord(kind, 0)];
    t[kMin] = t[kCount] == 0 ? units : std::min(t[kMin], units);
    t[kMax] = t[kCount] == 0 ? units : std::max(t[kMax], units);
    ++t[kCount];
    t[kTotal] += units;
  }
  // Merge - other's counts added to these (a failed flush puts its deltas back).
  void Merge(const Deltas& other) { words = Combined(words, other.words); }
};

// AddTo - figures with deltas added.
Words AddTo(const Words& figures, const Deltas& d) { return Combined(figures, d.words); }

// ValueNames - the stored names of the words, then the epoch's.
const std::vector<std::u16string>& ValueNames() {
  static const std::vector<std::u16string> names = [] {
    std::vector<std::u16string> out(kCounterNames, kCounterNames + kStatCounterCount);
    static constexpr const char16_t* kSuffixes[4] = {u"", u" total", u" min", u" max"};
    for (const char16_t* base : kTimingNames)
      for (const char16_t* suffix : kSuffixes) out.push_back(std::u16string(base) + suffix);
    out.push_back(kStatisticsEpochValue);
    return out;
  }();
  return names;
}

const std::vector<const char16_t*>& ValueNamePointers() {
  static const std::vector<const char16_t*> pointers = [] {
    std::vector<const char16_t*> out;
    for (const auto& name : ValueNames()) out.push_back(name.c_str());
    return out;
  }();
  return pointers;
}

// NewEpoch - a random non-zero epoch.
uint32_t NewEpoch() {
  std::random_device random;
  uint32_t epoch = 0;
  while (epoch == 0) epoch = static_cast<uint32_t>(random());
  return epoch;
}

// The process's statistics. Never destroyed: the writer thread may still run while static
// objects go at exit.
struct State {
  std::mutex mutex;  // everything below but flushing
  std::condition_variable wake;
  Deltas pending;
  bool dirty = false;  // pending holds something
  Words seen{};        // the figures as last read or written
  uint32_t epoch = 0;  // the epoch the pending counts belong to; 0 until read
  bool verified = false;
  uint64_t verifiedStamp = 0;  // the store's change stamp when the epoch was last read
  std::thread* writer = nullptr;
  pid_t writerPid = 0;
  bool stopWriter = false;
  Clock::time_point lastFlush{};
  std::mutex flushing;  // one flush (or load) at a time; taken before mutex
};

State& TheState() {
  static State* state = new State;
  return *state;
}

// ReadStoredEpoch - the stored epoch, a new one claimed when it is 0 or missing (a clear, or
// a fresh store); false when the store could not be read or written.
bool ReadStoredEpoch(uint32_t* epoch) {
  uint32_t stored = common::RegReadDword(reg::HKEY_LOCAL_MACHINE, kStatisticsKey,
                                         kStatisticsEpochValue, 0);
  if (stored == 0) {
    const uint32_t candidate = NewEpoch();
    const char16_t* name = kStatisticsEpochValue;
    const reg::LONG r = reg::RegUpdateDwords(
        reg::HKEY_LOCAL_MACHINE, kStatisticsKey, {&name, 1}, [&](auto& values) {
          stored = values[0].value_or(0);
          if (stored != 0) return false;  // another process claimed it first
          stored = candidate;
          values[0] = candidate;
          return true;
        });
    if (r != 0) return false;
  }
  *epoch = stored;
  return true;
}

// Adopt - the epoch read from the store becomes this process's; a different one than it had
// means a clear, and what it counted until now happened before it (under state.mutex).
void Adopt(State& state, uint32_t stored) {
  if (state.epoch != 0 && stored != state.epoch) {
    state.pending = {};
    state.dirty = false;
    state.seen = {};
  }
  state.epoch = stored;
}

// Count - apply(pending) for one event, after checking the epoch when the store changed since
// it was last checked.
template <class Apply>
void Count(Apply apply) noexcept {
  try {
    State& state = TheState();
    const uint64_t stamp = reg::RegStoreChangeStamp(reg::HKEY_LOCAL_MACHINE);
    std::lock_guard lock(state.mutex);
    if (!state.verified || stamp != state.verifiedStamp) {
      uint32_t stored = 0;
      if (ReadStoredEpoch(&stored)) {
        Adopt(state, stored);
        state.verified = true;
        state.verifiedStamp = stamp;
      }
    }
    apply(state.pending);
    if (!state.dirty) {
      state.dirty = true;
      state.wake.notify_one();
    }
  } catch (...) {
  }
}

// WriterLoop - flushes at most once a second while there is something to add.
void WriterLoop() {
  State& state = TheState();
  std::unique_lock lock(state.mutex);
  for (;;) {
    state.wake.wait(lock, [&] { return state.stopWriter || state.dirty; });
    if (state.stopWriter) return;
    state.wake.wait_until(lock, state.lastFlush + kFlushInterval, [&] { return state.stopWriter; });
    if (state.stopWriter) return;
    lock.unlock();
    (void)FlushStatistics();
    lock.lock();
    state.lastFlush = Clock::now();
  }
}

}  // namespace

const char16_t* StatCounterName(StatCounter counter) noexcept {
  return kCounterNames[static_cast<size_t>(counter)];
}

const char16_t* TimingBaseName(int32_t kind) noexcept {
  return kind >= 0 && static_cast<size_t>(kind) < kTimingKindCount ? kTimingNames[kind] : nullptr;
}

void BumpStatistic(StatCounter counter) noexcept {
  Count([counter](Deltas& d) { ++d.words[static_cast<size_t>(counter)]; });
}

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
  Count([kind, units](Deltas& d) { d.Measure(static_cast<size_t>(kind), units); });
}

// FlushStatistics - the deltas taken out under the lock, added in one store step. The step
// reads the epoch: another than the one the deltas were counted in means a clear came after
// them (a count after it would have noticed it), so they are dropped instead of added.
bool FlushStatistics() noexcept {
  try {
    State& state = TheState();
    std::lock_guard flushing(state.flushing);
    Deltas local;
    uint32_t countedIn = 0;
    {
      std::lock_guard lock(state.mutex);
      if (!state.dirty) return true;
      local = state.pending;
      state.pending = {};
      state.dirty = false;
      countedIn = state.epoch;
    }
    const uint32_t candidate = NewEpoch();
    Words figures{};
    uint32_t epoch = 0;
    bool cleared = false;
    const reg::LONG r = reg::RegUpdateDwords(
        reg::HKEY_LOCAL_MACHINE, kStatisticsKey, ValueNamePointers(), [&](auto& values) {
          epoch = values[kWordCount].value_or(0);
          cleared = countedIn != 0 && epoch != countedIn;
          for (size_t i = 0; i < kWordCount; ++i) figures[i] = values[i].value_or(0);
          if (!cleared) {
            figures = AddTo(figures, local);
            // Only the figures of what was counted are written.
            for (size_t i = 0; i < kWordCount; ++i)
              if (local.Touches(i)) values[i] = figures[i];
          }
          if (epoch == 0) values[kWordCount] = epoch = candidate;
          return true;
        });
    {
      std::lock_guard lock(state.mutex);
      if (r != 0) {
        local.Merge(state.pending);
        state.pending = local;
        state.dirty = !state.pending.Empty();
      } else {
        // Counts made since the deltas were taken belong to the old epoch as well, unless one
        // of them already noticed the clear.
        if (state.epoch == countedIn) Adopt(state, epoch);
        state.seen = figures;
      }
    }
    NoteRecordWrite(RecordKind::kStatistics, r == 0, StoreFailureReason(static_cast<uint32_t>(r)));
    return r == 0;
  } catch (...) {
    return false;
  }
}

void StartStatisticsWriter() {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  // A writer recorded by another pid is the parent's, left behind by a fork: it does not run
  // here, and its thread object must not be touched.
  if (state.writer != nullptr && state.writerPid == ::getpid()) return;
  state.stopWriter = false;
  // The first flush waits its second too: a run shorter than that writes its counts once, at
  // the stop.
  state.lastFlush = Clock::now();
  state.writer = new std::thread(WriterLoop);
  state.writerPid = ::getpid();
}

void StopStatisticsWriter() noexcept {
  State& state = TheState();
  std::thread* writer = nullptr;
  {
    std::lock_guard lock(state.mutex);
    if (state.writer != nullptr && state.writerPid == ::getpid()) {
      writer = state.writer;
      state.stopWriter = true;
      state.wake.notify_all();
    }
    state.writer = nullptr;
  }
  if (writer != nullptr) {
    writer->join();
    delete writer;
  }
  (void)FlushStatistics();
}

void LoadStatistics(reg::HKEY live) {
  State& state = TheState();
  std::lock_guard flushing(state.flushing);
  // The figures come from the copy given, or from one read of the key.
  reg::RegSnapshot snapshot;
  reg::HKEY root = live;
  const char16_t* path = kStatisticsSubkey;
  if (!root) {
    if (snapshot.Load(reg::HKEY_LOCAL_MACHINE, kStatisticsKey) != 0) return;
    root = snapshot.Key();
    path = nullptr;
  }
  Words figures{};
  const auto& names = ValueNamePointers();
  for (size_t i = 0; i < kWordCount; ++i)
    figures[i] = common::RegReadDword(root, path, names[i], 0);
  uint32_t epoch = common::RegReadDword(root, path, kStatisticsEpochValue, 0);
  if (epoch == 0 && !ReadStoredEpoch(&epoch)) return;
  std::lock_guard lock(state.mutex);
  Adopt(state, epoch);
  state.seen = figures;
  state.verified = false;  // the first count checks the epoch against the store itself
}

EngineStatistics CurrentStatistics() noexcept {
  State& state = TheState();
  Words words;
  {
    std::lock_guard lock(state.mutex);
    words = AddTo(state.seen, state.pending);
  }
  EngineStatistics s;
  std::copy_n(words.begin(), kStatCounterCount, s.counters.begin());
  for (size_t k = 0; k < kTimingKindCount; ++k) {
    const uint32_t* t = &words[TimingWord(k, 0)];
    s.timings[k] = {t[kCount], t[kTotal], t[kMin], t[kMax]};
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
