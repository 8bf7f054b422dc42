// hive_codec_test.cpp - round trips through the writer and reader, the layout details Windows
// relies on, and the trees the writer must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hive_fixture.h"
#include "platform/hive/hive_layout.h"
#include "platform/hive/hive_names.h"
#include "platform/hive/hive_reader.h"
#include "platform/hive/hive_writer.h"
#include "platform/text/utf.h"

namespace drelm::platform::hive {
namespace {

using namespace layout;
using fixture::FixtureTree;

// SortedLikeHive - the tree with subkeys in the order a hive lists them.
HiveKey SortedLikeHive(HiveKey key) {
  std::stable_sort(key.subkeys.begin(), key.subkeys.end(), [](const HiveKey& a, const HiveKey& b) {
    return CompareNames(a.name, b.name) < 0;
  });
  for (HiveKey& sub : key.subkeys) sub = SortedLikeHive(std::move(sub));
  return key;
}

std::vector<uint8_t> Written(const HiveKey& tree) {
  auto bytes = WriteHive(tree);
  EXPECT_TRUE(bytes.ok()) << bytes.error();
  return bytes.ok() ? bytes.value() : std::vector<uint8_t>{};
}

bool Contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST(HiveCodec, FixtureTreeRoundTripsExactly) {
  const HiveKey tree = FixtureTree();
  auto back = ReadHive(Written(tree));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), SortedLikeHive(tree));
}

TEST(HiveCodec, ValueSizesAroundEveryStorageBoundary) {
  // resident (<= 4), one cell (<= 16,344), big data with one partial and several segments
  const size_t sizes[] = {0, 1, 4, 5, 16343, 16344, 16345, 2 * 16344, 2 * 16344 + 1, 100000};
  HiveKey root;
  for (size_t size : sizes) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + size);
    root.values.push_back({u"v" + text::Utf8ToUtf16(std::to_string(size)), kRegBinary, data});
  }
  auto back = ReadHive(Written(root));
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back.value().values.size(), root.values.size());
  for (size_t i = 0; i < root.values.size(); ++i) {
    EXPECT_EQ(back.value().values[i], root.values[i]) << "size " << sizes[i];
  }
}

TEST(HiveCodec, LayoutFollowsTheRegfFormat) {
  const std::vector<uint8_t> file = Written(FixtureTree());
  ASSERT_GT(file.size(), kBaseBlockSize);
  const uint8_t* base = file.data();
  EXPECT_EQ(std::memcmp(base, "regf", 4), 0);
  EXPECT_EQ(Get32(base + kBaseChecksum), BaseBlockChecksum(base));
  EXPECT_EQ(Get32(base + kBaseSequence1), Get32(base + kBaseSequence2));
  EXPECT_EQ(file.size(), kBaseBlockSize + Get32(base + kBaseBinsSize));

  // Walk every bin and cell: 4 KiB bins, 8-byte cells that tile each bin, and no cell above a
  // big-data segment's size (so the 20 KB value went through a "db" record).
  size_t at = kBaseBlockSize;
  size_t largest_cell = 0;
  while (at < file.size()) {
    ASSERT_EQ(std::memcmp(file.data() + at, "hbin", 4), 0) << at;
    const size_t size = Get32(file.data() + at + kBinSize);
    ASSERT_EQ(size % kBinAlign, 0u);
    size_t cell = at + kBinHeaderSize;
    while (cell < at + size) {
      const auto raw = static_cast<int32_t>(Get32(file.data() + cell));
      const size_t len = static_cast<size_t>(raw < 0 ? -raw : raw);
      ASSERT_EQ(len % kCellAlign, 0u);
      ASSERT_GT(len, 0u);
      largest_cell = std::max(largest_cell, len);
      cell += len;
    }
    ASSERT_EQ(cell, at + size);
    at += size;
  }
  EXPECT_LE(largest_cell, kBigDataSegment + 8);
  EXPECT_TRUE(Contains(file, {'d', 'b', 2, 0}));  // 20,002 bytes: two segments

  // The root key is flagged as the hive's entry; Latin-1 names are compressed, others UTF-16.
  const uint8_t* root = file.data() + kBaseBlockSize + Get32(base + kBaseRootCell) + 4;
  EXPECT_EQ(std::memcmp(root, "nk", 2), 0);
  EXPECT_EQ(Get16(root + kNkFlags), kKeyHiveEntry | kKeyNoDelete | kKeyCompressedName);
  EXPECT_TRUE(Contains(file, {'G', 'r', 0xFC, 0xDF, 'e'}));
  EXPECT_TRUE(Contains(file, {0x94, 0x03, 0xB5, 0x03, 0xBB, 0x03}));
}

TEST(HiveCodec, ManySubkeysSplitIntoAnIndexOfSortedLeaves) {
  HiveKey root;
  for (int i = 2999; i >= 0; --i) {
    root.subkeys.push_back(HiveKey{u"k" + text::Utf8ToUtf16(std::to_string(i)), {}, 0, {}, {}});
  }
  const std::vector<uint8_t> file = Written(root);
  const uint8_t* nk = file.data() + kBaseBlockSize + Get32(file.data() + kBaseRootCell) + 4;
  const uint8_t* list = file.data() + kBaseBlockSize + Get32(nk + kNkSubkeyList) + 4;
  EXPECT_EQ(std::memcmp(list, "ri", 2), 0);
  auto back = ReadHive(file);
  ASSERT_TRUE(back.ok()) << back.error();
  const auto& subkeys = back.value().subkeys;
  ASSERT_EQ(subkeys.size(), 3000u);
  EXPECT_TRUE(std::is_sorted(
      subkeys.begin(), subkeys.end(),
      [](const HiveKey& a, const HiveKey& b) { return CompareNames(a.name, b.name) < 0; }));
}

TEST(HiveCodec, NamesCompareAndHashWithoutRegardToCase) {
  EXPECT_EQ(CompareNames(u"Domains", u"dOMAINS"), 0);
  EXPECT_EQ(CompareNames(u"gr\u00FC\u00DFe", u"GR\u00DC\u00DFE"), 0);
  EXPECT_GT(CompareNames(u"A_", u"Ab"), 0);  // '_' (0x5F) sorts after 'B', before 'b'
  EXPECT_LT(CompareNames(u"Ab", u"Abc"), 0);
  EXPECT_EQ(NameHash(u"Settings"), NameHash(u"SETTINGS"));
  EXPECT_EQ(NameHash(u"ab"), (0u * 37 + 'A') * 37 + 'B');
}

struct RefusedTree {
  const char* label;
  HiveKey tree;
};

TEST(HiveCodec, WriterRefusesTreesWindowsCannotLoad) {
  auto with_subkeys = [](std::vector<std::u16string> names) {
    HiveKey root;
    for (auto& n : names) root.subkeys.push_back(HiveKey{n, {}, 0, {}, {}});
    return root;
  };
  HiveKey same_values;
  same_values.values = {{u"Name", kRegSz, {}}, {u"NAME", kRegSz, {}}};
  HiveKey deep;
  HiveKey* at = &deep;
  for (int i = 0; i < 600; ++i) at = &at->subkeys.emplace_back(HiveKey{u"d", {}, 0, {}, {}});
  const RefusedTree cases[] = {
      {"subkeys differing in case", with_subkeys({u"Domains", u"DOMAINS"})},
      {"empty subkey name", with_subkeys({u""})},
      {"backslash in a name", with_subkeys({u"a\\b"})},
      {"256-character name", with_subkeys({std::u16string(256, u'x')})},
      {"values differing in case", same_values},
      {"nesting past 512 levels", deep},
  };
  for (const RefusedTree& c : cases) {
    auto bytes = WriteHive(c.tree);
    EXPECT_FALSE(bytes.ok()) << c.label;
    EXPECT_FALSE(bytes.error().empty()) << c.label;
  }
}

}  // namespace
}  // namespace drelm::platform::hive
