// Compressed RTF against outside references: the RTF bodies of real TNEF files (with the RTF
// that other tools extracted from them), and an independent decompressor from npm reading
// what we compress.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/rtf/compressed_rtf.h"
#include "engine/rtf/rtf_dictionary.h"
#include "engine/rtf/tests/tnef_corpus.h"
#include "engine/rtf/tests/rtf_samples.h"

namespace drelm::engine::rtf {
namespace {

namespace fs = std::filesystem;

uint32_t Le32(const std::string& s, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// CompressedRtfValue - the PR_RTF_COMPRESSED value of a TNEF file: found by its magic, its
// length taken from the MAPI value length that precedes it in the attribute.
std::string CompressedRtfValue(const std::string& tnef) {
  const size_t magic = tnef.find("LZFu");
  if (magic == std::string::npos || magic < 12) return {};
  const size_t start = magic - 8;
  return tnef.substr(start, Le32(tnef, start - 4));
}

TEST(CompressedRtfOracleTest, TnefBodiesDecompressToTheExtractedRtf) {
  const fs::path corpus = TnefCorpusDir();
  ASSERT_FALSE(corpus.empty()) << "no corpus/tnef under DRELM_SHARED_DIR";
  int checked = 0;
  for (const char* name : {"rtf", "triples", "multi-value-attribute"}) {
    SCOPED_TRACE(name);
    const std::string value = CompressedRtfValue(ReadFile(corpus / (std::string(name) + ".tnef")));
    const std::string baseline = ReadFile(corpus / (std::string(name) + "-body.rtf.baseline"));
    ASSERT_FALSE(value.empty());
    ASSERT_FALSE(baseline.empty());
    ASSERT_TRUE(IsCompressedRtf(value));
    CompressedRtfError error{};
    EXPECT_EQ(DecompressRtf(value, &error), baseline) << static_cast<int>(error);
    // What the TNEF path does after a rewrite: compress, decompress, compare.
    EXPECT_EQ(DecompressRtf(*CompressRtf(baseline)), baseline);
    ++checked;
  }
  EXPECT_EQ(checked, 3);
}

TEST(CompressedRtfOracleTest, NpmDecompressorReadsOurOutput) {
  std::string wrapping;
  for (int i = 0; i < 700; ++i) wrapping += "\\par line " + std::to_string(i * 7919 % 1000) + "\r\n";
  const std::pair<const char*, std::string> inputs[] = {
      {"empty", ""},
      {"short", "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}"},
      {"text", SampleTextRtf(300000)},
      {"picture", SamplePictureHex(200000, 3)},
      {"wrapping lines", wrapping},
      {"run", std::string(10000, '0')},
      {"oldest bytes replayed", SampleOldestReplay(kRtfPrebuffer)},
  };
  char dirTemplate[] = "/tmp/drelm-rtforacle-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const fs::path dir(dirTemplate);
  std::string command = std::string(DRELM_TEST_DIR) + "/decompressrtf.sh " + DRELM_BINARY_DIR;
  for (const auto& [name, text] : inputs) {
    const fs::path file = dir / name;
    std::ofstream(file, std::ios::binary) << *CompressRtf(text);
    command += " '" + file.string() + "'";
  }
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const auto& [name, text] : inputs) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFile(dir / (std::string(name) + ".out")), text);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace drelm::engine::rtf
