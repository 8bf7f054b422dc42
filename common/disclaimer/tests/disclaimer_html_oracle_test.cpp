// HtmlToPlainText against w3m's text dump of real signature-style HTML: after white space is
// normalised, both must hold the same words on the same lines (blank lines aside). w3m lays
// out 1000 columns, so its lines are word-wrapped at 79 here the usual greedy way before the
// comparison, and a horizontal rule counts as a rule whatever it is drawn with.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/disclaimer/disclaimer_text.h"
#include "platform/text/utf.h"

namespace drelm::common {
namespace {

namespace text = platform::text;

std::string FixturePath(const std::string& name) {
  return std::string(DRELM_TEST_DIR) + "/fixtures/" + name;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// W3mDump - w3m's rendering of the file, or an empty text when w3m is not there.
std::string W3mDump(const std::string& path) {
  const std::string command =
      "w3m -dump -cols 1000 -T text/html -I UTF-8 -O UTF-8 '" + path + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// Wrapped - a line broken before each word that would take it past 79 characters (in code
// points); a word longer than a line stays whole.
std::vector<std::string> Wrapped(const std::string& line) {
  const auto width = [](const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  std::vector<std::string> out;
  std::istringstream words(line);
  std::string current;
  for (std::string word; words >> word;) {
    if (!current.empty() && width(current) + 1 + width(word) > 79) {
      out.push_back(current);
      current.clear();
    }
    current += (current.empty() ? "" : " ") + word;
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

// NormalisedLines - the non-blank lines with runs of white space made one space, list bullets
// written as "*" and rules as "<rule>", wrapped at 79 columns.
std::vector<std::string> NormalisedLines(std::string s) {
  for (size_t at; (at = s.find("\xE2\x80\xA2")) != std::string::npos;) s.replace(at, 3, "*");
  for (size_t at; (at = s.find("\xE2\x94\x81")) != std::string::npos;) s.replace(at, 3, "-");
  std::vector<std::string> lines;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) {
    std::string out;
    bool space = false;
    for (char c : line) {
      if (c == ' ' || c == '\t' || c == '\r') {
        space = true;
        continue;
      }
      if (space && !out.empty()) out += ' ';
      space = false;
      out += c;
    }
    if (out.empty()) continue;
    if (out.find_first_not_of('-') == std::string::npos) out = "<rule>";
    for (auto& part : Wrapped(out)) lines.push_back(part);
  }
  return lines;
}

class HtmlToPlainTextOracleTest : public ::testing::TestWithParam<const char*> {};

TEST_P(HtmlToPlainTextOracleTest, SameWordsAndLinesAsW3m) {
  const std::string path = FixturePath(GetParam());
  const std::string html = ReadFile(path);
  ASSERT_FALSE(html.empty()) << path;
  const std::string expected = W3mDump(path);
  ASSERT_FALSE(expected.empty()) << "w3m gave no output for " << path;
  const std::string ours = text::Utf16ToUtf8(HtmlToPlainText(text::Utf8ToUtf16(html)));
  EXPECT_EQ(NormalisedLines(ours), NormalisedLines(expected)) << ours;
}

INSTANTIATE_TEST_SUITE_P(Signatures, HtmlToPlainTextOracleTest,
                         ::testing::Values("signature_table.html", "signature_list.html",
                                           "signature_links.html"));

}  // namespace
}  // namespace drelm::common
