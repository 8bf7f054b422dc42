// The scrivane program started as the console starts it, checking the document and ending.
#include <gtest/gtest.h>

#include <fstream>

#include "common/registry.h"
#include "editor_fixture.h"
#include "run_program.h"

namespace drelm::editor::testing {
namespace {

struct RunCase {
  const char* name;
  std::vector<std::string> args;
  int exit_code;
  std::string out;  // expected standard output
  std::string err;  // a text standard error must hold
};

class ScrivaneProgram : public EditorTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(ScrivaneProgram, ExitStatusAndReport) {
  Seed(common::kDisclaimerHtml, 0, u"Legal", u"<b>L\u00e9gal</b>", u"", u"");
  Seed(common::kDisclaimerPlainText, 0, u"Memo", u"text", u"", u"");
  std::ofstream(root_ / "page.htm") << "<p>page</p>";
  std::vector<std::string> argv{SCRIVANE_PROGRAM};
  for (const std::string& arg : GetParam().args)
    argv.push_back(arg == "FILE" ? (root_ / "page.htm").string() : arg);
  const ProgramResult run = RunProgram(argv);
  EXPECT_EQ(run.exit_code, GetParam().exit_code) << run.err;
  EXPECT_EQ(run.out, GetParam().out);
  EXPECT_NE(run.err.find(GetParam().err), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Editor, ScrivaneProgram,
    ::testing::Values(
        RunCase{"HtmlDisclaimer", {"--browser=none", "/d0"}, 0,
                "loaded html disclaimer 0 \"Legal\": 55 characters\n", ""},
        RunCase{"PlainTextDisclaimer", {"/d0", "/p", "--browser=none"}, 0,
                "loaded plain-text disclaimer 0 \"Memo\": 37 characters\n", ""},
        RunCase{"File", {"--browser=none", "FILE"}, 0,
                "loaded html file -1 \"page.htm\": 11 characters\n", ""},
        RunCase{"EmptyDocument", {"--browser=none"}, 0,
                "loaded html disclaimer -1 \"Untitled\": 0 characters\n", ""},
        RunCase{"MissingDisclaimer", {"--browser=none", "/d4"}, 1, "",
                "scrivane: Failed to load the disclaimer.\n"},
        RunCase{"MissingFile", {"--browser=none", "/nowhere/x.htm"}, 1, "",
                "Cannot find this file."},
        RunCase{"NoBrowserChoice", {"/d0"}, 2, "", "usage: scrivane --browser=none"},
        RunCase{"UnknownBrowser", {"--browser=firefox", "/d0"}, 2, "", "unknown browser 'firefox'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorTest, ScrivaneWithoutWorkingCopyFails) {
  ASSERT_EQ(common::RegDeleteKeyTree(platform::registry::HKEY_LOCAL_MACHINE, kWorkingCopyKey), 0);
  const ProgramResult run = RunProgram({SCRIVANE_PROGRAM, "--browser=none", "/d0"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("scrivane: Failed to load the settings.\n"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace drelm::editor::testing
