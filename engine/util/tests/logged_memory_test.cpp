// Logged memory helpers: null without a line for empty requests, one level-1 line per failure;
// strings grown without their fill keep what they held and take exactly the size asked for.
#include "engine/util/logged_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/util/tests/recording_sink.h"
#include "engine/util/uninitialised_resize.h"

namespace drelm::engine::util {
namespace {

using testing::RecordingSink;

TEST(LoggedMemory, EmptyRequestsGiveNullWithoutALine) {
  RecordingSink sink;
  EXPECT_EQ(AllocLogged(0, sink), nullptr);
  EXPECT_EQ(AllocZeroedLogged(0, 8, sink), nullptr);
  EXPECT_EQ(StrDupLogged(nullptr, sink), nullptr);
  EXPECT_EQ(WcsDupLogged(nullptr, sink), nullptr);
  FreeLogged(nullptr, sink);
  EXPECT_TRUE(sink.lines.empty());
}

TEST(LoggedMemory, FailuresAreLoggedAtLevelOne) {
  RecordingSink sink;
  EXPECT_EQ(AllocLogged(SIZE_MAX / 2, sink), nullptr);
  EXPECT_EQ(AllocZeroedLogged(SIZE_MAX / 4, 16, sink), nullptr);  // count * size overflows
  void* block = AllocLogged(16, sink);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(ReallocLogged(block, SIZE_MAX / 2, sink), nullptr);  // block stays the caller's
  FreeLogged(block, sink);
  ASSERT_EQ(sink.lines.size(), 3u);
  EXPECT_EQ(sink.lines[0].rfind("1 Failed to allocate ", 0), 0u) << sink.lines[0];
  EXPECT_EQ(sink.lines[1].rfind("1 Failed to allocate ", 0), 0u) << sink.lines[1];
  EXPECT_EQ(sink.lines[2].rfind("1 Failed to reallocate ", 0), 0u) << sink.lines[2];
}

TEST(LoggedMemory, CopiesAndZeroing) {
  char* narrow = StrDupLogged("caf\xC3\xA9");
  char16_t* wide = WcsDupLogged(u"wide text");
  auto* zeroed = static_cast<unsigned char*>(AllocZeroedLogged(4, 8));
  ASSERT_TRUE(narrow && wide && zeroed);
  EXPECT_STREQ(narrow, "caf\xC3\xA9");
  EXPECT_EQ(std::u16string(wide), u"wide text");
  for (int i = 0; i < 32; ++i) EXPECT_EQ(zeroed[i], 0);
  auto* grown = static_cast<char*>(ReallocLogged(narrow, 64));
  ASSERT_NE(grown, nullptr);
  EXPECT_STREQ(grown, "caf\xC3\xA9");
  FreeLogged(grown);
  FreeLogged(wide);
  FreeLogged(zeroed);
}

// Growing within the capacity, past it (where the library may grow the storage by more than
// asked), and cutting back: the size is the one asked for and the old characters stay.
TEST(UninitialisedResize, KeepsTheTextAndTakesTheSizeAskedFor) {
  struct Case {
    size_t reserved, size;
  } cases[] = {{0, 5}, {0, 100}, {64, 40}, {40, 41}, {100, 3}};
  for (const Case& c : cases) {
    std::string narrow = "abcdefghij";
    std::u16string wide = u"abcdefghij";
    narrow.reserve(c.reserved);
    wide.reserve(c.reserved);
    ResizeUninitialised(narrow, c.size);
    ResizeUninitialised(wide, c.size);
    ASSERT_EQ(narrow.size(), c.size);
    ASSERT_EQ(wide.size(), c.size);
    const size_t kept = std::min<size_t>(c.size, 10);
    EXPECT_EQ(narrow.substr(0, kept), std::string("abcdefghij").substr(0, kept));
    EXPECT_EQ(wide.substr(0, kept), std::u16string(u"abcdefghij").substr(0, kept));
    EXPECT_EQ(narrow.c_str()[c.size], '\0');
    EXPECT_EQ(wide.c_str()[c.size], u'\0');
  }
}

}  // namespace
}  // namespace drelm::engine::util
