// RTF reader: the first visible character, the lines of a body with their starting points,
// Unicode characters and their fallbacks, and the results of validation.
#include "engine/rtf/rtf_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/rtf/rtf_keywords.h"
#include "platform/text/utf.h"

namespace drelm::engine::rtf {
namespace {

using platform::text::Utf16ToUtf8;
using platform::text::Utf8ToUtf16;

constexpr const char* kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1 Courier New;}}"
    "{\\colortbl ;\\red0\\green0\\blue255;}\r\n";

// FirstText - the mode-1 result and position for narrow input.
std::pair<RtfResult, size_t> FirstText(std::string_view rtf) {
  RtfReaderState state;
  RtfReaderInit(state);
  state.mode = RtfReaderMode::kFirstText;
  const RtfResult result = RtfValidate(rtf, state);
  const size_t position = state.reportedPosition;
  RtfReaderFree(state);
  return {result, position};
}

struct Line {
  std::string text;  // UTF-8 of the UTF-16 copy
  size_t start;
  bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Line& line) {
  return os << '"' << line.text << "\"@" << line.start;
}

// Lines - every line that mode 3 delivers, and the result that ended the scan.
template <class Text>
std::pair<std::vector<Line>, RtfResult> Lines(const Text& rtf) {
  RtfReaderState state;
  RtfReaderInit(state);
  std::vector<Line> lines;
  RtfResult result = RtfScanBuffer(rtf, state);
  while (result == RtfResult::kOk) {
    lines.push_back({Utf16ToUtf8(state.lineTextWide), state.reportedPosition});
    result = RtfScanNext(state);
  }
  RtfReaderFree(state);
  return {lines, result};
}

TEST(RtfReaderTest, KeywordTableHasItsRows) {
  EXPECT_EQ(RtfKeywordTable().size(), 79u);  // the classic 78 rows and "uc"
  EXPECT_EQ(FindRtfKeyword(""), nullptr);
  EXPECT_EQ(FindRtfKeyword("PAR"), nullptr);
  ASSERT_NE(FindRtfKeyword("paperw"), nullptr);
  EXPECT_EQ(FindRtfKeyword("paperw")->value, 12240);
}

TEST(RtfReaderTest, FirstVisibleCharacter) {
  const std::string header = kHeader;
  struct Case {
    const char* name;
    std::string rtf;
    std::string before;  // the text that must precede the reported position
  } cases[] = {
      {"after the font table", header + "\\pard\\f0\\fs20 Hello\\par }", header + "\\pard\\f0\\fs20 "},
      {"starred unknown group skipped", "{\\rtf1{\\*\\generator Riched20;}\\uc1 Hi}",
       "{\\rtf1{\\*\\generator Riched20;}\\uc1 "},
      {"starred known destination", "{\\rtf1{\\*\\fonttbl{\\f0 A;}}X}", "{\\rtf1{\\*\\fonttbl{\\f0 A;}}"},
      {"picture skipped", "{\\rtf1{\\pict\\pngblip 89504e47}Z}", "{\\rtf1{\\pict\\pngblip 89504e47}"},
      {"unknown keyword ignored", "{\\rtf1\\viewkind4 Y}", "{\\rtf1\\viewkind4 "},
      {"leading empty lines", "{\\rtf1\\par\\par\r\nW}", "{\\rtf1\\par\\par\r\n"},
      // The top disclaimer must not split a word that starts with an escaped letter.
      {"hex escape", "{\\rtf1 \\'c9t\\'e9}", "{\\rtf1 "},
      {"unicode character", "{\\rtf1\\uc1 \\u1055?x}", "{\\rtf1\\uc1 "},
      {"escaped brace", "{\\rtf1 \\{a}", "{\\rtf1 "},
      {"binary bytes skipped", "{\\rtf1\\bin3 abcQ}", "{\\rtf1\\bin3 abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [result, position] = FirstText(c.rtf);
    EXPECT_EQ(result, RtfResult::kOk);
    EXPECT_EQ(position, c.before.size());
  }
  EXPECT_EQ(FirstText(header + "}").first, RtfResult::kEndOfInput);
}

TEST(RtfReaderTest, LinesWithTheirStarts) {
  const std::string header = kHeader;
  const std::string body = header +
                           "\\pard Hello \\b world\\b0\\par\r\n"
                           "\\par\r\n"
                           "-----Original Message-----\\line\r\n"
                           "{\\*\\htmltag84 <a>}caf\\'e9\\tab \\ldblquote x\\rdblquote\\par\r\n"
                           "not ended}";
  const auto [lines, result] = Lines(body);
  const size_t first = body.find("Hello");
  const size_t third = body.find("-----");
  const size_t fourth = body.find("caf");
  const std::vector<Line> expected = {
      {"Hello world", first},
      {"", body.find("\\par\r\n\\par") + 6},
      {"-----Original Message-----", third},
      {"caf\xc3\xa9\t\"x\"", fourth},
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(result, RtfResult::kEndOfInput);  // the unterminated last line is not delivered
}

TEST(RtfReaderTest, Utf16InputGivesTheSameLines) {
  const std::string narrow = std::string(kHeader) + "Gr\\'fc\\'dfe \\u8364? Euro\\par x\\par }";
  const auto [wideLines, wideResult] = Lines(Utf8ToUtf16(narrow));
  const auto [narrowLines, narrowResult] = Lines(narrow);
  EXPECT_EQ(wideLines, narrowLines);
  EXPECT_EQ(wideResult, narrowResult);
  ASSERT_EQ(narrowLines.size(), 2u);
  EXPECT_EQ(narrowLines[0].text, "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac Euro");
  // A character beyond windows-1252 in UTF-16 input stays itself in the UTF-16 copy.
  const auto [greek, greekResult] = Lines(std::u16string(u"{\\rtf1 \u03a9mega\\par }"));
  ASSERT_EQ(greek.size(), 1u);
  EXPECT_EQ(greek[0].text, "\xce\xa9mega");
}

TEST(RtfReaderTest, UnicodeFallbacks) {
  struct Case {
    const char* name;
    std::string rtf;
    std::string text;
  } cases[] = {
      {"default one fallback", "{\\rtf1 a\\u8212?b\\par}", "a\xe2\x80\x94" "b"},
      {"negative value", "{\\rtf1 \\u-3913?\\par}", "\xef\x82\xb7"},
      {"two hex fallbacks", "{\\rtf1\\uc2 \\u8364\\'80\\'80z\\par}", "\xe2\x82\xacz"},
      {"control word fallback", "{\\rtf1\\uc1 \\u8364\\emdash z\\par}", "\xe2\x82\xacz"},
      {"no fallback", "{\\rtf1\\uc0 \\u8364 z\\par}", "\xe2\x82\xacz"},
      {"brace ends fallback", "{\\rtf1\\uc3 \\u8364{}zz\\par}", "\xe2\x82\xaczz"},
      {"uc is scoped to its group", "{\\rtf1 {\\uc0 \\u65 }\\u66 ?\\par}", "AB"},
      {"underline without parameter", "{\\rtf1 \\u under\\par}", "under"},
      {"surrogate pair", "{\\rtf1 \\u-10179?\\u-8704?\\par}", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [lines, result] = Lines(c.rtf);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, c.text);
  }
}

TEST(RtfReaderTest, LineTextIsCappedButTheLineGoesOn) {
  const std::string rtf = "{\\rtf1 " + std::string(300, 'x') + "\\par y\\par}";
  const auto [lines, result] = Lines(rtf);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, std::string(kRtfLineCapacity, 'x'));
  EXPECT_EQ(lines[1].text, "y");
}

TEST(RtfReaderTest, ValidationResults) {
  const std::string deep(kRtfMaxDepth, '{');
  const std::string deepClose(kRtfMaxDepth, '}');
  struct Case {
    const char* name;
    std::string rtf;
    RtfResult result;
  } cases[] = {
      {"well formed", std::string(kHeader) + "\\pard a\\par }", RtfResult::kOk},
      {"one brace open", "{\\rtf1 {\\b x\\par}", RtfResult::kUnmatchedBrace},
      {"one brace too many", "{\\rtf1 x}}", RtfResult::kStackUnderflow},
      {"bad hex digit", "{\\rtf1 \\'4g}", RtfResult::kInvalidHex},
      {"upper-case hex", "{\\rtf1 \\'4F}", RtfResult::kOk},
      {"ends inside a keyword", "{\\rtf1 \\par", RtfResult::kEndInKeyword},
      {"ends after a backslash", "{\\rtf1 \\", RtfResult::kEndInKeyword},
      {"NUL ends the input", std::string("{\\rtf1 x}\0}", 11), RtfResult::kOk},
      {"NUL inside bin bytes is data", std::string("{\\rtf1\\bin2 \0}}", 15), RtfResult::kOk},
      {"deepest nesting allowed", deep + deepClose, RtfResult::kOk},
      {"nesting too deep", deep + "{" + "}" + deepClose, RtfResult::kStackOverflow},
      {"keyword of 30 letters", "{\\" + std::string(30, 'k') + " x}", RtfResult::kOk},
      {"keyword too long", "{\\" + std::string(31, 'k') + " x}", RtfResult::kKeywordTooLong},
      {"parameter too long", "{\\li" + std::string(31, '1') + " x}", RtfResult::kKeywordTooLong},
      {"huge parameter clamps", "{\\li99999999999999999999 \\fi-99999999999 x}", RtfResult::kOk},
      {"backslash before a line end", "{\\rtf1 a\\\r\nb}", RtfResult::kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtfReaderState state;
    RtfReaderInit(state);
    EXPECT_EQ(RtfValidate(c.rtf, state), c.result);
    RtfReaderFree(state);
  }
}

TEST(RtfReaderTest, MillionsOfOpenGroupsAreRefusedQuickly) {
  const std::string hostile = std::string(4'000'000, '{');
  RtfReaderState state;
  RtfReaderInit(state);
  EXPECT_EQ(RtfValidate(hostile, state), RtfResult::kStackOverflow);
  EXPECT_EQ(state.stack.size(), kRtfMaxDepth);
  RtfReaderFree(state);
  EXPECT_TRUE(state.stack.empty());
}

TEST(RtfReaderTest, PropertiesFollowGroups) {
  RtfReaderState state;
  RtfReaderInit(state);
  ASSERT_EQ(RtfValidate(std::string_view("{\\rtf1\\paperw11906\\qc{\\b\\li720 x}\\landscape7 "), state),
            RtfResult::kUnmatchedBrace);
  EXPECT_EQ(state.document.paperWidth, 11906);
  EXPECT_EQ(state.paragraph.justification, 2);
  EXPECT_FALSE(state.character.bold);  // restored when the inner group closed
  EXPECT_EQ(state.paragraph.leftIndent, 0);
  EXPECT_TRUE(state.document.landscape);  // "landscape" always takes its default
  RtfReaderFree(state);
}

}  // namespace
}  // namespace drelm::engine::rtf
