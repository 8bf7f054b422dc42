// The console's start, its commands and its close against the real service: the console mode
// found at start, Update over cluster nodes, Revert, the offer of unsent changes at close, and
// the engine state asked for and changed.
#include <gtest/gtest.h>

#include "console/core/component.h"
#include "console/core/component_data.h"
#include "console/core/delegation_base.h"
#include "console/core/service_client.h"
#include "console/core/snapin_identity.h"
#include "console/core/transfer_client.h"
#include "console/core/transfer_commands.h"
#include "transfer_fixture.h"

namespace drelm::console::testing {
namespace {

// The tests write to both trees and then read them back: what changed under kLive shows that
// something was sent, and what changed under kWork shows that something was edited or reverted.
const std::u16string kLive = kProductKey;
const std::u16string kWork = kWorkingKey;

// FolderNode - a root or folder that counts its synchronisations and expansions.
class FolderNode : public CDelegationBase {
 public:
  std::u16string GetDisplayName(int) override { return u"Drelm Disclaimer"; }
  int GetBitmapIndex() override { return 0; }
  std::u16string GetHelpTopic() override { return u""; }
  // The comma operator raises the counter first and then yields kSOk, so a caller sees plain
  // success whatever the count is.
  int32_t Synchronize(ConsoleHost&) override { return ++synchronized, kSOk; }
  int32_t OnExpand(CComponentData&, ConsoleHost&, ScopeItem) override { return ++expanded, kSOk; }
  int synchronized = 0;
  int expanded = 0;
};

// MakeRoot - a root with one folder below it; answered receives what the root was told.
RootFactory MakeRoot(int* answered) {
  // The lambda keeps only the pointer, so the caller's int must still exist when the component
  // data calls the factory. Callers preset it to -1, which tells "never called" from the answers 0
  // and 1.
  return [answered](bool service_answered) {
    *answered = service_answered;
    auto root = std::make_unique<FolderNode>();
    // The root is scope item 1 and the folder is 2. Later checks on selected_items and
    // deleted_items rely on these two numbers.
    root->SetScopeItem(1);
    root->AddChild(std::make_unique<FolderNode>())->SetScopeItem(2);
    return root;
  };
}

TEST_F(ConsoleTransferTest, TheConsoleModeComesFromTheConfigurationFound) {
  // In the third row the live tree counts 0 domains and the working copy 1, and the expected mode
  // is kNormal: the working copy's count decides, not the live one. The last row has 2 live
  // domains but is no full installation, which outranks the count.
  struct Row {
    const char* name;
    uint32_t full, live_domains;
    int working_domains;  // -1: no working copy
    ConsoleMode mode;
    bool working_copy_left;
  } rows[] = {
      {"no mail domains", 1, 0, -1, ConsoleMode::kNoDomains, true},
      {"mail domains", 1, 2, -1, ConsoleMode::kNormal, true},
      {"an existing working copy is kept", 1, 0, 1, ConsoleMode::kNormal, true},
      {"not a full installation", 0, 2, -1, ConsoleMode::kNoConfiguration, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row writes only the values it needs, so whatever the row before it left behind has to
    // be reset first.
    ResetConfiguration();
    SetDword(kLive, kFullInstallationValue, row.full);
    SetDword(kLive + u"\\Domains", kCountValue, row.live_domains);
    // The minus one must be caught before the cast, which would turn it into a huge count. For
    // those rows the test writes nothing under kWork, so a working copy found afterwards was made
    // by the start.
    if (row.working_domains >= 0) SetDword(kWork + u"\\Domains", kCountValue, static_cast<uint32_t>(row.working_domains));
    RecordingConsoleHost host;
    ConsoleModule module(host, {});
    int answered = -1;
    // The whole start has run when this constructor returns: the mode, the working copy and the
    // answer given to the root factory are checked with no further call.
    CComponentData data(module, MakeRoot(&answered));
    EXPECT_EQ(module.Mode(), row.mode);
    EXPECT_EQ(KeyExists(kWork), row.working_copy_left);
    EXPECT_EQ(answered, 1);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(module.HelpFile(), u"/opt/local/Disclaimer.chm");
  }
}

TEST_F(ConsoleTransferTest, UpdateSendsToEachClusterNodeThenToTheAdministeredComputer) {
  // The working copy has to exist before the lines below edit it, and a failure here would make
  // every later check meaningless.
  ASSERT_TRUE(RetrieveConfigurationData(module_, false, true));
  // "Other" is the marker for the administered computer: it must read "sent" under kLive once the
  // command is through.
  SetText(kWork, u"Other", "sent");
  // Nodes start at version 5 and the working copy has 12, so a node's version alone tells whether
  // it was updated.
  SetDword(kWork + u"\\Settings", kVersionValue, 12);
  // The click depends on this mark; the last part of the test shows that with the mark at 0 the
  // command sends nothing.
  SetDword(kWork, kUpdateSettingsValue, kChangesPending);
  // Of the four rows, node 0 succeeds, node 1 fails, node 2 is disabled and node 3 has no path.
  // Only the first two count as tried, which gives the "1 of 2" in the final message.
  struct NodeRow {
    const char* name;
    const char* path;
    uint32_t enabled;  // 0 = enabled
  } nodes[] = {
      {"this computer", "\\\\.", 0},
      {"unreachable", "\\\\.\\nowhere", 0},
      {"disabled", "\\\\.", 1},
      {"no path", "", 0},
  };
  const std::u16string cluster = kWork + u"\\Cluster";
  SetDword(cluster, kCountValue, 4);
  for (int i = 0; i < 4; ++i) {
    const std::u16string key = cluster + u"\\" + platform::text::Utf8ToUtf16(std::to_string(i));
    SetText(key, u"Name", nodes[i].name);
    SetText(key, u"Path (UNC)", nodes[i].path);
    SetDword(key, u"Enabled", nodes[i].enabled);
    SetDword(key, kVersionValue, 5);
  }
  // With these two options set, disabled node 2 is expected to keep version 5 and the failure of
  // node 1 to raise no box.
  ASSERT_EQ(common::RegWriteDword(HKEY_CURRENT_USER, kRemoteKey, u"Update enabled only", 1), 1);
  ASSERT_EQ(common::RegWriteDword(HKEY_CURRENT_USER, kRemoteKey, u"Ignore errors", 1), 1);

  int answered = -1;
  CComponentData data(module_, MakeRoot(&answered));
  CComponent view(data);
  // The cookie is the folder's, not the root's, so it is the folder that must be synchronised once
  // and selected again afterwards as item 2.
  ASSERT_EQ(view.ControlbarNotify({ConsoleEvent::kButtonClick, data.Root()->GetChild(0)->GetCookie(), 0,
                                   kCommandUpdate}),
            kSOk);

  EXPECT_EQ(host_.timed_dialog, kNodeUpdateDialog);
  // The second number counts the nodes walked, so the disabled node and the one without a path
  // move the progress on as well.
  EXPECT_EQ(host_.dialog_progress, (std::vector<std::pair<int, int>>{{1066, 1}, {1066, 2}, {1066, 3}, {1066, 4}}));
  ASSERT_EQ(host_.dialog_texts.size(), 4u);
  EXPECT_EQ(host_.dialog_texts[1], std::make_pair(1015, std::u16string(u"unreachable")));
  // The reachable node got the working copy's version; the failed one kept its own, quietly.
  EXPECT_EQ(Dword(cluster + u"\\0", kVersionValue), 12u);
  EXPECT_EQ(Dword(cluster + u"\\1", kVersionValue), 5u);
  EXPECT_EQ(Dword(cluster + u"\\2", kVersionValue), 5u);
  EXPECT_TRUE(host_.boxes.empty()) << ::testing::PrintToString(host_.BoxTexts());
  EXPECT_EQ(Text(kLive, u"Other"), "sent");
  // A completed Update clears the mark, and the second click below relies on that.
  EXPECT_EQ(Dword(kWork, kUpdateSettingsValue), 0u);
  EXPECT_EQ(static_cast<FolderNode*>(data.Root()->GetChild(0))->synchronized, 1);
  EXPECT_EQ(host_.selected_items, std::vector<ScopeItem>{2});
  // What was done is said once, after the whole walk.
  EXPECT_EQ(host_.done, std::vector<std::u16string>{u"The configuration data was sent to the local computer. "
                                                    u"1 of 2 cluster nodes were updated."});

  // Without unsent changes the command sends nothing.
  SetText(kWork, u"Other", "unsent");
  // The host keeps the last dialog it was asked for, so it is cleared to make a 0 after the next
  // click mean that none was opened.
  host_.timed_dialog = 0;
  ASSERT_EQ(view.ControlbarNotify({ConsoleEvent::kButtonClick, 0, 0, kCommandUpdate}), kSOk);
  EXPECT_EQ(host_.timed_dialog, 0);
  EXPECT_EQ(Text(kLive, u"Other"), "sent");
}

TEST_F(ConsoleTransferTest, ACancelledNodeUpdateStopsAtTheNodeReached) {
  ASSERT_TRUE(RetrieveConfigurationData(module_, false, true));
  SetDword(kWork + u"\\Settings", kVersionValue, 12);
  const std::u16string cluster = kWork + u"\\Cluster";
  SetDword(cluster, kCountValue, 2);
  // Neither a name nor an "Enabled" value is written, yet node 0 must be updated: a missing
  // "Enabled" does not exclude a node.
  for (const char16_t* key : {u"\\0", u"\\1"}) {
    SetText(cluster + key, u"Path (UNC)", "\\\\.");
    SetDword(cluster + key, kVersionValue, 5);
  }
  int answered = -1;
  CComponentData data(module_, MakeRoot(&answered));
  // One tick passes before the cancel, so node 0 is already at 12 while node 1 keeps its 5. What
  // was sent before the cancel is not taken back.
  host_.cancel_after_ticks = 1;
  // The command is called directly instead of through a toolbar click, and this test writes no
  // pending mark of its own.
  RunUpdateCommand(data, *data.Root(), host_);
  EXPECT_EQ(Dword(cluster + u"\\0", kVersionValue), 12u);
  EXPECT_EQ(Dword(cluster + u"\\1", kVersionValue), 5u);
}

// The Cluster node lists eight servers; the Update sends to those it lists, not to a ninth.
TEST_F(ConsoleTransferTest, TheUpdateWalksOnlyTheListedServers) {
  ASSERT_TRUE(RetrieveConfigurationData(module_, false, true));
  SetDword(kWork + u"\\Settings", kVersionValue, 12);
  const std::u16string cluster = kWork + u"\\Cluster";
  SetDword(cluster, kCountValue, 9);
  for (int i = 0; i < 9; ++i) {
    const std::u16string key = cluster + u"\\" + platform::text::Utf8ToUtf16(std::to_string(i));
    // The temporary string lives until the end of this statement, so the pointer is valid for the
    // call but must not be kept.
    SetText(key, u"Name", ("server " + std::to_string(i)).c_str());
    SetText(key, u"Path (UNC)", "\\\\.");
    SetDword(key, kVersionValue, 5);
  }
  int answered = -1;
  CComponentData data(module_, MakeRoot(&answered));
  RunUpdateCommand(data, *data.Root(), host_);
  EXPECT_EQ(host_.dialog_progress.size(), 8u);
  // Numbering starts at 0, so key 7 is the eighth and last server walked and key 8 is the ninth,
  // left at version 5 although the stored count is 9.
  EXPECT_EQ(Dword(cluster + u"\\7", kVersionValue), 12u);
  EXPECT_EQ(Dword(cluster + u"\\8", kVersionValue), 5u);
}

TEST_F(ConsoleTransferTest, ComputerNamesCompareWithoutCaseOrLeadingBackslashes) {
  struct Row {
    const char16_t *a, *b;
    bool same;
  } rows[] = {
      {u"\\\\Mail1.Example", u"mail1.example", true},
      {u"mail1", u"\\\\MAIL1", true},
      {u"mail1", u"mail10", false},
      {u"", u"\\\\", true},
  };
  // "mail1" against "mail10" shows that the whole name counts and not a common beginning. A name
  // of backslashes only is reduced to nothing and so equals the empty name.
  for (const Row& row : rows) EXPECT_EQ(SameComputer(row.a, row.b), row.same) << platform::text::Utf16ToUtf8(row.a);
}

TEST_F(ConsoleTransferTest, RevertReplacesTheWorkingCopyAndReloadsTheTree) {
  int answered = -1;
  CComponentData data(module_, MakeRoot(&answered));
  CComponent view(data);
  // The edit is made after the start has run, so the start cannot have a part in what happens to
  // it.
  SetText(kWork, u"Other", "mine");
  SetDword(kWork, kUpdateSettingsValue, kChangesPending);
  auto* root = static_cast<FolderNode*>(data.Root());

  // The refusal is tried first because it must leave everything as it was; the same tree and the
  // same edit then serve for the accepted Revert.
  host_.Answer(mb::kIdNo);
  ASSERT_EQ(view.ControlbarNotify({ConsoleEvent::kButtonClick, 0, 0, kCommandRevert}), kSOk);
  EXPECT_EQ(Text(kWork, u"Other"), "mine");
  EXPECT_EQ(root->expanded, 0);

  host_.Answer(mb::kIdYes);
  ASSERT_EQ(view.ControlbarNotify({ConsoleEvent::kButtonClick, 0, 0, kCommandRevert}), kSOk);
  EXPECT_EQ(Text(kWork, u"Other"), "live");
  EXPECT_EQ(Dword(kWork, kUpdateSettingsValue), 0xFFFFFFFFu);
  // The click carried cookie 0, the root, so the root is expanded anew, its folder's item 2 is
  // removed and its own item 1 is selected.
  EXPECT_EQ(root->expanded, 1);
  EXPECT_EQ(host_.deleted_items, std::vector<ScopeItem>{2});
  EXPECT_EQ(host_.selected_items, std::vector<ScopeItem>{1});
}

// The number in kUpdateSettingsValue alone decides whether to ask: in the first row "Other" is
// edited too, but with 0 the working copy goes without a question and the live value stays. After
// a No the working copy remains, so the changes are not lost.
TEST_F(ConsoleTransferTest, ClosingTheConsoleOffersOnlyUnsentChangesOnce) {
  struct Row {
    const char* name;
    uint32_t update_settings;
    int answer;
    size_t boxes;
    bool sent, working_copy_left;
  } rows[] = {
      {"nothing unsent", 0, 0, 0, false, false},
      {"unsent, yes", 3, mb::kIdYes, 1, true, false},
      {"unsent, no", 3, mb::kIdNo, 1, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetConfiguration();
    RecordingConsoleHost host;
    ConsoleModule module(host, {});
    int answered = -1;
    CComponentData data(module, MakeRoot(&answered));
    CComponent view(data);
    CComponent second_view(data);
    SetText(kWork, u"Other", "sent");
    SetDword(kWork, kUpdateSettingsValue, row.update_settings);
    // The first row expects no box, so no answer is prepared for it.
    if (row.answer) host.Answer(row.answer);
    // Closing a view leaves the working copy alone; the console's close offers it once.
    ASSERT_EQ(second_view.Destroy(), kSOk);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_TRUE(KeyExists(kWork));
    ASSERT_EQ(view.Destroy(), kSOk);
    ASSERT_EQ(data.Destroy(), kSOk);
    // A second close must succeed and ask nothing more; the box count below would otherwise be 2
    // in the rows with unsent changes.
    ASSERT_EQ(data.Destroy(), kSOk);
    EXPECT_EQ(host.boxes.size(), row.boxes);
    EXPECT_EQ(Text(kLive, u"Other"), row.sent ? "sent" : "live");
    EXPECT_EQ(KeyExists(kWork), row.working_copy_left);
  }
}

TEST_F(ConsoleTransferTest, TheEngineStateComesFromTheService) {
  int32_t state = -1;
  std::u16string text;
  int32_t result = RequestServiceStatus(module_, &state, kPipe, true, 2, true, &text);
  // The engine's real state is not under the test's control, so both outcomes are accepted:
  // success with a state from 0 to 4, or a negative result together with kEngineStateFailed.
  if (result == 0) {
    EXPECT_GE(state, 0);
    EXPECT_LE(state, 4);
  } else {
    EXPECT_LT(result, 0);
    EXPECT_EQ(state, kEngineStateFailed);
  }
  // A box may appear only if there was text to show.
  EXPECT_EQ(host_.boxes.size(), text.empty() ? 0u : 1u);
  EXPECT_EQ(host_.progress_types, std::vector<int>{8});
  // Whatever the outcome, the progress display that was opened must have been closed again.
  EXPECT_EQ(host_.open_progress, 0);
}

TEST_F(ConsoleTransferTest, AnUnansweredStateRequestIsLoggedOrOfferedAgain) {
  int32_t state = -1;
  // The only differing argument of the two calls is the 0 here and the 1 below: with 0 the failure
  // brings no box, with 1 the user is asked.
  EXPECT_EQ(RequestServiceStatus(module_, &state, kDeadPipe, true, 0, false, nullptr), platform::text::kEFail);
  EXPECT_EQ(state, kEngineStateUnknown);
  EXPECT_TRUE(host_.boxes.empty());

  // One Yes is prepared. It answers the first box and causes a second attempt, which fails too and
  // brings the second box; nothing is prepared for that one and the loop ends.
  host_.Answer(mb::kIdYes);
  EXPECT_EQ(RequestServiceStatus(module_, &state, kDeadPipe, true, 1, false, nullptr), platform::text::kEFail);
  ASSERT_EQ(host_.boxes.size(), 2u);
  // Searching backwards from position 0 can match only at the very start, so this checks the
  // beginning of the text and leaves the rest open.
  EXPECT_EQ(host_.BoxTexts()[0].rfind("Failed to get the service state (connection error). ", 0), 0u)
      << host_.BoxTexts()[0];
  EXPECT_NE(host_.BoxTexts()[0].find("Would you like to try again?"), std::string::npos);
}

TEST_F(ConsoleTransferTest, AStateChangeWithoutServiceIsMadeHereOnlyForThisComputer) {
  // This computer: the helpers change the state and their text is shown.
  (void)RequestServiceStateChange(module_, kDeadPipe, true, 2, 0);
  // The requested state 2 must reach the helpers unchanged and exactly once.
  EXPECT_EQ(state_ops_, std::vector<int>{2});
  ASSERT_FALSE(host_.boxes.empty());
  EXPECT_EQ(host_.BoxTexts()[0], "The engine was paused.");
  EXPECT_EQ(host_.boxes[0].style, mb::kOk | mb::kIconInformation);

  // Another computer: nothing is changed here; the failure is offered again (No).
  host_.boxes.clear();
  // Both records are emptied, since the pause made above would otherwise be taken for a change
  // made for the other computer.
  state_ops_.clear();
  EXPECT_EQ(RequestServiceStateChange(module_, kDeadPipe, false, 0, 1), kEngineStateUnknown);
  EXPECT_TRUE(state_ops_.empty());
  ASSERT_FALSE(host_.boxes.empty());
  EXPECT_EQ(host_.BoxTexts()[0].rfind("Failed to change the service state (connection error). ", 0), 0u);
}

// Without a running service.
class ConsoleWithoutServiceTest : public ::testing::Test {
 protected:
  // GoogleTest runs this once before the suite's first test. The class does not derive from
  // ConsoleTransferTest, so there is no module_ or host_ here and the test builds its own.
  static void SetUpTestSuite() { service::testing::MakeHarnwickRoot(); }
};

TEST_F(ConsoleWithoutServiceTest, AStartWithoutServiceReadsNoConfiguration) {
  struct Row {
    const char* name;
    uint32_t full;
    std::vector<std::string> boxes;
    ConsoleMode mode;
  } rows[] = {
      {"full installation",
       1,
       {"Failed to get the service state. Is the Drelm Disclaimer Com (HARNWICK) service running?"},
       ConsoleMode::kNormal},
      {"not a full installation", 0, {}, ConsoleMode::kNoConfiguration},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetConfiguration();
    SetDword(kLive, kFullInstallationValue, row.full);
    // The leftover shows what an unanswered start does to an existing working copy: it stays on a
    // full installation and is gone on any other.
    SetText(kWork, u"Other", "left over");
    RecordingConsoleHost host;
    ConsoleModule module(host, {});
    int answered = -1;
    CComponentData data(module, MakeRoot(&answered));
    EXPECT_EQ(answered, 0);
    EXPECT_FALSE(module.ServiceAnswered());
    EXPECT_EQ(host.BoxTexts(), row.boxes);
    // No domain count is written, and still a full installation gets kNormal. With the service
    // answering, a count of 0 gives kNoDomains instead.
    EXPECT_EQ(module.Mode(), row.mode);
    EXPECT_EQ(Text(kWork, u"Other"), row.full ? "left over" : "");
  }
}

}  // namespace
}  // namespace drelm::console::testing
