// function_code_test.cpp - the function-code list: per-thread order, pops, bounds and readers.
#include "common/messages/function_code.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace drelm::common {
namespace {

// Snapshot - the entries of one thread (0: all) as (thread, code) pairs in push order.
std::vector<std::pair<uint32_t, uint16_t>> Snapshot(uint32_t thread) {
  // 4096 entries hold 16 full stacks of 256; the vector is then cut to the number copied.
  std::vector<FunctionCodeEntry> entries(4096);
  entries.resize(SnapshotFunctionCodes(thread, entries.data(), entries.size()));
  std::vector<std::pair<uint32_t, uint16_t>> out;
  for (const FunctionCodeEntry& e : entries) out.emplace_back(e.thread, e.code);
  return out;
}

// Codes - the codes of the calling thread in push order.
std::vector<uint16_t> Codes() {
  std::vector<uint16_t> out;
  for (const auto& [thread, code] : Snapshot(CurrentThreadId())) out.push_back(code);
  return out;
}

// Gate - lets a test step a worker thread through its pushes.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  // Rises by one with each Advance() and is not reset, so a WaitFor() that comes after its
  // Advance() returns at once.
  int step = 0;
  void Advance() {
    std::lock_guard<std::mutex> g(lock);
    ++step;
    changed.notify_all();
  }
  void WaitFor(int wanted) {
    std::unique_lock<std::mutex> g(lock);
    changed.wait(g, [&] { return step >= wanted; });
  }
};

TEST(FunctionCodeList, PopRemovesTheNewestMatchAndKeepsTheRestInOrder) {
  struct Case {
    const char* name;
    std::vector<uint16_t> pushes;
    uint16_t pop;
    std::vector<uint16_t> left;
  };
  // The repeated code shows the direction of the search: removing the oldest 0xA would leave {0xB,
  // 0xA}.
  const Case cases[] = {
      {"top of the stack", {0x10, 0x20, 0x30}, 0x30, {0x10, 0x20}},
      {"repeated code: the newest one goes", {0xA, 0xB, 0xA}, 0xA, {0xA, 0xB}},
      {"code below the top: later entries move down", {0x1, 0x2, 0x3}, 0x2, {0x1, 0x3}},
      {"code never pushed: nothing changes", {0x1, 0x2}, 0x9, {0x1, 0x2}},
  };
  for (const Case& c : cases) {
    for (uint16_t code : c.pushes) PushFunctionCode(code);
    PopFunctionCode(c.pop);
    EXPECT_EQ(Codes(), c.left) << c.name;
    // All cases share this thread's stack, so the rest is popped top first; a code left behind
    // would turn up in the next case, hence the ASSERT.
    for (auto it = c.left.rbegin(); it != c.left.rend(); ++it) PopFunctionCode(*it);
    ASSERT_TRUE(Codes().empty()) << c.name;
  }
}

TEST(FunctionCodeList, FirstAndLastCodesOfAThread) {
  EXPECT_EQ(GetLastFunctionCode(CurrentThreadId()), 0);
  {
    FunctionCodeGuard outer(0x0101);
    FunctionCodeGuard inner(0x0102);
    EXPECT_EQ(GetFirstFunctionCode(CurrentThreadId()), 0x0101);
    EXPECT_EQ(GetLastFunctionCode(CurrentThreadId()), 0x0102);
    // 0 asks the whole list; the answers match this thread's because no other thread has codes
    // here.
    EXPECT_EQ(GetLastFunctionCode(0), 0x0102);
    EXPECT_EQ(GetLastListThreadId(), CurrentThreadId());
  }
  EXPECT_EQ(GetLastFunctionCode(CurrentThreadId()), 0);
  EXPECT_EQ(GetLastListThreadId(), 0u);
}

TEST(FunctionCodeList, ADeepStackKeepsItsOutermostCodesAndStaysBalanced) {
  // 261 pushes. Each code equals its depth, counted from 1 because 0 means no entry, so the last
  // code read shows how deep the stored part goes: 256, with 257 to 261 only counted.
  const int depth = static_cast<int>(kMaxFunctionCodesPerThread) + 5;
  for (int i = 1; i <= depth; ++i) PushFunctionCode(static_cast<uint16_t>(i));
  EXPECT_EQ(Codes().size(), kMaxFunctionCodesPerThread);
  EXPECT_EQ(GetLastFunctionCode(CurrentThreadId()), kMaxFunctionCodesPerThread);
  // The pops of the codes that were only counted leave the stored ones alone.
  for (int i = depth; i > static_cast<int>(kMaxFunctionCodesPerThread); --i) PopFunctionCode(static_cast<uint16_t>(i));
  EXPECT_EQ(GetLastFunctionCode(CurrentThreadId()), kMaxFunctionCodesPerThread);
  for (int i = static_cast<int>(kMaxFunctionCodesPerThread); i >= 1; --i) PopFunctionCode(static_cast<uint16_t>(i));
  EXPECT_TRUE(Codes().empty());
}

// The two threads take turns: the main thread raises the gate to 1, 3 and 5, the worker to 2 and
// 4, so the push order across threads is fixed.
TEST(FunctionCodeList, ReadersSeeOtherThreadsInPushOrderUntilTheyEnd) {
  Gate gate;
  // Written by the worker before its Advance() to 2 and read here after WaitFor(2); the gate's
  // mutex makes the value visible.
  uint32_t worker_id = 0;
  std::thread worker([&] {
    worker_id = CurrentThreadId();
    gate.WaitFor(1);
    PushFunctionCode(0x0201);
    gate.Advance();  // 2
    gate.WaitFor(3);
    PopFunctionCode(0x0201);  // a code left on the stack is released with the thread
    PushFunctionCode(0x0202);
    gate.Advance();  // 4
    // Keeps the worker alive, with 0x0202 on its stack, while the main thread reads it.
    gate.WaitFor(5);
  });
  const uint32_t self = CurrentThreadId();
  PushFunctionCode(0x0101);
  gate.Advance();  // 1
  gate.WaitFor(2);
  PushFunctionCode(0x0102);
  const std::vector<std::pair<uint32_t, uint16_t>> expected = {
      {self, 0x0101}, {worker_id, 0x0201}, {self, 0x0102}};
  EXPECT_EQ(Snapshot(0), expected);
  EXPECT_EQ(GetLastListThreadId(), self);
  gate.Advance();  // 3
  gate.WaitFor(4);
  EXPECT_EQ(GetLastListThreadId(), worker_id);
  EXPECT_EQ(GetLastFunctionCode(worker_id), 0x0202);
  EXPECT_EQ(GetFirstFunctionCode(0), 0x0101);
  gate.Advance();  // 5
  worker.join();
  // The worker ended without popping 0x0202; its entry must be gone after the join, which makes
  // 0x0102 the newest again.
  EXPECT_EQ(GetLastFunctionCode(worker_id), 0);
  EXPECT_EQ(GetLastListThreadId(), self);
  PopFunctionCode(0x0102);
  PopFunctionCode(0x0101);
}

TEST(FunctionCodeList, ManyThreadsTracingAtOnceLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 5000;
  std::vector<std::thread> threads;
  // One slot per thread, so the workers count without a lock; the slots are read after the joins.
  std::vector<int> mismatches(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &mismatches] {
      const uint32_t self = CurrentThreadId();
      for (int i = 0; i < kRounds; ++i) {
        FunctionCodeGuard outer(static_cast<uint16_t>(0x1000 + t));
        // i runs past 0x1000 + t: for t = 3, round 4099 pushes 0x1003 twice, and popping the
        // newest match keeps the outer one in place.
        FunctionCodeGuard inner(static_cast<uint16_t>(i));
        if (GetLastFunctionCode(self) != static_cast<uint16_t>(i) ||
            GetFirstFunctionCode(self) != 0x1000 + t)
          ++mismatches[static_cast<size_t>(t)];
        // Rounds 0, 64, up to 4992 make 79 snapshots per thread. Their contents depend on timing,
        // so they are not compared.
        if (i % 64 == 0) (void)Snapshot(0);  // a reader walking all stacks while they change
      }
      if (GetLastFunctionCode(self) != 0) ++mismatches[static_cast<size_t>(t)];
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace drelm::common
