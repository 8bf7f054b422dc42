// Heap strings: growth, appends from the string's own text, exact formatted appends, and the
// holder kept intact when memory runs out (realloc made to fail on request).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "common/strings/strings.h"

// realloc for this test program: it fails while asked to, else it is the next realloc in
// line (the C library's, or a sanitizer's).
namespace {
bool g_fail_realloc = false;
using ReallocFn = void* (*)(void*, size_t);
ReallocFn NextRealloc() {
  static const auto next = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "realloc"));
  return next;
}
}  // namespace
extern "C" void* realloc(void* p, size_t n) {
  return g_fail_realloc ? nullptr : NextRealloc()(p, n);
}

namespace drelm::common {
namespace {

// Holder - a heap string freed at the end of the test.
template <class Char>
struct Holder {
  Char* p = nullptr;
  ~Holder() { std::free(p); }
};

// FailingRealloc - realloc fails while this is alive.
struct FailingRealloc {
  FailingRealloc() { g_fail_realloc = true; }
  ~FailingRealloc() { g_fail_realloc = false; }
};

TEST(StrAlloc, BuildsAndFrees) {
  Holder<char> h;
  EXPECT_STREQ(StrAppendAlloc(&h.p, "abc"), "abc");  // a null holder is an empty string
  EXPECT_STREQ(StrAppendAllocN(&h.p, "defgh", 2), "abcde");
  EXPECT_STREQ(StrAppendCharAlloc(&h.p, '!'), "abcde!");
  EXPECT_STREQ(StrAppendAlloc(&h.p, nullptr), "abcde!");
  EXPECT_STREQ(StrDupAlloc(&h.p, "new"), "new");
  EXPECT_STREQ(StrAllocEmpty(&h.p), "");
  StrFreeAlloc(&h.p);
  EXPECT_EQ(h.p, nullptr);

  Holder<char16_t> w;
  EXPECT_EQ(std::u16string(WStrDupAlloc(&w.p, u"ab")), u"ab");
  EXPECT_EQ(std::u16string(WStrAppendCharAlloc(&w.p, u'\u00e9')), u"ab\u00e9");
  EXPECT_EQ(std::u16string(StrAppendNarrowToWideAlloc(&w.p, "x\xE9")), u"ab\u00e9x\u00e9");
  WStrFreeAlloc(&w.p);
  EXPECT_EQ(w.p, nullptr);
}

TEST(StrAlloc, AppendsFromItsOwnText) {
  Holder<char> h;
  StrDupAlloc(&h.p, "abcdefgh");
  // Appending the string to itself survives the move that growing may make.
  for (int i = 0; i < 6; ++i) StrAppendAlloc(&h.p, h.p);
  EXPECT_EQ(std::string(h.p).size(), 8u * 64);
  EXPECT_EQ(std::string(h.p).substr(0, 16), "abcdefghabcdefgh");
  StrDupAlloc(&h.p, h.p + 2);
  EXPECT_EQ(std::string(h.p).substr(0, 6), "cdefgh");
}

TEST(StrAlloc, FormattedAppendIsExact) {
  Holder<char> h;
  StrDupAlloc(&h.p, "head:");
  const std::string long_text(5000, 'z');
  EXPECT_NE(StrAppendFormatAlloc(&h.p, "%s|%d", long_text, 7), nullptr);
  EXPECT_EQ(std::string(h.p), "head:" + long_text + "|7");
  // A bad format appends nothing.
  EXPECT_EQ(StrAppendFormatAlloc(&h.p, "%d %d", 1), nullptr);
  EXPECT_EQ(std::string(h.p), "head:" + long_text + "|7");

  Holder<char16_t> w;
  EXPECT_EQ(std::u16string(WStrAppendFormatAlloc(&w.p, u"%ls=%u", u"k", 3u)), u"k=3");
}

TEST(StrAlloc, AppendNumberByRadix) {
  struct Case {
    int32_t value;
    int radix;
    const char* want;
  };
  const Case cases[] = {
      {255, 16, "0xFF"}, {-1, 16, "0xFFFFFFFF"}, {8, 8, "10"}, {-42, 10, "-42"}, {7, 3, "7"},
  };
  for (const auto& c : cases) {
    Holder<char> h;
    EXPECT_STREQ(StrAppendNumber(&h.p, c.value, c.radix), c.want) << c.want;
    Holder<char16_t> w;
    const std::string want = c.want;
    EXPECT_EQ(std::u16string(WStrAppendNumber(&w.p, c.value, c.radix)),
              std::u16string(want.begin(), want.end()));
  }
}

TEST(StrAlloc, FailedGrowthKeepsTheText) {
  Holder<char> h;
  StrDupAlloc(&h.p, "kept");
  char* const before = h.p;
  {
    FailingRealloc failing;
    EXPECT_EQ(StrAppendAlloc(&h.p, "more"), nullptr);
    EXPECT_EQ(StrAppendCharAlloc(&h.p, 'x'), nullptr);
    EXPECT_EQ(StrAppendNumber(&h.p, 5, 10), nullptr);
  }
  EXPECT_EQ(h.p, before);
  EXPECT_STREQ(h.p, "kept");

  const std::string text(3000, 'q');
  bool appended;
  {
    FailingRealloc failing;
    appended = StrAppendFormatAlloc(&h.p, "%s", text) != nullptr;
  }
  EXPECT_FALSE(appended);
  EXPECT_STREQ(h.p, "kept");
  Holder<char16_t> w;
  WStrDupAlloc(&w.p, u"w");
  {
    FailingRealloc failing;
    EXPECT_EQ(WStrAppendAlloc(&w.p, u"x"), nullptr);
  }
  EXPECT_EQ(std::u16string(w.p), u"w");
}

}  // namespace
}  // namespace drelm::common
