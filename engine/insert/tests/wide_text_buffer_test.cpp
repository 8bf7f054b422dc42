// Growth, storage and termination of the growable wide-text buffer.
#include "engine/insert/wide_text_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace drelm::engine::insert {
namespace {

std::u16string Chars(size_t n, char16_t c = u'x') { return std::u16string(n, c); }

TEST(WideTextBuffer, ConstructionPicksInlineOrHeap) {
  struct Case {
    const char* name;
    size_t textLength;
    size_t hint;
    bool inlineStorage;
    size_t capacity;
  };
  const Case cases[] = {
      {"empty, no hint", 0, 0, true, 256},
      {"empty, small hint", 0, 200, true, 256},
      {"empty, large hint", 0, 1000, false, 1000},
      {"short text", 10, 0, true, 256},
      {"text filling the array leaves no room for the terminator", 256, 0, false, 512},
      {"long text", 300, 0, false, 556},
      {"long text, larger hint", 300, 2000, false, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string text = Chars(c.textLength);
    WideTextBuffer buffer = c.textLength == 0 ? WideTextBuffer(c.hint) : WideTextBuffer(text, c.hint);
    EXPECT_EQ(buffer.IsInline(), c.inlineStorage);
    EXPECT_EQ(buffer.Capacity(), c.capacity);
    EXPECT_EQ(buffer.View(), text);
    EXPECT_EQ(buffer.CStr()[c.textLength], 0);
  }
}

TEST(WideTextBuffer, AppendPastTheArrayMovesToTheHeap) {
  WideTextBuffer buffer(Chars(250, u'a'), 0);
  ASSERT_TRUE(buffer.IsInline());
  buffer.Append(Chars(10, u'b'));
  EXPECT_FALSE(buffer.IsInline());
  EXPECT_EQ(buffer.Capacity(), 516u);
  EXPECT_EQ(buffer.View(), Chars(250, u'a') + Chars(10, u'b'));
}

TEST(WideTextBuffer, ExactFillStillTerminates) {
  WideTextBuffer buffer;
  buffer.Append(Chars(255));
  EXPECT_TRUE(buffer.IsInline());
  EXPECT_EQ(buffer.CStr()[255], 0);
  buffer.Append(u"y");
  EXPECT_FALSE(buffer.IsInline());
  EXPECT_EQ(buffer.Length(), 256u);
  EXPECT_EQ(buffer.CStr()[256], 0);
}

TEST(WideTextBuffer, ManySmallAppendsGrowGeometrically) {
  WideTextBuffer buffer;
  std::u16string expected;
  size_t reallocations = 0;
  size_t capacity = buffer.Capacity();
  for (int i = 0; i < 100000; ++i) {
    buffer.Append(u"0123456789");
    expected += u"0123456789";
    if (buffer.Capacity() != capacity) {
      ++reallocations;
      capacity = buffer.Capacity();
    }
  }
  EXPECT_EQ(buffer.View(), expected);
  EXPECT_EQ(buffer.CStr()[expected.size()], 0);
  EXPECT_LT(reallocations, 20u);  // 1 MB of text: doubling needs about 12 moves, not 4000
}

TEST(WideTextBuffer, ResetReturnsToTheEmptyArray) {
  WideTextBuffer buffer(Chars(1000), 0);
  buffer.Reset();
  EXPECT_TRUE(buffer.IsInline());
  EXPECT_EQ(buffer.Capacity(), 256u);
  EXPECT_EQ(buffer.Length(), 0u);
  EXPECT_EQ(buffer.CStr()[0], 0);
  buffer.Append(u"again");
  EXPECT_EQ(buffer.View(), u"again");
}

}  // namespace
}  // namespace drelm::engine::insert

namespace drelm::engine::insert {
namespace {

TEST(WideTextBuffer, AppendFormatAddsWholePiecesOnly) {
  WideTextBuffer buffer(u"Report: ", 0);
  EXPECT_EQ(buffer.AppendFormat(u"%d items for %ls", 3, u"Bob"), 15);
  EXPECT_EQ(buffer.View(), u"Report: 3 items for Bob");

  // A piece that does not fit the 1024-character array is refused whole, never cut.
  const std::u16string longText(1500, u'z');
  EXPECT_EQ(buffer.AppendFormat(u"%ls", longText.c_str()), -1);
  EXPECT_EQ(buffer.View(), u"Report: 3 items for Bob");
}

}  // namespace
}  // namespace drelm::engine::insert
