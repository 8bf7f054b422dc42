// Progress records: who frees them, when views appear and end, and what a modal worker returns.
#include "setup/progress/background_progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "setup/progress/tests/recording_view.h"

namespace drelm::setup::progress {
namespace {

using testing::RecordViews;

// WaitUntil - poll cond for up to ten seconds (the machine may be loaded).
template <class F>
bool WaitUntil(F cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

TEST(BackgroundProgress, TypesHaveTheirTextsAndSpans) {
  struct Row {
    int32_t type;
    const char* text;
    int span;
  } rows[] = {{0, "Starting...", 300}, {4, "Stopping...", 300},   {5, "Removing agent...", 300},
              {6, "Retrieving configuration data...", 60},         {13, "Checking node status...", 60},
              {10, "Getting status...", 300},                      {-1, "Getting status...", 300}};
  for (const Row& r : rows) {
    EXPECT_STREQ(ProgressText(r.type), r.text) << r.type;
    EXPECT_EQ(ProgressSpanSeconds(r.type), r.span) << r.type;
  }
}

TEST(BackgroundProgress, CancelledBeforeItsDelayNeverShowsAndIsFreed) {
  RecordViews views(5);
  TesselBackgroundProgress* p = StartProgress(nullptr, 8, 60000, false);
  ASSERT_NE(p, nullptr);
  DestroyProgress(p, true);
  EXPECT_TRUE(WaitUntil([] { return LiveProgressRecords() == 0; }));
  EXPECT_EQ(views.shown->shows, 0);
}

TEST(BackgroundProgress, ViewWithoutWorkEndsItselfAndALaterDestroyIsSafe) {
  RecordViews views(1);  // a type-6 view then lasts 2 x 60 ticks of 1 ms
  TesselBackgroundProgress* p = StartProgress(nullptr, 6, 0, true);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(views.shown->shows, 1);
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard lock(views.shown->mutex);
    return views.shown->closes == 1;
  }));
  EXPECT_EQ(LiveProgressRecords(), 1);  // the caller's share remains
  DestroyProgress(p, false);
  // The view's thread lets its share go once the closed view has returned: on a busy machine
  // that can come after the caller's.
  EXPECT_TRUE(WaitUntil([] { return LiveProgressRecords() == 0; }));
}

TEST(BackgroundProgress, DestroyEndsAShownView) {
  RecordViews views(50);
  TesselBackgroundProgress* p = StartProgress(nullptr, 0, 0, true);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->dialog, nullptr);
  DestroyProgress(p, false);
  EXPECT_TRUE(WaitUntil([] { return LiveProgressRecords() == 0; }));
  EXPECT_EQ(views.shown->closes, 1);
}

TEST(BackgroundProgress, ModalReturnsWhatTheWorkerLeft) {
  RecordViews views(5);
  struct Row {
    const char* name;
    TesselProgressWorker worker;
    int32_t result;
  } rows[] = {
      {"worker ends the view itself", [](TesselBackgroundProgress* p) {
         p->result = 7;
         DestroyProgress(p, false);
       }, 7},
      {"worker returns without ending it", [](TesselBackgroundProgress* p) {
         std::this_thread::sleep_for(std::chrono::milliseconds(30));
         p->result = 0;
       }, 0},
      {"worker leaves no result", [](TesselBackgroundProgress*) {}, kModalResultUnset},
  };
  for (const Row& r : rows) EXPECT_EQ(ModalProgress(nullptr, 7, r.worker), r.result) << r.name;
  EXPECT_EQ(LiveProgressRecords(), 0);
}

}  // namespace
}  // namespace drelm::setup::progress
