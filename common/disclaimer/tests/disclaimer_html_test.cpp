// HTML disclaimers: the plain-text form's wrapping and entity rules, and the removal of the
// document wrapper.
#include <gtest/gtest.h>

#include <string>

#include "common/disclaimer/disclaimer_text.h"

namespace drelm::common {
namespace {

// Pins the exact output of HtmlToPlainText and StripHtmlDocumentTags. Both tables are rows of
// Case, run through one call each, with the name printed when a row fails. The plain-text rows
// show that output from a non-empty text ends in CR LF even where the source has no final break,
// while an empty text stays empty. Wrapping and the form that fills a caller's buffer have tests
// of their own, because their expected values depend on lengths.
struct Case {
  const char* name;
  std::u16string in;
  std::u16string out;
};

TEST(HtmlToPlainTextTest, Table) {
  const Case cases[] = {
      {"paragraphs and breaks", u"<p>One</p><p>Two<br>Three</p>",
       u"\r\nOne\r\n\r\nTwo\r\nThree\r\n"},
      {"source line breaks are spaces", u"Hello\r\nworld,\n  again", u"Hello world, again\r\n"},
      {"entities", u"&nbsp;A&amp;B &lt;x&gt; &eacute;&#233;&#xE9; &euro;&#128; &NotEqualTilde;",
       u" A&B <x> \u00e9\u00e9\u00e9 \u20ac\u20ac \u2242\u0338\r\n"},
      {"entities at the ends of the table and the longest name",
       u"&AElig;&zwnj;&CounterClockwiseContourIntegral;", u"\u00c6\u200c\u2233\r\n"},
      {"ampersands that start no reference stay", u"AT&T; R&D &bogus; &#; &",
       u"AT&T; R&D &bogus; &#; &\r\n"},
      {"invalid code points", u"&#0;&#xD800;&#x110000;&#99999999999;",
       u"\ufffd\ufffd\ufffd\ufffd\r\n"},
      {"astral code point", u"&#x1F600;", u"\U0001F600\r\n"},
      {"hidden elements dropped", u"<style>p{}</style>A<script>x<y</script>B<!-- c -->C",
       u"ABC\r\n"},
      {"hidden element without its end keeps the text", u"<script>Text after", u"Text after\r\n"},
      {"head without end ends at body", u"<head><title>T</title><body>Hi", u"Hi\r\n"},
      {"a lone angle bracket is text", u"1 < 2 and 3 > 2", u"1 < 2 and 3 > 2\r\n"},
      {"quoted > inside a tag", u"<a title=\"a>b\" href=x>link</a>", u"link\r\n"},
      {"pre keeps white space", u"<pre>a  b\r\n c</pre>d", u"a  b\r\n c\r\nd\r\n"},
      {"nested list numbering", u"<ol><li>a<ul><li>b</ul><li>c</ol>", u"1. a\r\n* b\r\n2. c\r\n"},
      {"rule", u"x<hr>y", u"x\r\n" + std::u16string(78, u'-') + u"\r\ny\r\n"},
      {"empty", u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlToPlainText(c.in), c.out) << c.name;
}

TEST(HtmlToPlainTextTest, WrapsAtTheLastSpaceBefore79Columns) {
  // Twenty times "word " makes exactly 100 characters, the last of them a space, which the
  // expected second line no longer has.
  std::u16string para;
  while (para.size() < 100) para += u"word ";
  para.resize(100);
  const std::u16string text = HtmlToPlainText(u"<p>" + para + u"</p>");
  // The search starts at 2 because the paragraph opens with a CR LF of its own, which would
  // otherwise be found first.
  const size_t first_end = text.find(u"\r\n", 2);
  EXPECT_LE(first_end - 2, 79u);
  // Sixteen words take 16 * 4 letters and 15 spaces, 79 in all, so the limit itself is still
  // allowed. The four words left over form the second line.
  EXPECT_EQ(text.substr(2, first_end - 2), para.substr(0, 79));  // 16 words fill 79 columns
  EXPECT_EQ(text.substr(first_end + 2), u"word word word word\r\n");
  // A word longer than a line is never cut.
  const std::u16string address(120, u'x');
  // The only space is the one after "a", so the break goes there and the 120 characters stay on
  // one line.
  EXPECT_EQ(HtmlToPlainText(u"a " + address), u"a\r\n" + address + u"\r\n");
}

TEST(HtmlToPlainTextTest, BoundedFormAppendsAndReportsTruncation) {
  char16_t buffer[16] = u"Hi ";
  // The last argument asks for appending, so the output follows "Hi " in the buffer.
  EXPECT_TRUE(HtmlToPlainText(buffer, 16, u"<b>there</b>", true));
  EXPECT_EQ(std::u16string(buffer), u"Hi there\r\n");
  // Eight units hold seven characters and the ending zero. "a long " is exactly seven, so the cut
  // text is left in the buffer and the result is false.
  EXPECT_FALSE(HtmlToPlainText(buffer, 8, u"a long paragraph", false));
  EXPECT_EQ(std::u16string(buffer), u"a long ");
  EXPECT_FALSE(HtmlToPlainText(buffer, 8, nullptr, false));
}

TEST(StripHtmlDocumentTagsTest, Table) {
  const Case cases[] = {
      {"whole document",
       u"<!DOCTYPE html>\r\n<HTML lang=en>\r\n<head><title>x</title></HEAD>\r\n<body "
       u"style=\"a\">\r\n<p>Text</p>\r\n</body></html>",
       u"<p>Text</p>\r\n"},
      {"head without its end, body follows", u"<html><head><meta x><body>Keep</body></html>",
       u"Keep"},
      {"head without its end or body", u"<head>Keep this</p>", u"Keep this</p>"},
      {"similar names are not the wrapper", u"<header>H</header><bodyx>",
       u"<header>H</header><bodyx>"},
      {"only one line break goes", u"<body>\r\n\r\nText", u"\r\nText"},
      {"fragment unchanged", u"<b>Bold</b> text", u"<b>Bold</b> text"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripHtmlDocumentTags(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace drelm::common
