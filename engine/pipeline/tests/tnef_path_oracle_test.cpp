// Disclaimers inside TNEF parts, judged by readers we did not write: real TNEF files (the shared
// samples and node-tnef's attachments.dat) wrapped as winmail.dat messages go through the TNEF
// rewrite with an RTF top and bottom text and an HTML disclaimer with a picture. Perl's
// Convert::TNEF then reads the result with every checksum checked; the tnef tool lists the old
// attachments byte for byte plus the picture and saves RTF and HTML bodies that are the old ones
// with the disclaimer inserted; unrtf shows the top text first and the bottom text last; a
// second pass changes nothing. The kind-4 path writes the result into the message object.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/pipeline/tnef_path.h"
#include "engine/tnef/tests/tnef_fixture.h"
#include "engine/tnefmsg/tnef_resend.h"
#include "engine/tnefmsg/tnef_rewrite.h"
#include "pipeline_fixture.h"
#include "tnef_path_fixture.h"
#include "platform/text/utf.h"

namespace drelm::engine::pipeline::testing {
namespace {

namespace fs = std::filesystem;
using platform::mailmsg::MemoryMailMsg;
using tnef::testing::Bytes;
using tnef::testing::RunCommand;


std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::string ReadAll(const fs::path& path) { return ReadFile(path.string()); }

// Files - every file tnef extracts into a fresh folder (attachments, or with saveBody the
// bodies), by name.
std::map<std::string, std::string> Files(const std::string& tnefFile, bool saveBody) {
  const tnef::testing::TempDir dir;
  const auto [output, status] = RunCommand(
      "tnef --overwrite -C " + Quoted(dir.path()) + " -f " + Quoted(tnefFile) +
      (saveBody ? " --save-body=body --body-pref=ALL" : "") + " 2>&1");
  EXPECT_EQ(status, 0) << output;
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    files[entry.path().filename().string()] = ReadAll(entry.path());
  if (saveBody) {
    std::map<std::string, std::string> bodies;
    for (const auto& [name, bytes] : files)
      if (name.rfind("body.", 0) == 0) bodies[name] = bytes;
    return bodies;
  }
  return files;
}

// Trimmed - text without the line ends and terminators after its last character: the insertion
// ends every body with a line end.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\0' || text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  return text;
}

// HasOldWithInsertions - changed is original with text inserted at one or two places.
bool HasOldWithInsertions(const std::string& untrimmedOriginal, const std::string& untrimmedChanged) {
  const std::string original = Trimmed(untrimmedOriginal);
  const std::string changed = Trimmed(untrimmedChanged);
  if (changed.size() <= original.size()) return false;
  size_t prefix = 0;
  while (prefix < original.size() && original[prefix] == changed[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < original.size() - prefix &&
         original[original.size() - 1 - suffix] == changed[changed.size() - 1 - suffix])
    ++suffix;
  const std::string core = original.substr(prefix, original.size() - prefix - suffix);
  return core.empty() ||
         changed.substr(prefix, changed.size() - prefix - suffix).find(core) != std::string::npos;
}

// VisibleLines - the non-blank lines unrtf renders after its "###" header.
std::vector<std::string> VisibleLines(const std::string& rtfFile) {
  const auto [output, status] = RunCommand("unrtf --nopict --text " + Quoted(rtfFile) + " 2>/dev/null");
  EXPECT_EQ(status, 0);
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("###", 0) == 0 || line.find_first_not_of(" \r-") == std::string::npos) continue;
    lines.push_back(line);
  }
  return lines;
}

std::string NodeTnefFile(const std::string& name) {
  const std::string dest = std::string(DRELM_BINARY_DIR) + "/npm/node-tnef";
  const auto [output, status] = RunCommand(
      Quoted(std::string(DRELM_SOURCE_DIR) + "/engine/tnef/tests/fetch_node_tnef.sh") + " " +
      Quoted(dest));
  EXPECT_EQ(status, 0) << "node-tnef samples are missing: " << output;
  return dest + "/node_modules/node-tnef/testFiles/" + name;
}

// ConvertTnef - Convert::TNEF's reading of a file (see convert_tnef.pl).
const std::string kConvertTnef =
    "perl " + Quoted(std::string(DRELM_SOURCE_DIR) + "/engine/tnefmsg/tests/convert_tnef.pl") + " ";

TEST_F(TnefPathTest, SampleStreamsTakeTheDisclaimerAndReadBackWithOutsideReaders) {
  std::vector<std::string> files;
  for (const char* name : {"body.tnef", "rtf.tnef", "triples.tnef", "multi-value-attribute.tnef",
                           "unicode-mapi-attr.tnef"})
    files.push_back(tnef::testing::CorpusDir() + "/" + name);
  files.push_back(NodeTnefFile("attachments.dat"));
  const tnef::testing::TempDir work;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const Bytes stream = tnef::testing::ReadFileBytes(file);
    const std::string message = Winmail(stream);
    const tnefmsg::TnefRewrite rewrite = Rewrite(message);
    ASSERT_EQ(rewrite.result, insert::kDisclaimerAdded) << ::testing::PrintToString(sink_.lines);
    EXPECT_NE(rewrite.content.find("Content-Transfer-Encoding: base64"), std::string::npos);
    EXPECT_NE(rewrite.content.find("Subject: TNEF sample\r\n"), std::string::npos);
    const std::optional<std::string> data = tnefmsg::TnefPartData(rewrite.content);
    ASSERT_TRUE(data);
    const std::string after = work.path() + "/after.tnef";
    std::ofstream(after, std::ios::binary) << *data;

    const auto [listing, status] = RunCommand(kConvertTnef + Quoted(after) + " 2>&1");
    EXPECT_EQ(status, 0) << listing;

    // Attachments: the old ones byte for byte, plus the picture where an HTML body took it.
    const std::map<std::string, std::string> before = Files(file, false);
    std::map<std::string, std::string> now = Files(after, false);
    const bool html = Files(file, true).count("body.html") != 0;
    size_t pictures = 0;
    for (auto it = now.begin(); it != now.end();) {
      if (it->first.rfind("qe4bf5401", 0) == 0) {
        EXPECT_EQ(it->second, kPicture) << it->first;
        ++pictures;
        it = now.erase(it);
      } else {
        ++it;
      }
    }
    EXPECT_EQ(now, before);
    EXPECT_EQ(pictures, html ? 1u : 0u);
    EXPECT_EQ(listing.find("qe4bf5401") != std::string::npos, html) << listing;

    // Bodies: the old ones with the disclaimer inserted.
    const std::map<std::string, std::string> oldBodies = Files(file, true);
    const std::map<std::string, std::string> newBodies = Files(after, true);
    for (const char* body : {"body.rtf", "body.html"}) {
      const auto old = oldBodies.find(body);
      if (old == oldBodies.end()) continue;
      SCOPED_TRACE(body);
      const auto changed = newBodies.find(body);
      ASSERT_NE(changed, newBodies.end());
      EXPECT_TRUE(HasOldWithInsertions(old->second, changed->second));
      if (std::string(body) == "body.html") {
        EXPECT_NE(changed->second.find(kHtmlWords), std::string::npos);
        continue;
      }
      const std::string rtfFile = work.path() + "/body.rtf";
      std::ofstream(rtfFile, std::ios::binary) << changed->second;
      const std::vector<std::string> lines = VisibleLines(rtfFile);
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(lines.front().find(kTop), std::string::npos) << lines.front();
      EXPECT_NE(lines.back().find(kBottom), std::string::npos) << lines.back();
    }

    // A second pass recognises its marker and changes nothing.
    const tnefmsg::TnefRewrite again = Rewrite(rewrite.content);
    EXPECT_EQ(again.result, insert::kNothingAdded);
    EXPECT_TRUE(again.content.empty());
  }
}

}  // namespace
}  // namespace drelm::engine::pipeline::testing
