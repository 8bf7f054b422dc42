// text/enriched to HTML: commands, parameters, line breaks and escaping.
#include <gtest/gtest.h>

#include <string>

#include "common/disclaimer/disclaimer_text.h"

namespace drelm::common {
namespace {

// Checks EnrichedTextToHtml in both of its forms: the table compares the returned string with
// exact HTML, and the second test uses the form that writes into a caller's buffer. The rows pin
// that commands match in either case, that one line break becomes a space while three become two
// "<br>", and that parameter text is escaped before it enters the single-quoted attribute.
TEST(EnrichedTextToHtmlTest, Table) {
  const struct {
    const char* name;
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {"bold word", u"a <bold>word</bold> b", u"a <b>word</b> b"},
      {"case of commands", u"<Italic>x</ITALIC><underline>y</underline><fixed>z</fixed>",
       u"<i>x</i><u>y</u><tt>z</tt>"},
      {"literal less-than and escapes", u"a <<b> & c", u"a &lt;b&gt; &amp; c"},
      {"single line break is a space", u"one\r\ntwo", u"one two"},
      {"runs of line breaks", u"one\r\n\r\n\r\ntwo", u"one<br><br>two"},
      {"bare line feeds count too", u"one\n\ntwo", u"one<br>two"},
      {"nofill keeps line breaks", u"<nofill>a\r\nb</nofill>", u"<pre>a\r\nb</pre>"},
      {"font family", u"<fontfamily><param>Arial</param>x</fontfamily>",
       u"<font face='Arial'>x</font>"},
      {"color", u"<color><param>red</param>x</color>", u"<font color='red'>x</font>"},
      {"parameter cannot leave its attribute",
       u"<color><param>red' onmouseover='x\"</param>y</color>",
       u"<font color='red&#39; onmouseover=&#39;x&quot;'>y</font>"},
      {"command inside a parameter is text", u"<fontfamily><param>A<b>B</param></fontfamily>",
       u"<font face='A&lt;b&gt;B'></font>"},
      {"parameter of an unknown command dropped",
       u"<paraindent><param>left</param>x</paraindent>", u"<?paraindent>x<?/paraindent>"},
      {"sizes", u"<bigger><bigger>x</bigger></bigger><smaller>y</smaller>",
       u"<font size='+1'><font size='+2'>x</font></font><font size='-1'>y</font>"},
      {"unknown command name is sanitised", u"<x\"y=z>t", u"<?xyz>t"},
      {"unclosed command is text", u"a <bold b", u"a &lt;bold b"},
      {"excerpt and center", u"<excerpt><center>q</center></excerpt>",
       u"<blockquote><center>q</center></blockquote>"},
  };
  // A failed row is reported under its name and the loop goes on, so one run shows each row that
  // broke.
  for (const auto& c : cases) EXPECT_EQ(EnrichedTextToHtml(c.in), c.out) << c.name;
}

TEST(EnrichedTextToHtmlTest, BoundedFormRefusesFullOutputAndNull) {
  char16_t buffer[8] = u"1234567";
  // Seven characters and the ending zero fill all 8 units, so appending even one character must
  // fail and leave the old text whole.
  EXPECT_FALSE(EnrichedTextToHtml(buffer, 8, u"x", true));
  EXPECT_EQ(std::u16string(buffer), u"1234567");
  EXPECT_FALSE(EnrichedTextToHtml(buffer, 8, nullptr, false));
  EXPECT_FALSE(EnrichedTextToHtml(nullptr, 8, u"x", false));
  // With the last argument false the old text is replaced, not extended. The command is never
  // closed, and no end tag is made up for it.
  EXPECT_TRUE(EnrichedTextToHtml(buffer, 8, u"<bold>", false));
  EXPECT_EQ(std::u16string(buffer), u"<b>");
}

}  // namespace
}  // namespace drelm::common
