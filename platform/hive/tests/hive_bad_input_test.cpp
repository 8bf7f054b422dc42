// hive_bad_input_test.cpp - truncated, corrupt and hostile hive files are refused with a clear
// error, without crashing and without allocating more than the file justifies.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hive_fixture.h"
#include "platform/hive/hive_layout.h"
#include "platform/hive/hive_reader.h"
#include "platform/hive/hive_writer.h"

namespace drelm::platform::hive {
namespace {

using namespace layout;
using Bytes = std::vector<uint8_t>;

// SmallTree - root with values and a two-level chain A\B, enough to aim every mutation at.
HiveKey SmallTree() {
  HiveKey root;
  root.name = u"root";
  root.values = {{u"Text", kRegSz, StringValueData(u"hello")},
                 {u"Big", kRegBinary, Bytes(40000, 0x5A)}};
  HiveKey b{u"B", {}, 0, {{u"N", kRegDword, DwordValueData(1)}}, {}};
  root.subkeys.push_back(HiveKey{u"A", {}, 0, {}, {b}});
  return root;
}

// Hive - a written file with helpers that find cells in it.
struct Hive {
  Bytes file = WriteHive(SmallTree()).value();

  uint8_t* Bins() { return file.data() + kBaseBlockSize; }
  uint32_t Root() { return Get32(file.data() + kBaseRootCell); }
  uint8_t* Payload(uint32_t cell) { return Bins() + cell + 4; }
  // FirstChild - the nk cell of the first subkey of the key at cell.
  uint32_t FirstChild(uint32_t cell) {
    return Get32(Payload(Get32(Payload(cell) + kNkSubkeyList)) + kListItems);
  }
  uint8_t* SubkeyListEntry(uint32_t cell) {
    return Payload(Get32(Payload(cell) + kNkSubkeyList)) + kListItems;
  }
  uint32_t Value(uint32_t cell, size_t i) {
    return Get32(Payload(Get32(Payload(cell) + kNkValueList)) + 4 * i);
  }
  void FixChecksum() { Put32(file.data() + kBaseChecksum, BaseBlockChecksum(file.data())); }
};

struct BadCase {
  const char* label;
  std::function<void(Hive&)> spoil;
  const char* error_part;
};

TEST(HiveBadInput, CraftedFilesAreRefusedWithAReason) {
  const BadCase cases[] = {
      {"empty file", [](Hive& h) { h.file.clear(); }, "too short"},
      {"cut inside the base block", [](Hive& h) { h.file.resize(100); }, "too short"},
      {"cut after the first bin", [](Hive& h) { h.file.resize(kBaseBlockSize + kBinAlign); },
       "bins size"},
      {"cut mid-bin", [](Hive& h) { h.file.resize(h.file.size() - 100); }, "bins size"},
      {"no signature", [](Hive& h) { h.file[0] = 'X'; h.FixChecksum(); }, "signature"},
      {"checksum mismatch", [](Hive& h) { h.file[kBaseTimestamp] ^= 1; }, "checksum"},
      {"huge declared bins size",
       [](Hive& h) { Put32(h.file.data() + kBaseBinsSize, 0xFFFFF000u); h.FixChecksum(); },
       "bins size"},
      {"not a primary file",
       [](Hive& h) { Put32(h.file.data() + kBaseFileType, 1); h.FixChecksum(); }, "primary"},
      {"root beyond the bins",
       [](Hive& h) { Put32(h.file.data() + kBaseRootCell, 0x7FFFFFF8); h.FixChecksum(); },
       "not an in-use cell"},
      {"root inside a cell",
       [](Hive& h) { Put32(h.file.data() + kBaseRootCell, h.Root() + 8); h.FixChecksum(); },
       "not an in-use cell"},
      {"bin header with a wrong size", [](Hive& h) { Put32(h.Bins() + kBinSize, 4095); },
       "hbin header"},
      {"cell of size zero", [](Hive& h) { Put32(h.Bins() + kBinHeaderSize, 0); }, "cell size"},
      {"cell running past its bin", [](Hive& h) { Put32(h.Bins() + kBinHeaderSize, 0xFFFF0000u); },
       "cell size"},
      {"subkey list pointing back at the root",
       [](Hive& h) { Put32(h.SubkeyListEntry(h.FirstChild(h.Root())), h.Root()); },
       "referenced twice"},
      {"key listing itself",
       [](Hive& h) { uint32_t a = h.FirstChild(h.Root()); Put32(h.SubkeyListEntry(a), a); },
       "referenced twice"},
      {"huge subkey count",
       [](Hive& h) { Put32(h.Payload(h.Root()) + kNkSubkeyCount, 0xFFFFFFFFu); },
       "fewer keys"},
      {"list count past its cell",
       [](Hive& h) {
         Put16(h.Payload(Get32(h.Payload(h.Root()) + kNkSubkeyList)) + kListCount, 0xFFFF);
       },
       "overruns"},
      {"huge value count",
       [](Hive& h) { Put32(h.Payload(h.Root()) + kNkValueCount, 0x40000000u); }, "value count"},
      {"key name longer than its cell",
       [](Hive& h) { Put16(h.Payload(h.Root()) + kNkNameLen, 0xFFFF); }, "overruns"},
      {"backslash in a key name",
       [](Hive& h) { h.Payload(h.FirstChild(h.Root()))[kNkName] = '\\'; }, "invalid key name"},
      {"empty key name",
       [](Hive& h) { Put16(h.Payload(h.FirstChild(h.Root())) + kNkNameLen, 0); },
       "invalid key name"},
      {"zero character in a key name",
       [](Hive& h) { h.Payload(h.FirstChild(h.Root()))[kNkName] = '\0'; }, "invalid key name"},
      {"zero character in a value name",
       [](Hive& h) { h.Payload(h.Value(h.Root(), 0))[kVkName] = '\0'; }, "invalid value name"},
      {"huge declared data length",
       [](Hive& h) { Put32(h.Payload(h.Value(h.Root(), 0)) + kVkDataLen, 0x7FFFFFF0u); },
       "beyond the file size"},
      {"data longer than its cell",
       [](Hive& h) { Put32(h.Payload(h.Value(h.Root(), 0)) + kVkDataLen, 4000); },
       "longer than its cell"},
      {"resident data over 4 bytes",
       [](Hive& h) { Put32(h.Payload(h.Value(h.Root(), 0)) + kVkDataLen, 0x80000010u); },
       "resident"},
      {"big data with a wrong segment count",
       [](Hive& h) {
         Put16(h.Payload(Get32(h.Payload(h.Value(h.Root(), 1)) + kVkData)) + kDbCount, 9);
       },
       "segment count"},
      {"two values sharing one data cell",
       [](Hive& h) {
         const uint32_t shared = Get32(h.Payload(h.Value(h.Root(), 1)) + kVkData);
         Put32(h.Payload(h.Value(h.Root(), 0)) + kVkData, shared);
         Put32(h.Payload(h.Value(h.Root(), 0)) + kVkDataLen, 40000);
       },
       "referenced twice"},
  };
  for (const BadCase& c : cases) {
    Hive hive;
    c.spoil(hive);
    auto result = ReadHive(hive.file);
    ASSERT_FALSE(result.ok()) << c.label;
    EXPECT_NE(result.error().find(c.error_part), std::string::npos)
        << c.label << ": " << result.error();
  }
}

TEST(HiveBadInput, NamesDifferingOnlyInCaseAreRefused) {
  // Stored, one of the twins would silently overwrite the other.
  HiveKey tree;
  tree.values = {{u"x1", kRegDword, DwordValueData(1)}, {u"y1", kRegDword, DwordValueData(2)}};
  tree.subkeys = {HiveKey{u"Aa", {}, 0, {}, {}}, HiveKey{u"Bb", {}, 0, {}, {}}};
  const Bytes clean = WriteHive(tree).value();
  struct Twin {
    std::vector<uint8_t> from;
    std::vector<uint8_t> to;
    const char* error_part;
  };
  const Twin twins[] = {{{'y', '1'}, {'X', '1'}, "duplicate value name"},
                        {{'B', 'b'}, {'a', 'A'}, "duplicate subkey name"}};
  for (const Twin& twin : twins) {
    Bytes file = clean;
    auto at = std::search(file.begin(), file.end(), twin.from.begin(), twin.from.end());
    ASSERT_NE(at, file.end());
    std::copy(twin.to.begin(), twin.to.end(), at);
    auto result = ReadHive(file);
    ASSERT_FALSE(result.ok()) << twin.error_part;
    EXPECT_NE(result.error().find(twin.error_part), std::string::npos) << result.error();
  }
}

TEST(HiveBadInput, CapsOnSizeDepthAndCountsHold) {
  HiveKey deep{u"root", {}, 0, {}, {}};
  HiveKey* at = &deep;
  for (int i = 0; i < 40; ++i) at = &at->subkeys.emplace_back(HiveKey{u"d", {}, 0, {}, {}});
  const Bytes file = WriteHive(deep).value();

  struct Cap {
    const char* label;
    HiveReadLimits limits;
    const char* error_part;
  };
  const Cap caps[] = {
      {"depth", {.max_depth = 39}, "deeper"},
      {"file size", {.max_file_bytes = file.size() - 1}, "size limit"},
      {"key count", {.max_keys = 40}, "more keys"},
  };
  for (const Cap& cap : caps) {
    auto result = ReadHive(file, cap.limits);
    ASSERT_FALSE(result.ok()) << cap.label;
    EXPECT_NE(result.error().find(cap.error_part), std::string::npos) << result.error();
  }
  EXPECT_TRUE(ReadHive(file, {.max_depth = 40}).ok());
}

TEST(HiveBadInput, HiveBombOfSharedCellsIsRefused) {
  // A 4 MB file whose value list names the 40,000-byte value 1,000,000 times: a reader that
  // followed the counts would try to build 40 GB of values.
  Hive hive;
  const uint32_t vk = hive.Value(hive.Root(), 1);
  const size_t entries = 1'000'000;
  Bytes& f = hive.file;
  const size_t bin_at = f.size();
  const size_t bin_size = (kBinHeaderSize + 4 + 4 * entries + kBinAlign) / kBinAlign * kBinAlign;
  f.resize(bin_at + bin_size, 0);
  std::memcpy(f.data() + bin_at, "hbin", 4);
  Put32(f.data() + bin_at + kBinOffset, static_cast<uint32_t>(bin_at - kBaseBlockSize));
  Put32(f.data() + bin_at + kBinSize, static_cast<uint32_t>(bin_size));
  const size_t cell = bin_at + kBinHeaderSize;
  Put32(f.data() + cell, static_cast<uint32_t>(-static_cast<int32_t>(bin_size - kBinHeaderSize)));
  for (size_t i = 0; i < entries; ++i) Put32(f.data() + cell + 4 + 4 * i, vk);
  Put32(f.data() + kBaseBinsSize, static_cast<uint32_t>(f.size() - kBaseBlockSize));
  hive.FixChecksum();
  Put32(hive.Payload(hive.Root()) + kNkValueList, static_cast<uint32_t>(cell - kBaseBlockSize));
  Put32(hive.Payload(hive.Root()) + kNkValueCount, static_cast<uint32_t>(entries));

  auto result = ReadHive(f);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("referenced twice"), std::string::npos) << result.error();
}

TEST(HiveBadInput, RandomDamageNeverCrashesTheReader) {
  // Deterministic byte damage anywhere in the bins; each result is either a tree or a reason.
  const Bytes clean = WriteHive(SmallTree()).value();
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  size_t refused = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes file = clean;
    const int flips = 1 + static_cast<int>(next() % 4);
    for (int i = 0; i < flips; ++i) {
      const size_t at = kBaseBlockSize + next() % (file.size() - kBaseBlockSize);
      file[at] = static_cast<uint8_t>(next() >> 16);
    }
    auto result = ReadHive(file);
    if (!result.ok()) {
      ++refused;
      EXPECT_FALSE(result.error().empty());
    }
  }
  EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace drelm::platform::hive
