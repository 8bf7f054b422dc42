// TNEF messages rebuilt as plain MIME for the archive, taken apart by Python's email package:
// the RTF and HTML bodies equal an independent decoder's view of each sample (the shared
// "*-body.*.baseline" files), every attachment equals what the tnef tool extracts, and a stream
// that does not belong to the message or does not decode whole is not rebuilt.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "engine/archive/message_archive.h"
#include "engine/archive/tnef_rebuild.h"
#include "engine/tnefmsg/tests/winmail.h"
#include "python_run.h"

namespace drelm::engine::archive {
namespace {

namespace fs = std::filesystem;
using engine::testing::Quoted;
using tnef::testing::Bytes;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lines - text with CR LF as LF (the email package gives decoded quoted-printable text so) and
// without the line ends and terminators after its last character.
std::string Lines(std::string text) {
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
    text.erase(at, 1);
  while (!text.empty() && (text.back() == '\0' || text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  return text;
}

// Extracted - the files of a folder by name.
std::map<std::string, std::string> Extracted(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] = ReadAll(entry.path());
  return files;
}

TEST(TnefRebuild, SamplesAreRebuiltWithTheirBodiesAndAttachments) {
  struct Case {
    const char* file;
    const char* baseline;  // the body an independent decoder saw, or null
    const char* body;      // the rebuilt part it must equal
  };
  const Case cases[] = {
      {"rtf.tnef", "rtf-body.rtf.baseline", "body.rtf"},
      {"body.tnef", "body-body.html.baseline", "body.html"},
      {"multi-value-attribute.tnef", "multi-value-attribute-body.rtf.baseline", "body.rtf"},
      {"two-files.tnef", nullptr, nullptr},
      {"unicode-mapi-attr.tnef", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = tnef::testing::CorpusDir() + "/" + c.file;
    const std::string message = tnefmsg::testing::Winmail(tnef::testing::ReadFileBytes(path));
    MailDetails details;
    details.content = message;
    ASSERT_TRUE(FindTnefPart(details));
    const std::optional<std::string> rebuilt = RebuildTnefMessageAsMime(details);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->find("Content-Transfer-Encoding: base64\r\nX-MS"), std::string::npos);

    const tnef::testing::TempDir dir;
    const std::string eml = dir.path() + "/rebuilt.eml";
    std::ofstream(eml, std::ios::binary) << *rebuilt;
    const std::string parts = dir.path() + "/parts";
    fs::create_directory(parts);
    int exit = 0;
    const std::string listing = engine::testing::RunPython(
        Quoted(std::string(DRELM_TEST_DIR) + "/mime_parts.py") + " " + Quoted(eml) + " " +
            Quoted(parts),
        &exit);
    ASSERT_EQ(exit, 0) << listing;
    std::map<std::string, std::string> got = Extracted(parts);
    if (c.baseline) {
      ASSERT_TRUE(got.count(c.body)) << listing;
      EXPECT_EQ(Lines(got[c.body]),
                Lines(ReadAll(tnef::testing::CorpusDir() + "/" + c.baseline)));
    }
    const std::string attachments = dir.path() + "/attachments";
    fs::create_directory(attachments);
    const auto [output, status] = tnef::testing::RunCommand(
        "tnef --overwrite -C " + Quoted(attachments) + " -f " + Quoted(path) + " 2>&1");
    ASSERT_EQ(status, 0) << output;
    for (const auto& [name, bytes] : Extracted(attachments)) {
      ASSERT_TRUE(got.count(name)) << name << "\n" << listing;
      EXPECT_EQ(got[name], bytes) << name;
    }
  }
}

TEST(TnefRebuild, StreamsThatDoNotBelongOrDoNotDecodeWholeAreNotRebuilt) {
  const Bytes stream = tnef::testing::ReadFileBytes(tnef::testing::CorpusDir() + "/rtf.tnef");
  std::string foreign = tnefmsg::testing::Winmail(stream);
  const size_t key = foreign.find("X-MS-TNEF-Correlator: <") + 23;
  foreign[key] = foreign[key] == 'x' ? 'y' : 'x';
  Bytes cut = stream;
  cut.resize(cut.size() - 40);
  for (const std::string& message : {foreign, tnefmsg::testing::Winmail(cut)}) {
    MailDetails details;
    details.content = message;
    EXPECT_FALSE(RebuildTnefMessageAsMime(details));
  }
}

TEST(TnefRebuild, QuotedPrintableKeepsLineBreaksAndEncodesWhatMustBe) {
  EXPECT_EQ(QuotedPrintable("a=b \r\nc\td \r\n\xe9"), "a=3Db=20\r\nc\td=20\r\n=E9");
  const std::string longLine = QuotedPrintable(std::string(100, 'x'));
  EXPECT_EQ(longLine, std::string(75, 'x') + "=\r\n" + std::string(25, 'x'));
}

}  // namespace
}  // namespace drelm::engine::archive
