// Files made by iconv (an encoder we did not write) in every encoding the editor reads open to
// the same text, last character included, and save back as bytes iconv decodes to that text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "editor_fixture.h"
#include "run_program.h"

namespace drelm::editor::testing {
namespace {

// The sample: every character exists in windows-1252, and it ends on a non-ASCII one.
constexpr char kSample[] = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 caf\xC3\xA9\nzweite Zeile \xE2\x82\xAC";
constexpr char16_t kSampleText[] = u"Gr\u00fc\u00dfe \u2013 caf\u00e9\nzweite Zeile \u20ac";

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct EncodingCase {
  const char* name;
  const char* iconv_to;  // iconv's name of the encoding
  std::string mark;      // bytes put before iconv's output
};

class FileEncodingOracle : public EditorTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(FileEncodingOracle, OpensToTheSameTextAndSavesWithoutANul) {
  const auto sample = root_ / "sample.utf8";
  std::ofstream(sample, std::ios::binary) << kSample;
  const ProgramResult made = RunProgram({"iconv", "-f", "UTF-8", "-t", GetParam().iconv_to, sample.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const auto file = root_ / "disclaimer.txt";
  std::ofstream(file, std::ios::binary) << GetParam().mark << made.out;

  ASSERT_TRUE(StartApp({"-p", file.string()}));
  EXPECT_EQ(Doc().Text(), kSampleText);

  const auto saved = root_ / "saved.txt";
  host_.file_name = saved.string();
  ASSERT_TRUE(Doc().OnSaveAsFile());
  const std::string bytes = ReadBytes(saved);
  EXPECT_EQ(bytes.find('\0'), std::string::npos);
  const ProgramResult back = RunProgram({"iconv", "-f", "UTF-8", "-t", "UTF-8", saved.string()});
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_EQ(back.out, kSample);
}

INSTANTIATE_TEST_SUITE_P(
    Editor, FileEncodingOracle,
    ::testing::Values(EncodingCase{"Utf8", "UTF-8", ""}, EncodingCase{"Utf8WithMark", "UTF-8", "\xEF\xBB\xBF"},
                      EncodingCase{"Utf16LittleEndian", "UTF-16LE", "\xFF\xFE"},
                      EncodingCase{"Utf16BigEndian", "UTF-16BE", "\xFE\xFF"},
                      EncodingCase{"Windows1252", "WINDOWS-1252", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drelm::editor::testing
