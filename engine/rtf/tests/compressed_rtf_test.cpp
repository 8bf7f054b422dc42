// Compressed RTF: the published worked examples, the agreement of the two match finders, round
// trips across the dictionary wrap, and the refusal of damaged or lying headers.
#include "engine/rtf/compressed_rtf.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/rtf/rtf_dictionary.h"
#include "engine/rtf/tests/rtf_samples.h"

namespace drelm::engine::rtf {
namespace {

using namespace std::string_literals;

// The two worked examples of the published format: simple RTF, and a run that copies from
// the bytes it is producing (a token crossing the write position).
struct WorkedExample {
  const char* name;
  std::string raw;
  std::string compressed;
};

std::vector<WorkedExample> WorkedExamples() {
  return {
      {"simple", "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n",
       "\x2d\x00\x00\x00\x2b\x00\x00\x00\x4c\x5a\x46\x75\xf1\xc5\xc7\xa7\x03\x00\x0a\x00\x72\x63"
       "\x70\x67\x31\x32\x35\x42\x32\x0a\xf3\x20\x68\x65\x6c\x09\x00\x20\x62\x77\x05\xb0\x6c\x64"
       "\x7d\x0a\x80\x0f\xa0"s},
      {"crossing write position", "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}",
       "\x1a\x00\x00\x00\x1c\x00\x00\x00\x4c\x5a\x46\x75\xe2\xd4\x4b\x51\x41\x00\x04\x20\x57\x58"
       "\x59\x5a\x0d\x6e\x7d\x01\x0e\xb0"s},
  };
}

TEST(CompressedRtfTest, WorkedExamplesBothWays) {
  for (const auto& example : WorkedExamples()) {
    SCOPED_TRACE(example.name);
    EXPECT_TRUE(IsCompressedRtf(example.compressed));
    EXPECT_EQ(CompressRtf(example.raw), example.compressed);
    EXPECT_EQ(CompressRtf(example.raw, RtfMatchFinder::kExhaustive), example.compressed);
    CompressedRtfError error{};
    EXPECT_EQ(DecompressRtf(example.compressed, &error), example.raw);
    EXPECT_EQ(error, CompressedRtfError::kNone);
  }
}

TEST(CompressedRtfTest, EmptyInputIsHeaderControlByteAndEndMarker) {
  // Write position 207 = 0x0CF: end marker 0x0CF0 behind control byte 0x01.
  const std::string out = *CompressRtf("");
  ASSERT_EQ(out.size(), 19u);
  EXPECT_EQ(out.substr(0, 12), "\x0f\x00\x00\x00\x00\x00\x00\x00LZFu"s);
  EXPECT_EQ(out.substr(16), "\x01\x0c\xf0"s);
  EXPECT_EQ(DecompressRtf(out), "");
}

// Inputs that exercise the finders: text, runs, a dictionary that wraps several times, data
// with few distinct bytes (long chains), random bytes (no matches), and near-misses of 17.
std::vector<std::pair<std::string, std::string>> FinderInputs() {
  std::mt19937 rng(20261212);
  std::vector<std::pair<std::string, std::string>> inputs = {
      {"one byte", "{"},
      {"two bytes", "{\\"},
      {"prebuffer", std::string(kRtfPrebuffer)},
      {"run of one byte", std::string(5000, 'a')},
      {"text rtf", SampleTextRtf(30000)},
      {"picture hex", SamplePictureHex(30000, 7)},
      {"oldest bytes replayed", SampleOldestReplay(kRtfPrebuffer)},
  };
  std::string random(9000, '\0');
  for (auto& c : random) c = static_cast<char>(rng());
  inputs.emplace_back("random bytes", random);
  std::string fewBytes(20000, '\0');
  for (auto& c : fewBytes) c = "ab\\{"[rng() % 4];
  inputs.emplace_back("four symbols", fewBytes);
  std::string nearMisses;
  for (int i = 0; i < 600; ++i) nearMisses += "0123456789abcdefg"s.substr(0, 10 + i % 8) + char('h' + i % 5);
  inputs.emplace_back("near misses", nearMisses);
  return inputs;
}

TEST(CompressedRtfTest, HashChainsMatchTheExhaustiveSearchAndRoundTrip) {
  for (const auto& [name, text] : FinderInputs()) {
    SCOPED_TRACE(name);
    const auto fast = CompressRtf(text);
    const auto exhaustive = CompressRtf(text, RtfMatchFinder::kExhaustive);
    ASSERT_TRUE(fast && exhaustive);
    EXPECT_EQ(*fast, *exhaustive);
    EXPECT_EQ(DecompressRtf(*fast), text);
  }
}

TEST(CompressedRtfTest, UncompressedFormIgnoresItsCrcField) {
  const std::string raw = "{\\rtf1 plain}";
  const std::string body = "\x19\x00\x00\x00\x0d\x00\x00\x00MELA"s + "\x00\x00\x00\x00"s + raw;
  EXPECT_EQ(DecompressRtf(body), raw);
  std::string stray = body;
  stray[12] = '\x55';  // a CRC that the compressed form would check
  EXPECT_EQ(DecompressRtf(stray), raw);
}

TEST(CompressedRtfTest, DamagedValuesAreRefusedWithTheirReason) {
  const std::string good = *CompressRtf(SampleTextRtf(3000));
  auto withLe32 = [](std::string s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
    return s;
  };
  auto recrc = [](std::string s) {
    const uint32_t crc = CompressedRtfCrc(std::string_view(s).substr(16));
    for (int i = 0; i < 4; ++i) s[12 + i] = static_cast<char>(crc >> (8 * i));
    return s;
  };
  std::string flipped = good;
  flipped[40] = static_cast<char>(flipped[40] ^ 0x10);
  // Drop the tail but keep the header consistent: the tokens run out before raw size.
  std::string cut = good.substr(0, good.size() / 2);
  cut = recrc(withLe32(cut, 0, static_cast<uint32_t>(cut.size() - 4)));
  // The end marker right away, with raw size 1.
  const std::string earlyEnd = recrc(withLe32(*CompressRtf(""), 4, 1));

  struct Case {
    const char* name;
    std::string data;
    CompressedRtfError expected;
  } cases[] = {
      {"empty", "", CompressedRtfError::kShortHeader},
      {"15 bytes", good.substr(0, 15), CompressedRtfError::kShortHeader},
      {"size one more than given", withLe32(good, 0, static_cast<uint32_t>(good.size() - 3)),
       CompressedRtfError::kSizeMismatch},
      {"trailing byte", good + "x", CompressedRtfError::kSizeMismatch},
      {"unknown magic", withLe32(good, 8, 0x12345678), CompressedRtfError::kUnknownMagic},
      {"flipped content bit", flipped, CompressedRtfError::kCrcMismatch},
      {"tokens end early", cut, CompressedRtfError::kTruncated},
      {"end marker before raw size", earlyEnd, CompressedRtfError::kTruncated},
      {"four gigabytes declared", withLe32(good, 4, 0xFFFFFFF0u), CompressedRtfError::kRawSizeTooLarge},
      {"uncompressed longer than given",
       "\x10\x00\x00\x00\xff\xff\xff\x7fMELA\x00\x00\x00\x00{\\rt"s, CompressedRtfError::kRawSizeTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompressedRtfError error{};
    EXPECT_FALSE(DecompressRtf(c.data, &error).has_value());
    EXPECT_EQ(error, c.expected);
  }
}

}  // namespace
}  // namespace drelm::engine::rtf
