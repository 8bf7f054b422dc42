// late_release_test.cpp - objects let go on a thread that defers wait for its release; on any
// other thread they go at once.
#include "engine/util/late_release.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace drelm::engine::util {
namespace {

// Counted - says when it goes.
struct Counted {
  explicit Counted(int* gone) : gone(gone) {}
  Counted(Counted&& other) noexcept : gone(other.gone) { other.gone = nullptr; }
  ~Counted() {
    if (gone != nullptr) ++*gone;
  }
  int* gone;
};

TEST(LateRelease, ObjectsWaitOnlyOnTheThreadThatDefersAndOnlyUntilItsRelease) {
  int gone = 0;
  std::optional<Counted> now(std::in_place, &gone);
  ReleaseLater(now);
  EXPECT_FALSE(now.has_value());
  EXPECT_EQ(gone, 1) << "a thread that does not defer releases at once";

  DeferReleases(true);
  std::optional<Counted> first(std::in_place, &gone), second(std::in_place, &gone);
  ReleaseLater(first);
  ReleaseLater(second);
  EXPECT_FALSE(first.has_value());
  EXPECT_EQ(gone, 1) << "kept while the thread defers";

  int otherGone = 0;
  std::thread([&] {
    std::optional<Counted> other(std::in_place, &otherGone);
    ReleaseLater(other);
  }).join();
  EXPECT_EQ(otherGone, 1) << "another thread does not defer because this one does";

  ReleaseDeferred();
  EXPECT_EQ(gone, 3);

  std::optional<Counted> after(std::in_place, &gone);
  ReleaseLater(after);
  EXPECT_EQ(gone, 4) << "the release ends deferring";
  ReleaseDeferred();
  EXPECT_EQ(gone, 4);
}

}  // namespace
}  // namespace drelm::engine::util
