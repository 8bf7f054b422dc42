// Disclaimers saved by the editor, read by hivexget from the working copy saved as a hive.
#include <gtest/gtest.h>

#include "common/disclaimer/disclaimer_text.h"
#include "common/registry/registry_hive.h"
#include "editor_fixture.h"
#include "platform/registry/registry.h"
#include "run_program.h"

namespace drelm::editor::testing {
namespace {

namespace reg = platform::registry;

// HiveValue - one value of the saved working copy as hivexget prints it.
std::string HiveValue(const std::string& hive, const std::string& key, const std::string& value) {
  // hivexget ends its output with a line break, which is why the expected values below do too.
  const ProgramResult run = RunProgram({"hivexget", hive, key, value});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

TEST_F(EditorTest, SavedDisclaimersReadBackByHivexget) {
  Seed(common::kDisclaimerHtml, 0, u"Legal", u"old", u"", u"", 3);
  Seed(common::kDisclaimerPlainText, 0, u"Memo", u"old", u"", u"", 3);
  ASSERT_TRUE(StartApp({"/d0"}));
  // The text is cut at its two markers: what precedes the body marker is the top, what lies
  // between them the signature, and what follows the reply marker the bottom, here empty.
  Doc().SetText(u"<b>Caf\u00e9 \u20ac</b><p>{MESSAGE BODY}</p>\u65e5\u672c\U0001F600"
                u"<p>{MESSAGE REPLY}</p>");
  ASSERT_TRUE(Doc().OnFileSave());
  // Ends the first session before the next one starts on the same working copy.
  app_.reset();
  ASSERT_TRUE(StartApp({"/d0", "/p"}));
  Doc().SetText(u"{MESSAGE BODY}\r\n{MESSAGE REPLY}\r\n" + std::u16string(5000, u'\u00e9'));
  ASSERT_TRUE(Doc().OnFileSave());

  const std::string hive = (root_ / "kesttmp.hive").string();
  // The hive is written after both saves, so one file shows the results of the two sessions.
  ASSERT_EQ(common::RegSaveKeyToFile(reg::HKEY_LOCAL_MACHINE, "Software\\Hollinar\\KESTTMP",
                                     hive.c_str()),
            0);
  EXPECT_EQ(HiveValue(hive, "\\Disclaimers\\HTML\\0", "Top disclaimer"),
            "<b>Caf\xC3\xA9 \xE2\x82\xAC</b>\n");
  EXPECT_EQ(HiveValue(hive, "\\Disclaimers\\HTML\\0", "Signature disclaimer"),
            "\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80\n");
  // An empty part is still stored as a value; a missing one would make hivexget fail.
  EXPECT_EQ(HiveValue(hive, "\\Disclaimers\\HTML\\0", "Bottom disclaimer"), "\n");
  EXPECT_EQ(HiveValue(hive, "\\Disclaimers\\HTML\\0", "Positioning"), "4\n");
  EXPECT_EQ(HiveValue(hive, "\\Disclaimers\\HTML\\0", "Name"), "Legal\n");
  std::string bottom;
  // Of the 5000 letters 4095 are kept. The limit counts characters, not UTF-8 bytes: the expected
  // output is 8190 bytes long before its line break.
  for (int i = 0; i < 4095; ++i) bottom += "\xC3\xA9";
  EXPECT_EQ(HiveValue(hive, "\\Disclaimers\\PlainText\\0", "Bottom disclaimer"), bottom + "\n");
  EXPECT_EQ(HiveValue(hive, "\\Disclaimers\\PlainText\\0", "Positioning"), "0\n");
  EXPECT_EQ(HiveValue(hive, "\\", "Update settings"), "3\n");
}

}  // namespace
}  // namespace drelm::editor::testing
