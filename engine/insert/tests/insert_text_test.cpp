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

// The find jumps between places of the needle's rarest unit (anchor in the middle or at the
// end, letters that fold from outside ASCII, a block of 32 units) and must miss none.
TEST(FindNoCase, FindsWhatAComparisonAtEveryPositionFinds) {
  const std::u16string needles[] = {u"<body", u"kesttag", u"K", u"-original message-", u"i\u0307x",
                                    u"\u00e9crit", u"</html>", u"zz", u"aq", u"<!--kestbegin-->"};
  const std::u16string pieces[] = {u"<BODY", u"\u212AestTAG", u"<bod", u"y", u"q", u"zZz", u"\u00c9CRIT",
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
    }
  }
}

}  // namespace
}  // namespace drelm::engine::insert
