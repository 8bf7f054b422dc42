// Case-insensitive find against a comparison at every position.
#include "engine/insert/insert_text.h"

#include <gtest/gtest.h>

#include <string>

#include "insert_fixture.h"

namespace drelm::engine::insert {
namespace {

using testing::U8;

// NaiveFind - StartsWithNoCase tried at every position.
size_t NaiveFind(std::u16string_view text, std::u16string_view needle, size_t from) {
  for (size_t at = from; at < text.size() && text.size() - at >= needle.size(); ++at) {
    if (StartsWithNoCase(text, at, needle)) return at;
  }
  return std::u16string_view::npos;
}

// NaiveFindBefore - StartsWithNoCase tried at every position before end, the last first.
size_t NaiveFindBefore(std::u16string_view text, std::u16string_view needle, size_t end) {
  for (size_t at = std::min(end, text.size()); at-- > 0;) {
    if (StartsWithNoCase(text, at, needle)) return at;
  }
  return std::u16string_view::npos;
}

// ScanWidths - the scans' vector widths to run a test with: SSE2, and AVX2 where the processor
// has it.
class ScanWidths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    saved_ = SetWideScans(GetParam());
    if (GetParam() && !WideScans()) GTEST_SKIP() << "no AVX2 on this processor";
  }
  void TearDown() override { SetWideScans(saved_); }
  bool saved_ = false;
};

INSTANTIATE_TEST_SUITE_P(Widths, ScanWidths, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "AVX2" : "SSE2"; });

// The finds test two units of the needle for 32 places at once (in the middle or at the end,
// letters that fold from outside ASCII, units that narrow to the same byte) and must miss none,
// forwards or backwards.
TEST_P(ScanWidths, FindNoCaseFindsWhatAComparisonAtEveryPositionFinds) {
  const std::u16string needles[] = {u"<body", u"kesttag", u"K", u"-original message-", u"i\u0307x",
                                    u"\u00e9crit", u"</html>", u"zz", u"aq", u"<!--kestbegin-->", u"",
                                    u"\u00e9\u00e8", u"\u0130kx", u"k\u00e9i"};
  const std::u16string pieces[] = {u"<BODY", u"\u212AestTAG", u"<bod", u"y", u"q", u"zZz", u"\u00c9CRIT",
                                   u"\u00c9\u00c8", u"\u212A\u00c9\u0130", u"\u01ebkx\u0130\u212AX", u"\u8a4b",
                                   u"-ORIGINAL MESSAGE-", u"</HTML>", u"\u0130x", u"<!--KESTBEGIN-->", u"aQ",
                                   u"plain words ", u"<p>", u"\r\n"};
  for (size_t shift = 0; shift < 40; ++shift) {
    std::u16string text(shift, u'.');
    for (size_t p = 0; p < 3 * std::size(pieces); ++p) text += pieces[(p * 5 + shift) % std::size(pieces)];
    for (const std::u16string& needle : needles) {
      for (const size_t from : {size_t{0}, shift, shift + 33, text.size() - 3}) {
        EXPECT_EQ(FindNoCase(text, needle, from), NaiveFind(text, needle, from))
            << "needle " << U8(needle) << ", from " << from << ", text " << U8(text);
      }
      const NeedleFinder finder(needle);
      for (const size_t end : {size_t{0}, shift, shift + 33, text.size() - 3, text.size()}) {
        EXPECT_EQ(finder.FindBefore(text, end), NaiveFindBefore(text, needle, end))
            << "needle " << U8(needle) << ", before " << end << ", text " << U8(text);
      }
    }
  }
}

// The scan narrows units to bytes: units above 0xFF (the two that fold into ASCII among them),
// units from 0x8000 on, 0xFF itself and both cases must come out as a unit-by-unit fold says, at
// every offset in and across the blocks.
TEST_P(ScanWidths, FoldedScanStopsWhereAFoldOfEveryUnitStops) {
  const std::u16string sets[] = {u"i", u"k", u"ik-", u"vxq", u"a\0", u";<z", u"abcdefgh"};
  const std::u16string pieces[] = {u"\u0130", u"\u212A", u"\u00ff", u"\u01ff", u"\u8000", u"\uffff",
                                   u"I", u"K", u"V", u"\u0149", u"\u212B", u"<", u";", u"-", u"Q"};
  for (const std::u16string& set : sets) {
    const auto scan = FoldedScan::Make(set);
    ASSERT_TRUE(scan.has_value());
    for (size_t shift = 0; shift < 40; ++shift) {
      std::u16string text(shift, u'.');
      text += std::u16string(1, u'\0');
      text.resize(text.size() + shift % 7, u'y');
      for (size_t p = 0; p < 3 * std::size(pieces); ++p) {
        text += pieces[(p * 4 + shift) % std::size(pieces)] + std::u16string(p % 5, u'.');
      }
      for (size_t from = 0; from <= text.size(); from += 1 + shift % 3) {
        size_t expected = from;
        while (expected < text.size() && set.find(FoldCase(text[expected])) == std::u16string::npos) ++expected;
        ASSERT_EQ(scan->Next(text, from), expected) << "set " << U8(set) << ", from " << from << ", text " << U8(text);
      }
    }
  }
  EXPECT_FALSE(FoldedScan::Make(u"\u00e9").has_value());
  EXPECT_FALSE(FoldedScan::Make(u"abcdefghi").has_value());
}

}  // namespace
}  // namespace drelm::engine::insert
