// The mail server node over a working copy without a service: its state from the working copy,
// the toolbar and menu by state, the question before a start with unsent changes, and the
// server page's virtual server.
#include <gtest/gtest.h>

#include "console/core/console_keys.h"
#include "console/core/mail_server_nodes.h"
#include "console/core/snapin_identity.h"
#include "console/core/working_copy.h"
#include "console_store.h"
#include "platform/text/utf.h"

namespace drelm::console::testing {
namespace {

using platform::text::Utf16ToUtf8;

class MailServerNodeTest : public ConsoleStoreTest {
 protected:
  void SetUp() override {
    // The base prepares the store, so it has to run before the first write.
    ConsoleStoreTest::SetUp();
    // Makes the working copy exist. Without one the node reports state 4, engine missing, whatever
    // a test meant to check.
    ASSERT_TRUE(WriteNumber(kWorkingSettingsKey, kVersionValue, 1));
  }
  // Toolbar - the node's toolbar as a view attaches it when the node is selected.
  std::shared_ptr<RecordingToolbar> Attach(CMailServers& node) {
    auto toolbar = std::make_shared<RecordingToolbar>();
    RecordingControlbar bar;
    node.OnSetToolbar(nullptr, &bar, toolbar, true, true);
    // The control bar ends with this call, but the toolbar lives on in the returned pointer. Later
    // state changes show up in it without attaching again.
    return toolbar;
  }
  // Shown - Start, Pause, Stop, Restart as E (enabled), P (pressed), - (disabled), with "?" after
  // an indeterminate one.
  static std::string Shown(const RecordingToolbar& toolbar) {
    std::string shown;
    for (int command : {kCommandStart, kCommandPause, kCommandStop, kCommandRestart}) {
      // Pressed is looked up first because a button can be pressed and enabled at once, and the
      // letter P must win. State 2 reads "PEEE": Start pressed, the other three enabled.
      shown += toolbar.Has(command, ButtonState::kPressed)   ? "P"
               : toolbar.Has(command, ButtonState::kEnabled) ? "E"
                                                             : "-";
      if (toolbar.Has(command, ButtonState::kIndeterminate)) shown += "?";
    }
    return shown;
  }
  // Grayed - the greyed items of the node's menu, by text.
  static std::string Grayed(CMailServers& node) {
    std::vector<MenuItem> items;
    node.OnAddMenuItems(&items, menu::kAllowedAll);
    std::string grayed;
    for (const MenuItem& item : items) {
      // Each name is followed by a space, the last one too, so the expected strings end in a
      // space.
      if (item.flags & menu::kGrayed) grayed += Utf16ToUtf8(item.text) + " ";
    }
    return grayed;
  }
  // This and ops_ stand before helped_, whose helpers write to them, so they are ready first and
  // outlive it.
  int count_asked_ = 0;
  std::vector<int> ops_;
  // The lambda is called on the spot, so that the helpers are filled in before the module receives
  // them.
  ConsoleModule helped_{host_, [this] {
                          ConsoleServerHelpers helpers;
                          helpers.set_service_state = [this](int op, char*, size_t) {
                            // Notes the operation and reports success with 0, without starting or
                            // stopping anything.
                            ops_.push_back(op);
                            return 0;
                          };
                          helpers.get_service_count = [this](char*, size_t) {
                            ++count_asked_;
                            // Three servers make a list of four entries, as "All" comes first.
                            return 3;
                          };
                          return helpers;
                        }()};
};

TEST_F(MailServerNodeTest, ButtonsAndMenuFollowTheState) {
  struct Case {
    int32_t state;
    const char* word;
    const char* buttons;
    const char* grayed;  // with no unsent changes: Update and Revert always
  } cases[] = {
      {0, "STOPPED", "E-P-", "Pause Stop Restart Update Revert "},
      {1, "PAUSED", "EPEE", "Pause Restart Update Revert "},
      {2, "RUNNING", "PEEE", "Start Update Revert "},
      {3, "RUNNING *", "PEEE", "Start Update Revert "},
      {4, "ENGINE MISSING", "-?-?P?-?", "Start Pause Stop Restart Update Revert "},
      {8, "REQUIRES UPDATING", "-?-?P?-?", "Start Pause Stop Restart Update Revert "},
  };
  // One node and one toolbar serve all the cases, so each state must also undo the marks left by
  // the one before it.
  CMailServers node(helped_);
  auto toolbar = Attach(node);
  for (const Case& c : cases) {
    node.StoreEngineState(c.state);
    EXPECT_EQ(Utf16ToUtf8(node.Server()->GetDisplayName(1)), c.word) << c.state;
    EXPECT_EQ(Shown(*toolbar), c.buttons) << c.state;
    EXPECT_EQ(Grayed(node), c.grayed) << c.state;
  }
  // A passing state (waiting) keeps the buttons of the state before and clears the mark.
  node.StoreEngineState(1);
  node.StoreEngineState(6);
  EXPECT_EQ(Shown(*toolbar), "EPEE");
  // The word follows a passing state even though the buttons don't.
  EXPECT_EQ(Utf16ToUtf8(node.Server()->GetDisplayName(1)), "WAITING");
}

TEST_F(MailServerNodeTest, AnUnreadStateSaysWhy) {
  CMailServers node(helped_);
  node.StoreEngineState(5);
  // Here the column holds the cause and the command that helps, not just a word for the state.
  EXPECT_EQ(Utf16ToUtf8(node.Server()->GetDisplayName(1)),
            "ERROR: the disclaimer service (HARNWICK) does not answer; start it with \"drelm-service start HARNWICK\"");
}

TEST_F(MailServerNodeTest, TheStateOfAWorkingCopyThatWasNeverSentOrIsMissing) {
  ASSERT_TRUE(WriteNumber(kWorkingKey, kFirstRunValue, 1));
  CMailServers fresh(helped_);
  // No state was stored in this test; the first-run mark alone decides the answer.
  EXPECT_EQ(fresh.StoredEngineState(), kStateRequiresUpdating);
  EXPECT_EQ(Shown(*Attach(fresh)), "-?-?P?-?");

  ASSERT_TRUE(DeleteKey(kWorkingKey));
  // A new node, so that nothing the first one may hold can pass for the state of the deleted
  // working copy.
  CMailServers missing(helped_);
  EXPECT_EQ(missing.StoredEngineState(), 4);
  EXPECT_EQ(Utf16ToUtf8(missing.Server()->GetDisplayName(1)), "ENGINE MISSING");
}

TEST_F(MailServerNodeTest, AStartWithUnsentChangesAsksFirstAndNoLeavesTheEngineAlone) {
  CMailServers node(helped_);
  node.StoreEngineState(0);
  ASSERT_TRUE(WriteNumber(kWorkingKey, kUpdateSettingsValue, kChangesPending));
  // Queued beforehand because the box is answered inside the call that follows.
  host_.Answer(mb::kIdNo);
  node.ChangeEngineState(kOpStart, true);
  ASSERT_EQ(host_.BoxTexts(),
            std::vector<std::string>{"You have not updated the configuration data. Are you sure you want to continue?"});
  EXPECT_TRUE(host_.progress_types.empty());
  // The question comes before any work: after No there is no progress window, no operation reaches
  // the helper, and the stored state stays 0.
  EXPECT_TRUE(ops_.empty());
  EXPECT_EQ(node.StoredEngineState(), 0);
}

TEST_F(MailServerNodeTest, TheVirtualServerIsShownAndChosenByItsNumber) {
  CMailServers node(helped_);
  CMailServer& row = *node.Server();
  // With no number stored the row stands for all servers.
  EXPECT_EQ(Utf16ToUtf8(row.GetDisplayName(2)), "All");

  PropertyPages pages;
  row.CreatePropertyPages(&pages, 0);
  RecordingPageSite site(host_);
  DialogPage& page = *pages.front();
  page.OnInit(site);
  const Control* list = page.Find(kMailServerVirtualServers);
  ASSERT_EQ(list->items, (std::vector<std::u16string>{u"All", u"1", u"2", u"3"}));
  EXPECT_EQ(list->selected, 0);
  EXPECT_EQ(count_asked_, 1) << "without the service this computer's helpers count the servers";
  page.SetSelected(kMailServerVirtualServers, 2);
  ASSERT_TRUE(page.OnApply(site));
  // The stored number counts from 0 while the list shows it from 1: position 2 is the entry "2"
  // and stores 1, which the row turns back into "2".
  EXPECT_EQ(Dword(kWorkingKey, kVirtualServerValue), 1u);
  EXPECT_EQ(Utf16ToUtf8(row.GetDisplayName(2)), "2");
  EXPECT_EQ(Dword(kWorkingKey, kUpdateSettingsValue), kChangesPending);
  // The page reports the very row it belongs to, exactly once.
  EXPECT_EQ(site.notified, std::vector<CNodesBase*>{&row});
}

TEST_F(MailServerNodeTest, AnAgentDeliveryTypeHasNoVirtualServers) {
  // The delivery type is read from the product key, not from the working copy, and is set before
  // the node is made.
  ASSERT_TRUE(WriteNumber(kProductKey, kMailDeliveryTypeValue, 4));
  CMailServers node(helped_);
  node.OnShow(host_, true, 1);
  // The virtual server is the third column, at index 2 in the row's texts; this delivery type
  // leaves only the first two.
  ASSERT_EQ(host_.columns.size(), 2u);
  PropertyPages pages;
  node.Server()->CreatePropertyPages(&pages, 0);
  RecordingPageSite site(host_);
  pages.front()->OnInit(site);
  // The control still exists and is merely hidden, so Find doesn't return null.
  EXPECT_FALSE(pages.front()->Find(kMailServerVirtualServers)->visible);
  EXPECT_EQ(count_asked_, 0);
}

}  // namespace
}  // namespace drelm::console::testing
