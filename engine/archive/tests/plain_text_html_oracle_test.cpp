// Plain text as HTML, read back by Python's html.parser: the text inside the document is the
// text given, character for character, with one BR per line end and no markup of its own.
#include "engine/archive/plain_text_html.h"

#include <gtest/gtest.h>

#include <sstream>

#include "archive_fixture.h"
#include "platform/text/utf.h"
#include "python_run.h"

namespace drelm::engine::archive {
namespace {

using testing::FromHex;
using platform::text::Utf16ToUtf8;

class PlainTextHtmlTest : public testing::ArchiveTest {};

TEST_F(PlainTextHtmlTest, PythonReadsTheTextBack) {
  struct Case {
    const char* name;
    std::u16string text;
    int breaks;
  };
  const Case cases[] = {
      {"empty", u"", 0},
      {"one line", u"Hello", 0},
      {"CR LF lines", u"one\r\ntwo\r\nthree", 2},
      {"lone LF lines", u"one\ntwo\n", 2},
      {"lone CR lines", u"one\rtwo\r", 2},
      {"mixed and blank lines", u"a\r\n\r\nb\n\nc\r\rd\n\re", 8},
      {"markup stays text", u"<script>alert(1)</script> <b>bold</b> <!-- x --> </FONT></BODY>", 0},
      {"references stay text", u"&amp; &lt; &#65; & AT&T \"quoted\" 'single'", 0},
      {"non-ASCII", u"caf\u00e9 \u65e5\u672c \U0001F600\r\nline", 1},
  };
  std::vector<std::string> files;
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::u16string buffer(CreateHTMLFromPlainText(cases[i].text).size() + 1, u'#');
    ASSERT_EQ(CreateHTMLFromPlainText(buffer.data(), static_cast<uint32_t>(buffer.size()),
                                      cases[i].text.c_str()),
              0)
        << cases[i].name;
    files.push_back((root_ / ("case" + std::to_string(i) + ".html")).string());
    WriteFile(files.back(), Utf16ToUtf8(buffer.c_str()));
  }
  std::string args = engine::testing::Quoted(std::string(DRELM_TEST_DIR) + "/html_text.py");
  for (const std::string& file : files) args += " " + engine::testing::Quoted(file);
  int exit = -1;
  std::istringstream lines(engine::testing::RunPython(args, &exit));
  ASSERT_EQ(exit, 0);
  for (const Case& c : cases) {
    std::string text, breaks, tags;
    ASSERT_TRUE(std::getline(lines, text) && std::getline(lines, breaks) && std::getline(lines, tags))
        << c.name;
    // The head ends its FONT line with CR LF before the text begins.
    EXPECT_EQ(FromHex(text.substr(5)), "\r\n" + Utf16ToUtf8(c.text)) << c.name;
    EXPECT_EQ(breaks, "breaks\t" + std::to_string(c.breaks)) << c.name;
    std::string expected_tags = "tags\thtml,head,title,meta,body,p,font";
    for (int i = 0; i < c.breaks; ++i) expected_tags += ",br";
    EXPECT_EQ(tags, expected_tags) << c.name;
  }
}

}  // namespace
}  // namespace drelm::engine::archive
