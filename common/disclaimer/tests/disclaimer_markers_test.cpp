// Joining the three disclaimer texts at the message markers and splitting them again.
#include <gtest/gtest.h>

#include "common/disclaimer/disclaimer_text.h"

namespace drelm::common {
namespace {

// Checks that SplitDisclaimerAtMarkers takes a combined text apart at its two markers and that
// JoinDisclaimerTexts builds one it can take apart again. The positioning follows from which parts
// hold text: 2 for the signature alone, 3 for top and bottom, 4 for top and signature, 5 for
// signature and bottom, 6 for all three, and 0 when there is only a bottom or nothing. Marker rows
// cover loose spelling, missing markers and the wrong order.
struct SplitCase {
  const char* name;
  int type;
  std::u16string combined;
  std::u16string top, signature, bottom;
  int positioning;
};

TEST(SplitDisclaimerTest, Table) {
  const SplitCase cases[] = {
      {"plain, all three", kDisclaimerPlainText,
       u"Top\r\n{MESSAGE BODY}\r\nSig\r\n{MESSAGE REPLY}\r\nBottom", u"Top\r\n", u"Sig\r\n",
       u"Bottom", 6},
      {"plain, empty", kDisclaimerPlainText, u"{MESSAGE BODY}\r\n{MESSAGE REPLY}\r\n", u"", u"",
       u"", 0},
      {"plain, bottom only", kDisclaimerPlainText, u"{MESSAGE BODY}\r\n{MESSAGE REPLY}\r\nB",
       u"", u"", u"B", 0},
      {"plain, marker skips at most two breaks", kDisclaimerPlainText,
       u"{MESSAGE BODY}\r\n\r\nSig{MESSAGE REPLY}", u"", u"\r\nSig", u"", 2},
      {"html, all three", kDisclaimerHtml,
       u"<b>Top</b>\r\n<P>{MESSAGE BODY}</p>\r\n<i>Sig</i><p>{MESSAGE REPLY}\r\n</P> Bottom ",
       u"<b>Top</b>", u"<i>Sig</i>", u"Bottom", 6},
      {"html, top and signature", kDisclaimerHtml,
       u"T<p>{MESSAGE BODY}</p>S<p>{MESSAGE REPLY}</p>", u"T", u"S", u"", 4},
      {"loose markers", kDisclaimerPlainText,
       u"T{message\r\n body}S{ Message   Reply }B", u"T", u"S", u"B", 6},
      {"signature and bottom", kDisclaimerHtml,
       u"<p>{MESSAGE BODY}</p>S<p>{MESSAGE REPLY}</p>B", u"", u"S", u"B", 5},
      {"top and bottom", kDisclaimerHtml, u"T<p>{MESSAGE BODY}</p><p>{MESSAGE REPLY}</p>B",
       u"T", u"", u"B", 3},
      // Texts that lack a marker keep all of their text.
      {"no markers", kDisclaimerHtml, u" <p>Only text</p> ", u"", u"", u"<p>Only text</p>", 0},
      {"no reply marker", kDisclaimerPlainText, u"T{MESSAGE BODY}\r\nAfter", u"T", u"",
       u"After", 3},
      {"no body marker", kDisclaimerPlainText, u"Before{MESSAGE REPLY}\r\nAfter", u"",
       u"Before", u"After", 5},
      {"reply marker before body marker", kDisclaimerPlainText,
       u"A{MESSAGE REPLY}B{MESSAGE BODY}C", u"A{MESSAGE REPLY}B", u"", u"C", 3},
  };
  // All four results are compared for each row, so text that lands in the wrong part shows up at
  // both places.
  for (const auto& c : cases) {
    const DisclaimerParts parts = SplitDisclaimerAtMarkers(c.combined, c.type);
    EXPECT_EQ(parts.top, c.top) << c.name;
    EXPECT_EQ(parts.signature, c.signature) << c.name;
    EXPECT_EQ(parts.bottom, c.bottom) << c.name;
    EXPECT_EQ(parts.positioning, c.positioning) << c.name;
  }
}

TEST(SplitDisclaimerTest, JoinThenSplitGivesTheTextsBack) {
  for (int type : {kDisclaimerPlainText, kDisclaimerHtml}) {
    // The plain top ends in its own CR LF, because a plain split leaves the break before a marker
    // with the text. The HTML top has none, since the table shows that break being dropped there.
    const std::u16string top = type == kDisclaimerHtml ? u"<b>T\u00e9</b>" : u"Top line\r\n";
    // An empty signature puts the two markers next to each other; the split must still find both,
    // which gives 3.
    const std::u16string joined = JoinDisclaimerTexts(type, top, u"", u"Bottom");
    const DisclaimerParts parts = SplitDisclaimerAtMarkers(joined, type);
    EXPECT_EQ(parts.top, top) << type;
    EXPECT_EQ(parts.signature, u"") << type;
    EXPECT_EQ(parts.bottom, u"Bottom") << type;
    EXPECT_EQ(parts.positioning, 3) << type;
  }
  // The exact form is pinned too: each HTML marker sits in a paragraph of its own, with no line
  // breaks added.
  EXPECT_EQ(JoinDisclaimerTexts(kDisclaimerHtml, u"T", u"S", u"B"),
            u"T<p>{MESSAGE BODY}</p>S<p>{MESSAGE REPLY}</p>B");
}

}  // namespace
}  // namespace drelm::common
