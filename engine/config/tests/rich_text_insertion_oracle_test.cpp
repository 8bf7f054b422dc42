// Disclaimers in rich-text bodies, end to end through CreateAndAddDisclaimer with the settings
// callouts, read back by unrtf (an RTF reader we did not write): the top text is the first
// visible text, the bottom text the last, the signature goes before the quoted message, every
// other byte of the body stays as it was, and a second pass adds nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/config/disclaimer_forms.h"
#include "engine/config/settings_callouts.h"
#include "engine/insert/body_insertion.h"
#include "engine/insert/reply_separator.h"
#include "engine/richtext/rich_text_placement.h"
#include "engine/rtf/tests/tnef_corpus.h"
#include "engine/util/tests/recording_sink.h"

namespace drelm::engine::config {
namespace {

namespace fs = std::filesystem;
using insert::DisclaimerBodyType;

constexpr char16_t kTop[] = u"TOPNOTICE internal use only\r\n";
constexpr char16_t kSignature[] = u"SIGNOTICE Example Ltd";
constexpr char16_t kBottom[] = u"BOTTOMNOTICE think before printing";

// FirstRecord - the settings callouts, with record 0 chosen for every message.
class FirstRecord : public SettingsCallouts {
 public:
  using SettingsCallouts::SettingsCallouts;
  int32_t SelectDisclaimer(const insert::MailDetails&, DisclaimerBodyType) override { return 0; }
};

// UnrtfLines - the non-blank lines of unrtf's text rendering, without its "###" header.
std::vector<std::string> UnrtfLines(const std::string& rtf) {
  char name[] = "/tmp/drelm-richtext-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return {};
  close(fd);
  std::ofstream(name, std::ios::binary) << rtf;
  const std::string command = std::string("unrtf --nopict --text '") + name + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int rc = pclose(pipe);
    if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0) out.clear();
  }
  fs::remove(name);
  std::vector<std::string> lines;
  size_t start = 0;
  bool header = true;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (header) {
      header = line.rfind("###", 0) == 0 || line.empty() || line.find_first_not_of('-') == std::string::npos;
      if (header) continue;
    }
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Settings - one plain-text record (made into rich text by the callouts) placed as given.
SettingsPtr Settings(uint32_t positioning, std::u16string_view bottom = kBottom) {
  auto s = std::make_shared<EngineSettings>();
  s->insert.replySeparators = insert::ParseReplySeparators(insert::kDefaultReplySeparators);
  insert::DisclaimerRecord record;
  record.top = kTop;
  record.signature = kSignature;
  record.bottom = std::u16string(bottom);
  record.positioning = positioning;
  s->disclaimers.plainText.push_back(record);
  return s;
}

class RichTextInsertion : public ::testing::Test {
 protected:
  // Add - one pass over an RTF body given as bytes; the bytes after it.
  std::string Add(const std::string& rtf, uint32_t positioning, insert::HResult* result = nullptr,
                  std::u16string_view bottom = kBottom) {
    const SettingsPtr s = Settings(positioning, bottom);
    FirstRecord callouts(s, sink_);
    const insert::InsertContext context{s->insert, s->disclaimers, callouts, sink_};
    std::u16string body = richtext::RtfBytesToText(rtf);
    const insert::AddOutcome outcome =
        insert::CreateAndAddDisclaimer(body, {}, DisclaimerBodyType::kRichText, context);
    if (result != nullptr) *result = outcome.result;
    return richtext::RtfTextToBytes(body).value_or("not bytes");
  }

  static std::string Group(const char16_t* text) {
    return richtext::RtfTextToBytes(CreateRtfDisclaimer(text)).value();
  }

  testing::RecordingSink sink_;
};

// The shared corpus bodies: top and bottom go in, every other byte comes back unchanged.
TEST_F(RichTextInsertion, CorpusBodiesGetTheDisclaimerAndKeepEveryOtherByte) {
  const fs::path dir = rtf::TnefCorpusDir();
  ASSERT_FALSE(dir.empty()) << "DRELM_SHARED_DIR/corpus/tnef is missing";
  size_t bodies = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find("-body.rtf.baseline") == std::string::npos) continue;
    ++bodies;
    const std::string original = rtf::ReadFile(entry.path());
    insert::HResult result = insert::kEFail;
    const std::string disclaimed = Add(original, 3, &result);
    ASSERT_EQ(result, insert::kDisclaimerAdded) << name << ::testing::PrintToString(sink_.lines);

    std::string rest = disclaimed;
    const size_t top = rest.find(Group(kTop));
    ASSERT_NE(top, std::string::npos) << name;
    rest.erase(top, Group(kTop).size());
    const size_t bottom = rest.rfind(Group(kBottom));
    ASSERT_NE(bottom, std::string::npos) << name;
    rest.erase(bottom, Group(kBottom).size());
    const bool endsInLineBreak = !original.empty() && (original.back() == '\n' || original.back() == '\r');
    EXPECT_EQ(rest, endsInLineBreak ? original : original + "\r\n") << name;

    const std::vector<std::string> lines = UnrtfLines(disclaimed);
    ASSERT_GE(lines.size(), 2u) << name;
    EXPECT_EQ(lines.front(), "TOPNOTICE internal use only") << name;
    EXPECT_EQ(lines.back(), "BOTTOMNOTICE think before printing") << name;
  }
  EXPECT_GE(bodies, 3u);
}

TEST_F(RichTextInsertion, SignatureGoesBeforeTheQuotedMessage) {
  const std::string reply =
      "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}\\pard\\f0 Thanks, see below.\\par\r\n"
      "\\par\r\n{\\b -----Original Message-----}\\par\r\nFrom: someone\\par\r\n}";
  const std::vector<std::string> lines = UnrtfLines(Add(reply, 6));
  const std::vector<std::string> expected = {
      "TOPNOTICE internal use only", "Thanks, see below.", "SIGNOTICE Example Ltd",
      "-----Original Message-----", "From: someone", "BOTTOMNOTICE think before printing"};
  EXPECT_EQ(lines, expected);
}

// Without a reply separator the signature and then the bottom text close the message; the
// bottom text is not lost.
TEST_F(RichTextInsertion, WithoutAReplyBothSignatureAndBottomClose) {
  const std::string note = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard Just a note.\\par\r\n}";
  const std::vector<std::string> expected = {"Just a note.", "SIGNOTICE Example Ltd",
                                             "BOTTOMNOTICE think before printing"};
  EXPECT_EQ(UnrtfLines(Add(note, 5)), expected);
}

// Later passes find their own groups, take them out whole and put them in again: the body is
// the first pass's, byte for byte (the line break the first pass ended it with is not doubled).
TEST_F(RichTextInsertion, LaterPassesGiveTheFirstPassesBytes) {
  const fs::path dir = rtf::TnefCorpusDir();
  ASSERT_FALSE(dir.empty()) << "DRELM_SHARED_DIR/corpus/tnef is missing";
  const std::string original = rtf::ReadFile(dir / "rtf-body.rtf.baseline");
  ASSERT_FALSE(original.empty());
  // The second bottom text is found again through its \u control words.
  const std::u16string_view bottoms[] = {kBottom, u"Vertraulich \u2013 f\u00fcr den Empf\u00e4nger \u4e2d\u6587"};
  for (const std::u16string_view bottom : bottoms) {
    for (const uint32_t positioning : {3u, 6u}) {
      const std::string once = Add(original, positioning, nullptr, bottom);
      std::string again = once;
      for (int pass = 2; pass <= 3; ++pass) {
        insert::HResult result = insert::kEFail;
        again = Add(again, positioning, &result, bottom);
        EXPECT_EQ(result, insert::kDisclaimerAdded);
        EXPECT_EQ(again, once) << "positioning " << positioning << ", pass " << pass;
      }
    }
  }
}

TEST_F(RichTextInsertion, MalformedBodyFailsAndStaysAsItWas) {
  std::u16string body = u"{\\rtf1\\ansi Hello\\par";
  const std::u16string before = body;
  const SettingsPtr s = Settings(6);
  FirstRecord callouts(s, sink_);
  const insert::InsertContext context{s->insert, s->disclaimers, callouts, sink_};
  const insert::AddOutcome outcome =
      insert::CreateAndAddDisclaimer(body, {}, DisclaimerBodyType::kRichText, context);
  EXPECT_EQ(outcome.result, insert::kEFail);
  EXPECT_EQ(body, before);
}

}  // namespace
}  // namespace drelm::engine::config
