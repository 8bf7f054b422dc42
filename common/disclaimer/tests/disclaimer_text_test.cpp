// The character-set check, the "<pre>" form and the preview message of a disclaimer.
#include "common/disclaimer/disclaimer_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace drelm::common {
namespace {

// Covers the text functions that need no registry: the character-set check, the "<pre>" form, the
// preview message and the cut to a size limit. The check returns 0 for no change, 2 for ISO-8859-1
// and 3 for UTF-8, and each row runs it twice, once allowed to ask and once silent. The preview
// tests look at the order in which pieces appear, or compare the whole result when the sample is
// given.
TEST(PromptForceCharacterSetTest, Table) {
  const struct {
    const char* name;
    std::u16string text;
    int current;
    bool answer;  // what the person says when asked
    // The two results differ only when the answer is No: asking then gives 0, while the silent
    // call still reports the set that the text needs.
    int asked_result;
    int silent_result;
  } cases[] = {
      {"ascii needs nothing", u"Hello", 0, true, 0, 0},
      {"e acute asks for ISO-8859-1", u"Caf\u00e9", 0, true, 2, 2},
      {"y diaeresis is ISO-8859-1 too", u"\u00ff", 0, true, 2, 2},
      {"already ISO-8859-1", u"Caf\u00e9", 2, true, 0, 0},
      {"No keeps the setting", u"Caf\u00e9", 0, false, 0, 2},
      {"CJK with ISO-8859-1 asks for UTF-8", u"\u65e5\u672c", 2, true, 3, 3},
      {"already UTF-8, with Latin-1 as well", u"\u00e9\u65e5", 3, true, 0, 0},
      {"surrogate pair needs UTF-8", u"\U0001F600", 0, true, 3, 3},
  };
  for (const auto& c : cases) {
    // Filled by the question callback, so it records whether and with which wording the function
    // asked in both calls together.
    std::vector<std::u16string> asked;
    const CharsetQuestion question = [&](std::u16string_view caption, std::u16string_view q) {
      EXPECT_EQ(caption, u"Drelm Disclaimer");
      asked.emplace_back(q);
      return c.answer;
    };
    EXPECT_EQ(PromptForceCharacterSet(c.text, c.current, true, question), c.asked_result) << c.name;
    EXPECT_EQ(PromptForceCharacterSet(c.text, c.current, false, question), c.silent_result)
        << c.name;
    ASSERT_LE(asked.size(), 1u) << c.name << ": only the asking call may ask";
    if (!asked.empty()) {
      // After a No the asked result is 0, so the silent result tells which question was due. The
      // row answered No has 0 and 2, so the ISO-8859-1 wording is expected.
      const bool utf8 = c.asked_result == 3 || (c.asked_result == 0 && c.silent_result == 3);
      EXPECT_NE(asked[0].find(utf8 ? u"require UTF8" : u"require ISO-8859-1"), std::u16string::npos)
          << c.name;
    }
  }
}

TEST(PlainTextToPreHtmlTest, KindsEscapingAndLimit) {
  // The text already there must survive, as the function appends to the string.
  std::u16string out = u"<p>x</p>";
  EXPECT_TRUE(PlainTextToPreHtml(out, kPreHtmlPlain, u"a<b>&c", 100));
  EXPECT_EQ(out, u"<p>x</p><pre>\r\na&lt;b&gt;&amp;c\r\n</pre>\r\n");
  out.clear();
  // HTML is neither escaped nor wrapped, and the limit of 5 counts the tag: three characters of
  // "<b>" and two of "bold".
  EXPECT_TRUE(PlainTextToPreHtml(out, kPreHtmlHtml, u"<b>bold</b>", 5));
  EXPECT_EQ(out, u"<b>bo");
  out.clear();
  EXPECT_TRUE(PlainTextToPreHtml(out, kPreHtmlEnriched, u"<bold>x</bold>", 100));
  EXPECT_EQ(out, u"<b>x</b>");
  // A kind outside the known ones is refused.
  EXPECT_FALSE(PlainTextToPreHtml(out, 7, u"x", 100));
}

// Order - positions of the pieces in the text, npos for a missing one.
std::vector<size_t> Order(const std::u16string& text, const std::vector<std::u16string>& pieces) {
  std::vector<size_t> at;
  for (const auto& p : pieces) at.push_back(text.find(p));
  return at;
}

TEST(BuildPreviewMessageTest, BuiltInSamplePlacesEachDisclaimer) {
  const std::u16string out =
      BuildPreviewMessage(false, u"TOP<x>", u"SIG", u"BOTTOM", 6, std::nullopt);
  ASSERT_TRUE(out.starts_with(u"<html>\r\n<body style=\"border:none\">"));
  EXPECT_TRUE(out.ends_with(u"\r\n</body></html>"));
  const auto at = Order(out, {u"TOP&lt;x&gt;", u"Best regards", u"SIG", u"<BLOCKQUOTE dir=ltr",
                              u"Original Message", u"BOTTOM", u"</body>"});
  // Presence is checked before order: npos is the largest size_t, so a missing last piece would
  // otherwise pass as coming after the others.
  for (size_t i = 0; i < at.size(); ++i) ASSERT_NE(at[i], std::u16string::npos) << i;
  for (size_t i = 1; i < at.size(); ++i) EXPECT_LT(at[i - 1], at[i]) << i;

  // Positioning decides which texts appear: 0 is the bottom alone.
  const std::u16string bottom_only =
      BuildPreviewMessage(false, u"TOP", u"SIG", u"BOTTOM", 0, std::nullopt);
  EXPECT_EQ(bottom_only.find(u"TOP"), std::u16string::npos);
  EXPECT_EQ(bottom_only.find(u"SIG"), std::u16string::npos);
  EXPECT_NE(bottom_only.find(u"BOTTOM"), std::u16string::npos);
}

TEST(BuildPreviewMessageTest, UsesTheSampleFile) {
  // Both parts are quoted-printable: "=C3=A9" is one accented letter in UTF-8, and "=" at a line
  // end joins "long" and " line." into one line.
  const std::string eml =
      "From: a@example.com\r\n"
      "Content-Type: multipart/alternative; boundary=\"BOUND\"\r\n\r\n"
      "--BOUND\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "Hi =C3=A9 there, a long=\r\n line.\r\n-----Original Message-----\r\nOld text\r\n"
      "--BOUND\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "<html><body class=3D\"m\"><p>Hello</p><blockquote>old</blockquote></body></html>\r\n"
      "--BOUND--\r\n";
  // Asking for plain text takes the text/plain part, and positioning 2 puts the signature ahead of
  // the quoted original message.
  const std::u16string plain = BuildPreviewMessage(false, u"", u"SIG", u"", 2, eml);
  const auto p = Order(plain, {u"Hi \u00e9 there, a long line.", u"SIG",
                               u"-----Original Message-----", u"Old text"});
  for (size_t i = 0; i < p.size(); ++i) ASSERT_NE(p[i], std::u16string::npos) << i;
  for (size_t i = 1; i < p.size(); ++i) EXPECT_LT(p[i - 1], p[i]) << i;

  // The HTML part is used here. The top text loses its own document wrapper and goes right after
  // the body tag, the signature goes before the blockquote, and the bottom before the end of the
  // body.
  const std::u16string html = BuildPreviewMessage(true, u"<html><body><i>T</i></body></html>",
                                                  u"<u>S</u>", u"<s>B</s>", 6, eml);
  EXPECT_EQ(html,
            u"<html><body class=\"m\"><i>T</i><p>Hello</p><u>S</u><blockquote>old</blockquote>"
            u"<s>B</s></body></html>");
}


// ---- Cutting a disclaimer to the size limit ----

struct CutCase {
  const char* name;
  std::u16string text;
  size_t n;
  bool html;
  std::u16string kept;
};

class CutDisclaimerTextTest : public ::testing::TestWithParam<CutCase> {};

// A cut that would fall inside a surrogate pair, a tag, a comment or a reference moves back to
// where that item begins, so the result can be shorter than the limit but never longer.
TEST_P(CutDisclaimerTextTest, KeepsWholeCharactersTagsAndReferences) {
  EXPECT_EQ(CutDisclaimerText(GetParam().text, GetParam().n, GetParam().html), GetParam().kept);
}

// In "Fish &amp; chips" the reference fills characters 6 to 10, so limits of 8 and 9 both fall
// back to "Fish " and 10 keeps it whole. The names become part of the test names, where gtest
// takes no spaces.
INSTANTIATE_TEST_SUITE_P(
    Disclaimer, CutDisclaimerTextTest,
    ::testing::Values(
        CutCase{"ShortTextStaysWhole", u"<b>ok</b>", 9, true, u"<b>ok</b>"},
        CutCase{"PlainCutsAnywhere", u"a<b>cd", 3, false, u"a<b"},
        CutCase{"SurrogatePairStaysWhole", u"ab\U0001F600c", 3, false, u"ab"},
        CutCase{"InsideATag", u"Logo <img src=\"data:image/png;base64,AAAA\"> end", 20, true, u"Logo "},
        CutCase{"QuotedGreaterThanInATag", u"x<a title=\"1>2\" href=\"h\">y</a>", 18, true, u"x"},
        CutCase{"AfterAClosedTag", u"<b>bold</b> text", 13, true, u"<b>bold</b> t"},
        CutCase{"InsideAComment", u"a<!-- note > here -->b", 12, true, u"a"},
        CutCase{"InsideAReference", u"Fish &amp; chips", 8, true, u"Fish "},
        CutCase{"BeforeAReferencesSemicolon", u"Fish &amp; chips", 9, true, u"Fish "},
        CutCase{"AfterAWholeReference", u"Fish &amp; chips", 10, true, u"Fish &amp;"},
        CutCase{"LessThanInText", u"1 < 2 and more", 5, true, u"1 < 2"},
        CutCase{"LoneAmpersand", u"R & D dept", 3, true, u"R &"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drelm::common
