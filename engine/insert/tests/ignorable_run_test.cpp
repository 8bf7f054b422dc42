// What the untagged disclaimer search may skip, and that its runs stay bounded.
#include "engine/insert/ignorable_run.h"

#include <gtest/gtest.h>

#include <string>

namespace drelm::engine::insert {
namespace {

constexpr auto kPlain = DisclaimerBodyType::kPlainText;
constexpr auto kHtml = DisclaimerBodyType::kHtml;
constexpr auto kRich = DisclaimerBodyType::kRichText;

TEST(MeasureIgnorableRun, Table) {
  struct Case {
    const char* name;
    std::u16string_view text;
    DisclaimerBodyType type;
    uint32_t flags;
    int expected;
  };
  const Case cases[] = {
      {"letter is significant", u"abc", kPlain, 0, -1},
      {"nothing left", u"", kPlain, 0, 0},
      {"blank", u" x", kPlain, 0, 0},
      {"line feed", u"\nx", kHtml, 0, 0},
      {"quote", u"'x", kPlain, 0, 0},
      {"greater than in plain text", u">x", kPlain, 0, 0},
      {"greater than in HTML is significant", u">x", kHtml, 0, -1},
      {"br in any case", u"<BR>x", kHtml, 0, 3},
      {"nbsp", u"&nbsp;x", kHtml, 0, 5},
      {"ampersand alone in plain text", u"&x", kPlain, 0, 0},
      {"named entity in HTML", u"&amp;x", kHtml, 0, 4},
      {"numeric entity", u"&#169;", kHtml, 0, 5},
      {"hex entity", u"&#xA9;", kHtml, 0, 5},
      {"ampersand without semicolon is text", u"& more text; here", kHtml, 0, -1},
      {"ampersand before a far semicolon is text", u"&abc def;", kHtml, 0, -1},
      {"dash without the flag", u"-x", kPlain, 0, -1},
      {"dash with the flag", u"-x", kPlain, kIgnoreDashes, 0},
      {"underscore with the flag", u"_x", kPlain, kIgnoreUnderscores, 0},
      {"tag with the flag", u"<b class=x>y", kHtml, kIgnoreHtmlElements, 10},
      {"closing tag with the flag", u"</span>y", kHtml, kIgnoreHtmlElements, 6},
      {"tag without the flag", u"<b>y", kHtml, 0, -1},
      {"tag in plain text stays", u"<b>y", kPlain, kIgnoreHtmlElements, -1},
      {"less-than in text is not a tag", u"< 5 and x > 3", kHtml, kIgnoreHtmlElements, -1},
      {"unclosed tag before another", u"<a <b>", kHtml, kIgnoreHtmlElements, -1},
      {"rich text line", u"\\line x", kRich, 0, 4},
      {"rich text paragraph", u"{\\pard\\plain x", kRich, 0, 11},
      {"rich text par close", u"\\par }x", kRich, 0, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MeasureIgnorableRun(c.text, c.type, c.flags), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace drelm::engine::insert
