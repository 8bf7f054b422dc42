// The editor's command line and the names kept for documents.
#include "editor/core/command_line.h"

#include <gtest/gtest.h>

#include <climits>

namespace drelm::editor {
namespace {

// Runs ParseCommandLine over a table of argument lists and compares every expected field of the
// result, then checks the number reader at the limits of int. A row lists just the arguments after
// the program path; the test body puts the path in front before parsing. An index of -1 means that
// no index switch was given, which differs from 0, the result of a switch without digits.
struct LineCase {
  const char* name;
  std::vector<std::string> args;  // after the program path
  int index;
  EditorMode mode;
  ShellCommand command;
  std::string file;
  bool taken;
};

class CommandLineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLineTable, ArgumentsGiveIndexModeAndCommand) {
  const LineCase& c = GetParam();
  std::vector<std::string> args = c.args;
  args.insert(args.begin(), "/usr/lib/drelm/scrivane");
  const CommandLine line = ParseCommandLine(args);
  EXPECT_EQ(line.program_path, "/usr/lib/drelm/scrivane");
  EXPECT_EQ(line.disclaimer_index, c.index);
  EXPECT_EQ(line.mode, c.mode);
  EXPECT_EQ(line.shell_command, c.command);
  EXPECT_EQ(line.shell_file_name, c.file);
  // One expected value serves both fields: the document path has to equal the shell's file name,
  // and both are empty when no file is opened.
  EXPECT_EQ(line.document_path, c.file);
  EXPECT_EQ(line.taken, c.taken);
}

constexpr auto kHtml = EditorMode::kHtml;
constexpr auto kPlain = EditorMode::kPlainText;
constexpr auto kNew = ShellCommand::kFileNew;
constexpr auto kOpen = ShellCommand::kFileOpen;

// The last of index and file decides the command: "a.htm" after "/d2" opens the file and keeps
// index 2, while "/d2" after "a.htm" drops the file and goes back to kFileNew.
INSTANTIATE_TEST_SUITE_P(
    Editor, CommandLineTable,
    ::testing::Values(
        LineCase{"NoArguments", {}, -1, kHtml, kNew, "", false},
        LineCase{"ConsoleHtml", {"/d3"}, 3, kHtml, kNew, "", true},
        LineCase{"ConsolePlainText", {"/d3", "/p"}, 3, kPlain, kNew, "", true},
        LineCase{"LonePlainSwitchTakesNothing", {"-p"}, -1, kPlain, kNew, "", false},
        LineCase{"UpperCaseSwitch", {"/D7"}, 7, kHtml, kNew, "", true},
        LineCase{"NoDigitsIsZero", {"/dx"}, 0, kHtml, kNew, "", true},
        LineCase{"BlanksAndSign", {"-d  -2"}, -2, kHtml, kNew, "", true},
        LineCase{"DigitsStopAtOtherCharacter", {"/d12ab"}, 12, kHtml, kNew, "", true},
        LineCase{"UnknownSwitchIgnored", {"/x", "-"}, -1, kHtml, kNew, "", false},
        LineCase{"FileAfterIndexWins", {"/d2", "a.htm"}, 2, kHtml, kOpen, "a.htm", true},
        LineCase{"IndexAfterFileWins", {"a.htm", "/d2"}, 2, kHtml, kNew, "", true},
        LineCase{"AbsolutePathIsAFile", {"/srv/disclaimers/legal.htm"}, -1, kHtml, kOpen,
                 "/srv/disclaimers/legal.htm", true},
        LineCase{"PathInRootFolderWithDoubleSlash", {"//d.htm"}, -1, kHtml, kOpen, "//d.htm",
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadSignedDecimal, HeldAtTheEndsOfTheRange) {
  EXPECT_EQ(ReadSignedDecimal("99999999999"), INT_MAX);
  EXPECT_EQ(ReadSignedDecimal("-99999999999"), INT_MIN);
  // INT_MIN has a magnitude one above INT_MAX, so this value must come out exact and not be held
  // one short.
  EXPECT_EQ(ReadSignedDecimal("-2147483648"), INT_MIN);
  EXPECT_EQ(ReadSignedDecimal("+"), 0);
}

}  // namespace
}  // namespace drelm::editor
