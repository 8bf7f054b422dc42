// The string-table generator refuses resources that would load wrongly, naming file and line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct BadTable {
  const char* name;
  std::string contents;
  const char* message;  // expected after "FILE:LINE: "
  int line;
};

class StringTableGeneratorTest : public ::testing::TestWithParam<BadTable> {};

// RunGenerator - runs the generator on contents; its exit code and standard error.
std::pair<int, std::string> RunGenerator(const std::string& contents, const std::filesystem::path& dir) {
  const auto input = dir / "strings.txt";
  std::ofstream(input, std::ios::binary) << contents;
  const std::string command = std::string(DRELM_STRING_TABLE_GEN) + " '" +
                              input.string() + "' '" + (dir / "out.cpp").string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buf[256];
  while (pipe != nullptr && std::fgets(buf, sizeof buf, pipe) != nullptr) output += buf;
  const int status = pipe != nullptr ? ::pclose(pipe) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST_P(StringTableGeneratorTest, RefusesWithLocatedMessage) {
  const BadTable& c = GetParam();
  const auto dir = std::filesystem::temp_directory_path() /
                   ("string-table-test." + std::to_string(::getpid()) + "." + c.name);
  std::filesystem::create_directories(dir);
  const auto [code, output] = RunGenerator(c.contents, dir);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(output, (dir / "strings.txt").string() + ":" + std::to_string(c.line) + ": " + c.message + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.cpp"));
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringTableGeneratorTest,
    ::testing::Values(
        BadTable{"DuplicateId", "# c\n1\ta\n0x1\tb\n", "duplicate id 1", 3},
        BadTable{"MissingTab", "1 text\n", "expected ID<TAB>text", 1},
        BadTable{"BadId", "12a\ttext\n", "bad id '12a'", 1},
        BadTable{"UnknownEscape", "\n1\tbad \\q\n", "unknown escape \\q", 2},
        BadTable{"LoneBackslash", "1\tend\\\n", "text ends with a lone backslash", 1},
        BadTable{"InvalidUtf8", "1\tcaf\xE9\n", "text is not valid UTF-8", 1},
        BadTable{"EscapedInvalidUtf8", "1\t\\xff\n", "text is not valid UTF-8", 1},
        BadTable{"TooLong", "1\t" + std::string(513, 'a') + "\n", "text longer than 512 characters", 1}),
    [](const ::testing::TestParamInfo<BadTable>& info) { return std::string(info.param.name); });

}  // namespace
