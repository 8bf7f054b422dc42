// hive_oracle_test.cpp - our hive files as the outside hivex tools see them, and hives that
// hivexsh changed as our reader sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "hive_fixture.h"
#include "platform/hive/hive_reader.h"
#include "platform/hive/hive_writer.h"
#include "platform/text/utf.h"

namespace drelm::platform::hive {
namespace {

using fixture::FixtureTree;
using fixture::RunTool;
using fixture::TempDir;

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char buf[3];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

// StringText - the text of REG_SZ data up to its terminator, as hivex reads it.
std::string StringText(const std::vector<uint8_t>& data) {
  std::u16string text;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const auto c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    text += c;
  }
  const std::string utf8 = text::Utf16ToUtf8(text);
  return Hex(std::vector<uint8_t>(utf8.begin(), utf8.end()));
}

// Flatten - the lines hivexml_flatten.py prints for the same tree.
void Flatten(const HiveKey& key, const std::string& path, std::vector<std::string>& out) {
  out.push_back("K\t" + path);
  for (const HiveValue& v : key.values) {
    const std::string name = v.name.empty() ? "@" : text::Utf16ToUtf8(v.name);
    std::string kind = "binary";
    std::string payload = Hex(v.data);
    if (v.type == kRegSz) {
      kind = "string";
      payload = StringText(v.data);
    } else if (v.type == kRegDword) {
      kind = "int32";
      payload = std::to_string(v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) |
                               (static_cast<uint32_t>(v.data[3]) << 24));
    }
    out.push_back("V\t" + path + "\t" + name + "\t" + kind + "\t" + payload);
  }
  for (const HiveKey& sub : key.subkeys) {
    Flatten(sub, path + "\\" + text::Utf16ToUtf8(sub.name), out);
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// SortedFlat - Flatten of the whole tree, in hivexml_flatten.py's order.
std::vector<std::string> SortedFlat(const HiveKey& tree) {
  std::vector<std::string> lines;
  Flatten(tree, "", lines);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// HiveOracle - the fixture tree written to fixture.hive in a private folder.
class HiveOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bytes = WriteHive(tree_);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    fixture::WriteFile(file_, bytes.value());
  }
  const HiveKey tree_ = FixtureTree();
  TempDir dir_;
  const std::string file_ = dir_.File("fixture.hive");
};

TEST_F(HiveOracle, HivexmlSeesEveryKeyAndValueWeWrote) {

  const auto xml = RunTool({"hivexml", file_});
  ASSERT_EQ(xml.exit_code, 0) << xml.err;
  const auto flat = RunTool({"/usr/bin/python3", DRELM_TEST_DIR "/hivexml_flatten.py"}, xml.out);
  ASSERT_EQ(flat.exit_code, 0) << flat.err;

  const std::vector<std::string> expected = SortedFlat(tree_);
  const std::vector<std::string> seen = Lines(flat.out);
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], expected[i]) << "line " << i;
}

TEST_F(HiveOracle, HivexshFindsKeysThroughOurSortedLists) {
  // Lookups go through the sorted "lh" lists, so a misordered list shows as a missing key.
  const auto run = RunTool({"hivexsh", file_},
                           "cd Domains\\domain1199\nlsval\ncd ..\\DOMAIN0\nlsval\n"
                           "cd \\Settings\nlsval Update\nlsval Quoted\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "\"Index\"=dword:000004af\n\"Index\"=dword:00000000\n"
            "2\nsay \"hi\" to C:\\Mail\\Drop\\\n");
}

TEST_F(HiveOracle, HiveChangedByHivexshReadsBackIntact) {

  std::string big_hex;  // 4,000 bytes: about the longest value hivexsh takes on one line
  for (int i = 0; i < 4000; ++i) big_hex += (i % 2 ? "5a" : "a5");
  const std::string script =
      "add Added\ncd Added\nsetval 3\nName\nstring:set by hivexsh\nCount\ndword:0x2a\n"
      "Raw\nhex:3:" + big_hex + "\ncd ..\ncd Domains\nadd New Domain\ncd Domain7\nsetval 1\n"
      "Index\ndword:777\ncommit " + dir_.File("out.hive") + "\n";
  const auto run = RunTool({"hivexsh", "-w", file_}, script);
  ASSERT_EQ(run.exit_code, 0) << run.err;

  auto back = ReadHiveFile(dir_.File("out.hive"));
  ASSERT_TRUE(back.ok()) << back.error();
  HiveKey expected = tree_;
  HiveKey added;
  added.name = u"Added";
  added.values = {{u"Name", kRegSz, StringValueData(u"set by hivexsh")},
                  {u"Count", kRegDword, DwordValueData(42)},
                  {u"Raw", kRegBinary, std::vector<uint8_t>(4000)}};
  for (size_t i = 0; i < 4000; ++i) added.values[2].data[i] = i % 2 ? 0x5a : 0xa5;
  HiveKey& domains = expected.subkeys[1];
  domains.subkeys[7].values[0].data = DwordValueData(777);
  domains.subkeys.push_back(HiveKey{u"New Domain", {}, 0, {}, {}});
  expected.subkeys.push_back(added);

  // Compared flattened and sorted: hivex appends new keys where we would sort them.
  EXPECT_EQ(SortedFlat(back.value()), SortedFlat(expected));
  EXPECT_EQ(fixture::Find(back.value(), u"Settings")->class_name, u"ConfigClass");
}

}  // namespace
}  // namespace drelm::platform::hive
