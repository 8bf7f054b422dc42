// The RTF reader against unrtf: every word of the visible lines that the reader delivers from
// real message bodies must be text that unrtf, an independent RTF reader, shows for the same
// body. (Words, not whole lines: for a hyperlink field unrtf shows the link target where the
// reader shows the field's visible result, "tel:208225" against "208225".)
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/wait.h>

#include "engine/rtf/rtf_reader.h"
#include "engine/rtf/tests/tnef_corpus.h"
#include "platform/text/utf.h"

namespace drelm::engine::rtf {
namespace {

namespace fs = std::filesystem;

// UnrtfText - unrtf's plain-text rendering of a file (UTF-8), or empty when it failed.
std::string UnrtfText(const fs::path& file) {
  const std::string command = "unrtf --nopict --text '" + file.string() + "' 2>/dev/null";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int rc = pclose(pipe);
  return WIFEXITED(rc) && WEXITSTATUS(rc) == 0 ? out : std::string();
}

// Collapse - runs of white space as one space, so that both readers' spacing compares.
std::string Collapse(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\xa0';
    if (space) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Words - the runs of letters and digits (any byte of a UTF-8 sequence counts as a letter).
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || u >= 0x80) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

TEST(RtfReaderOracleTest, LinesOfRealBodiesAreTextUnrtfShows) {
  const fs::path corpus = TnefCorpusDir();
  ASSERT_FALSE(corpus.empty()) << "no corpus/tnef under DRELM_SHARED_DIR";
  for (const char* name : {"rtf-body", "triples-body", "multi-value-attribute-body"}) {
    SCOPED_TRACE(name);
    const fs::path file = corpus / (std::string(name) + ".rtf.baseline");
    const std::string rtf = ReadFile(file);
    const std::string shown = Collapse(UnrtfText(file));
    ASSERT_FALSE(shown.empty()) << "unrtf failed on " << file;

    RtfReaderState state;
    RtfReaderInit(state);
    int lines = 0;
    for (RtfResult r = RtfScanBuffer(rtf, state); r == RtfResult::kOk; r = RtfScanNext(state)) {
      const std::string line = Collapse(platform::text::Utf16ToUtf8(state.lineTextWide));
      if (line.empty()) continue;
      for (const std::string& word : Words(line))
        EXPECT_NE(shown.find(word), std::string::npos) << "\"" << word << "\" of \"" << line << "\"";
      ++lines;
    }
    RtfReaderFree(state);
    EXPECT_GT(lines, 0);
  }
}

}  // namespace
}  // namespace drelm::engine::rtf
