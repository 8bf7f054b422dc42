// The rich-text form read back by unrtf: every character of the disclaimer survives.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/testing/python_oracle.h"
#include "engine/config/disclaimer_forms.h"
#include "platform/text/utf.h"

namespace drelm::engine::config {
namespace {

// The text unrtf's HTML output carries, decoded by Python's html module, line breaks as "\n".
constexpr char kDecodeScript[] = R"(import html, re, subprocess, sys
out = subprocess.run(['unrtf', '--html', sys.argv[1]], capture_output=True, check=True).stdout
body = out.decode('utf-8', 'replace')
body = body[body.index('<body>') + 6:body.rindex('</body>')]
body = re.sub(r'<br>\n?', '\n', body)
# unrtf writes the halves of a surrogate pair as two references; join them.
def pair(m):
    return chr(0x10000 + (int(m[1]) - 0xD800) * 0x400 + int(m[2]) - 0xDC00)
body = re.sub(r'&#(5[5-6]\d{3});&#(5[6-7]\d{3});', pair, body)
sys.stdout.write(html.unescape(body).rstrip('\n'))
)";

// unrtf drops the text that follows a \uN? fallback up to the next blank or control word, so
// the sample puts a blank after each such character.
TEST(RtfDisclaimerOracle, UnrtfReadsBackTheText) {
  const std::u16string text =
      u"Caf\u00e9 \u20ac 10 \U0001F600 {braces} back\\slash\r\nZeile \u00fc \u4e2d\u6587 \u9a6c "
      u"\uac00\nend";
  const std::string rtf =
      "{\\rtf1\\ansi\\uc1 " + platform::text::Utf16ToUtf8(CreateRtfDisclaimer(text)) + "}";
  const auto result = common::testing::RunPython(kDecodeScript, rtf);
  ASSERT_EQ(result.status, 0) << result.output;
  std::u16string expected;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' || i + 1 >= text.size() || text[i + 1] != u'\n') expected += text[i];
  }
  EXPECT_EQ(result.output, platform::text::Utf16ToUtf8(expected));
}

}  // namespace
}  // namespace drelm::engine::config
