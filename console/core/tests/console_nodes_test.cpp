// The node interface and the controller: which node operation each event reaches, the numbered
// lists rewritten after a deletion, the working copy marked as changed, and the toolbar.
#include <gtest/gtest.h>

#include <algorithm>

#include "console/core/component.h"
#include "console/core/component_data.h"
#include "console/core/console_keys.h"
#include "console/core/delegation_base.h"
#include "console/core/snapin_identity.h"
#include "console_store.h"
#include "platform/text/utf.h"

namespace drelm::console::testing {
namespace {

using platform::registry::HKEY_LOCAL_MACHINE;
// Entries lie below this key as \0, \1 and so on, with their number in kCountValue. The tests read
// both back to see whether the list is consistent.
const std::u16string kListKey = std::u16string(kWorkingKey) + u"\\Domains";

// EntryNode - one entry of a numbered list, written as its "DomainName".
class EntryNode : public CDelegationBase {
 public:
  explicit EntryNode(std::u16string name) : name_(std::move(name)) {}
  std::u16string GetDisplayName(int) override { return name_; }
  int GetBitmapIndex() override { return 4; }
  std::u16string GetHelpTopic() override { return u""; }

 private:
  std::u16string name_;
};

// ListNode - a list parent over kListKey.
class ListNode : public CDelegationBase {
 public:
  std::u16string GetDisplayName(int) override { return u"Domains"; }
  int GetBitmapIndex() override { return 1; }
  std::u16string GetHelpTopic() override { return u"domains.htm"; }
  int32_t Synchronize(ConsoleHost&) override {
    // SynchronizeList hands over each child with the key it is to be written to. The registry call
    // reports success as 1, which is turned into the bool expected here.
    return SynchronizeList(kListKey, [](CNodesBase& child, const std::u16string& key) {
      return common::RegWriteString(HKEY_LOCAL_MACHINE, key.c_str(), u"DomainName",
                                    child.GetDisplayName(0).c_str()) == 1;
    });
  }
  int32_t OnExpand(CComponentData&, ConsoleHost&, ScopeItem) override {
    // Counting is all that happens: no children are added or removed, so a test can still look at
    // the old children after an expansion.
    ++expanded;
    return kSOk;
  }
  int expanded = 0;
};

// ProbeNode - records the operation each notification reached, with its numbers.
class ProbeNode : public CDelegationBase {
 public:
  // The vector belongs to the test and is shared by every probe in the tree, so it must be
  // declared before the tree and outlive it.
  explicit ProbeNode(std::vector<std::string>* calls) : calls_(calls) {}
  std::u16string GetDisplayName(int) override { return u"Probe"; }
  int GetBitmapIndex() override { return 2; }
  std::u16string GetHelpTopic() override { return u"probe.htm"; }
  int32_t OnExpand(CComponentData&, ConsoleHost&, ScopeItem parent) override { return Note("Expand", parent); }
  int32_t OnShow(ConsoleHost&, bool select, ScopeItem item) override { return Note("Show", select, item); }
  int32_t OnAddImages(ConsoleImageList&, ScopeItem item) override { return Note("AddImages", item); }
  int32_t OnRename(ConsoleHost&, std::u16string_view name) override {
    return Note("Rename " + platform::text::Utf16ToUtf8(name));
  }
  // The two flags become numbers on their way into Note, so scope false and select true are
  // recorded as "Select 0 1".
  int32_t OnSelect(ConsoleHost&, bool scope, bool select) override { return Note("Select", scope, select); }
  int32_t OnRefresh(ConsoleHost&) override { return Note("Refresh"); }
  int32_t OnDelete(ConsoleHost&) override { return Note("Delete"); }
  int32_t OnDblClick(ConsoleHost&) override { return Note("DblClick"); }
  int32_t OnViewChange(CComponent*, ConsoleHost&, intptr_t argument, int mode) override {
    return Note("ViewChange", argument, mode);
  }
  int32_t OnResultPropertyChange(CComponent*, ConsoleHost&) override { return Note("ResultPropertyChange"); }
  int32_t OnScopePropertyChange(CComponentData*, ConsoleHost&) override { return Note("ScopePropertyChange"); }
  int32_t OnContextHelp(ConsoleHost&, std::u16string_view file) override {
    return Note("ContextHelp " + platform::text::Utf16ToUtf8(file));
  }
  int32_t OnSetToolbar(CComponent*, ConsoleControlbar*, const std::shared_ptr<ConsoleToolbar>&, bool scope,
                       bool select) override {
    return Note("SetToolbar", scope, select);
  }
  int32_t OnToolbarCommand(CComponent*, ConsoleHost&, int command) override { return Note("ToolbarCommand", command); }

 private:
  // Minus one stands for "no number" and is left out of the text. Note("Show", 1, 42) gives "Show
  // 1 42", while Note("Refresh") stays a bare word.
  int32_t Note(std::string what, intptr_t a = -1, intptr_t b = -1) {
    if (a != -1) what += " " + std::to_string(a);
    if (b != -1) what += " " + std::to_string(b);
    calls_->push_back(what);
    return kSOk;
  }
  std::vector<std::string>* calls_;
};

class ConsoleNodesTest : public ConsoleStoreTest {};

// ListWithEntries - a list parent with entries named by names, written to the working copy.
std::unique_ptr<ListNode> ListWithEntries(RecordingConsoleHost& host, std::initializer_list<const char16_t*> names) {
  auto list = std::make_unique<ListNode>();
  // The children are added first and written together by the one Synchronize below, which gives
  // them their numbers in the order of names.
  for (const char16_t* name : names) list->AddChild(std::make_unique<EntryNode>(name));
  (void)list->Synchronize(host);
  return list;
}

TEST_F(ConsoleNodesTest, EachEventReachesItsNodeOperation) {
  std::vector<std::string> calls;
  // The factory captures calls by reference, and calls is declared earlier, so it is destroyed
  // only after the tree that writes to it.
  CComponentData data(module_, [&](bool) {
    auto root = std::make_unique<ProbeNode>(&calls);
    root->AddChild(std::make_unique<ProbeNode>(&calls));
    return root;
  });
  std::unique_ptr<CComponent> view = data.CreateComponent();
  const Cookie child = data.Root()->GetChild(0)->GetCookie();
  RecordingImageList images;
  const std::u16string help = data.Module().HelpFile();

  // A kSelect argument packs two flags: 0x10000 has low word 0 (scope) and high word 1 (select).
  // Property changes carry kNoCookie and name their node in the parameter instead. A cookie that
  // belongs to no node, such as child + 8, must be refused with kSFalse and reach no operation.
  struct Row {
    const char* name;
    bool scope_side;
    Notification note;
    std::string reached;  // "" when no node operation may run
    int32_t result;
  } rows[] = {
      {"expand", true, {ConsoleEvent::kExpand, child, 0, 77}, "Expand 77", kSOk},
      {"scope property change names the node in the parameter", true,
       {ConsoleEvent::kPropertyChange, kNoCookie, 0, static_cast<intptr_t>(child)}, "ScopePropertyChange", kSOk},
      {"scope view change", true, {ConsoleEvent::kViewChange, child}, "", kSOk},
      {"scope side ignores a double click", true, {ConsoleEvent::kDblClick, child}, "", kSFalse},
      {"add images", false, {ConsoleEvent::kAddImages, child, 0, 5, {}, &images}, "AddImages 5", kSOk},
      {"double click", false, {ConsoleEvent::kDblClick, child}, "DblClick", kSOk},
      {"delete", false, {ConsoleEvent::kDelete, child}, "Delete", kSOk},
      {"result property change", false,
       {ConsoleEvent::kPropertyChange, kNoCookie, 0, static_cast<intptr_t>(child)}, "ResultPropertyChange", kSOk},
      {"refresh", false, {ConsoleEvent::kRefresh, child}, "Refresh", kSOk},
      {"rename", false, {ConsoleEvent::kRename, child, 0, 0, u"new name"}, "Rename new name", kSOk},
      {"select: scope flag low word, select flag high word", false, {ConsoleEvent::kSelect, child, 0x10000}, "Select 0 1",
       kSOk},
      {"show", false, {ConsoleEvent::kShow, child, 1, 42}, "Show 1 42", kSOk},
      {"view change 1002 redraws in mode 11", false, {ConsoleEvent::kViewChange, child, 3, kHintRedrawResultItem},
       "ViewChange 3 11", kSOk},
      {"view change of another hint", false, {ConsoleEvent::kViewChange, child, 3, 1001}, "", kSOk},
      {"context help", false, {ConsoleEvent::kContextHelp, child}, "ContextHelp " + platform::text::Utf16ToUtf8(help),
       kSOk},
      {"an event no node handles", false, {ConsoleEvent::kActivate, child}, "", kSFalse},
      {"no node", false, {ConsoleEvent::kDblClick, kNoCookie}, "", kSFalse},
      {"a cookie that is no node", false, {ConsoleEvent::kDblClick, child + 8}, "", kSFalse},
      {"cookie 0 is the root", false, {ConsoleEvent::kDblClick, 0}, "DblClick", kSOk},
  };
  for (const Row& row : rows) {
    calls.clear();
    // Events of the scope side go to the component data and those of the result side to a view.
    // The same event can end differently: a double click is ignored by the first and reaches the
    // node through the second.
    int32_t result = row.scope_side ? data.Notify(row.note) : view->Notify(row.note);
    EXPECT_EQ(result, row.result) << row.name;
    // The whole list is compared, so an operation called twice, or a second one called along with
    // the right one, fails as well.
    EXPECT_EQ(calls, row.reached.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.reached})
        << row.name;
  }

  // View change 1000 selects the scope item in the argument, whatever the node.
  ASSERT_EQ(view->Notify({ConsoleEvent::kViewChange, kNoCookie, 55, kHintSelectScopeItem}), kSOk);
  EXPECT_EQ(host_.selected_items, std::vector<ScopeItem>{55});

  // Toolbar notifications: selection to the node, a click without a node to the root.
  calls.clear();
  RecordingControlbar bar;
  // The toolbar is made here, so this has to come before the control bar notifications.
  ASSERT_EQ(view->SetControlbar(&bar), kSOk);
  EXPECT_EQ(view->ControlbarNotify({ConsoleEvent::kSelect, child, 0x10001}), kSOk);
  EXPECT_EQ(view->ControlbarNotify({ConsoleEvent::kButtonClick, kNoCookie, 0, kCommandUpdate}), kSOk);
  // The argument 0x10001 sets both words, hence "1 1". The number 40025 is kCommandUpdate as Note
  // writes it out.
  EXPECT_EQ(calls, (std::vector<std::string>{"SetToolbar 1 1", "ToolbarCommand 40025"}));
}

TEST_F(ConsoleNodesTest, DeletingAnEntryRewritesTheListWithConsecutiveNumbers) {
  struct Row {
    const char* name;
    // The arrays behind these lists live as long as rows does, because aggregate initialisation
    // extends their lifetime.
    std::initializer_list<const char16_t*> entries;
    int delete_index;
    int answer;
    std::vector<std::string> left;
  } rows[] = {
      {"the only entry", {u"a.example"}, 0, mb::kIdYes, {}},
      {"entry 1 of three", {u"a.example", u"b.example", u"c.example"}, 1, mb::kIdYes, {"a.example", "c.example"}},
      {"any answer but No deletes", {u"a.example", u"b.example"}, 0, mb::kIdCancel, {"b.example"}},
      {"No keeps it", {u"a.example", u"b.example"}, 0, mb::kIdNo, {"a.example", "b.example"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingConsoleHost host;
    std::unique_ptr<ListNode> list = ListWithEntries(host, row.entries);
    // The cookie is taken before the deletion, since the node can no longer be asked for it
    // afterwards.
    const Cookie deleted = list->GetChild(row.delete_index)->GetCookie();
    host.Answer(row.answer);
    // The call goes to the entry itself, yet it changes the parent's list: once it returns, the
    // entry is no longer among the children and must not be used.
    ASSERT_EQ(list->GetChild(row.delete_index)->OnDelete(host), kSOk);

    // The rows delete only index 0 or 1, so the name asked about is a.example or b.example.
    EXPECT_EQ(host.BoxTexts().at(0), "Are you sure you want to delete '" +
                                         std::string(row.delete_index == 0 ? "a" : "b") + ".example'?");
    // The count has to be right before the loop below uses it to index the children.
    ASSERT_EQ(list->GetChildCount(), static_cast<int>(row.left.size()));
    EXPECT_EQ(Dword(kListKey, kCountValue), row.left.size());
    for (size_t n = 0; n < row.left.size(); ++n) {
      // Deleting entry 1 of three moves c.example from index 2 to 1, and its registry key must
      // move with it from \2 to \1.
      EXPECT_EQ(list->GetChild(static_cast<int>(n))->GetListIndex(), static_cast<int>(n));
      EXPECT_EQ(Text(kListKey + u"\\" + platform::text::Utf8ToUtf16(std::to_string(n)), u"DomainName"), row.left[n]);
    }
    // The key just past the end must not exist. In the example above that is \2, which would
    // otherwise remain as a second copy of c.example.
    EXPECT_FALSE(KeyExists(kListKey + u"\\" + platform::text::Utf8ToUtf16(std::to_string(row.left.size()))));
    // Only No keeps the entry; kIdCancel deletes it just as Yes does.
    const bool removed = row.answer != mb::kIdNo;
    EXPECT_EQ(host.deleted_rows, removed ? std::vector<Cookie>{deleted} : std::vector<Cookie>{});
  }
}

TEST_F(ConsoleNodesTest, EverySavedChangeMarksTheWorkingCopyOnce) {
  auto list = ListWithEntries(host_, {u"a.example"});
  RecordingControlbar bar;
  auto toolbar = bar.CreateToolbar(0, 0, 0, {});
  (void)list->OnSetToolbar(nullptr, &bar, toolbar, true, true);
  // The version is set after the list has been built and written, so that the counting starts from
  // a known 7.
  ASSERT_EQ(common::RegWriteDword(HKEY_LOCAL_MACHINE, kWorkingSettingsKey, kVersionValue, 7), 1);

  for (uint32_t expected : {8u, 9u}) {
    // One save raises the version by exactly one, to 8 and then to 9, and sets both the update
    // number and the pending mark that enables Update and Revert.
    ASSERT_EQ(list->GetChild(0)->SaveToWorkingCopy(host_), kSOk);
    EXPECT_EQ(Dword(kWorkingSettingsKey, kVersionValue), expected);
    EXPECT_EQ(Dword(kWorkingSettingsKey, kUpdateValue), 2u);
    EXPECT_EQ(Dword(kWorkingKey, kUpdateSettingsValue), kChangesPending);
  }
  // A saved change through a result-row redraw: the row is redrawn, then saved.
  ASSERT_EQ(list->GetChild(0)->OnViewChange(nullptr, host_, 0, kViewChangeMode), kSOk);
  // The redraw path saves once too, so the version goes from 9 to 10; a double save would show as
  // 11.
  EXPECT_EQ(Dword(kWorkingSettingsKey, kVersionValue), 10u);
  EXPECT_EQ(host_.updated_rows, std::vector<Cookie>{list->GetChild(0)->GetCookie()});
}

TEST_F(ConsoleNodesTest, UpdateAndRevertFollowTheUnsentChanges) {
  // Any number other than 0 enables the buttons. A missing value is treated like 0, as nothing to
  // send.
  struct Row {
    const char* name;
    bool write;
    uint32_t update_settings;
    bool enabled;
  } rows[] = {
      {"missing", false, 0, false},
      {"sent", true, 0, false},
      {"pending", true, 3, true},
      {"any other number", true, 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    (void)common::RegDeleteValueByName(HKEY_LOCAL_MACHINE, kWorkingKey, kUpdateSettingsValue);
    if (row.write) {
      ASSERT_EQ(common::RegWriteDword(HKEY_LOCAL_MACHINE, kWorkingKey, kUpdateSettingsValue, row.update_settings), 1);
    }
    // Node, bar and toolbar are new in each row, so no button state is carried over from the row
    // before.
    ListNode node;
    RecordingControlbar bar;
    std::shared_ptr<ConsoleToolbar> toolbar = bar.CreateToolbar(0, 0, 0, {});
    ASSERT_EQ(node.OnSetToolbar(nullptr, &bar, toolbar, true, true), kSOk);
    for (int command : {kCommandUpdate, kCommandRevert}) {
      EXPECT_EQ(bar.made->Has(command, ButtonState::kEnabled), row.enabled);
      // Without unsent changes the two buttons stay visible but are shown as indeterminate; they
      // are not hidden as the four engine buttons below are.
      EXPECT_EQ(bar.made->Has(command, ButtonState::kIndeterminate), !row.enabled);
      EXPECT_FALSE(bar.made->Has(command, ButtonState::kHidden));
    }
    for (int command : {kCommandStart, kCommandPause, kCommandStop, kCommandRestart}) {
      EXPECT_TRUE(bar.made->Has(command, ButtonState::kHidden));
    }
    // The toolbar is detached before it is attached, once each, so showing the node's buttons does
    // not attach it a second time.
    EXPECT_EQ(bar.calls, (std::vector<std::string>{"detach", "attach"}));
  }
}

TEST_F(ConsoleNodesTest, ANodeOutlivesItsToolbar) {
  ListNode node;
  RecordingControlbar bar;
  {
    std::shared_ptr<ConsoleToolbar> toolbar = bar.CreateToolbar(0, 0, 0, {});
    (void)node.OnSetToolbar(nullptr, &bar, toolbar, true, false);
    // The recorder holds one reference and the local variable another. With both gone at the end
    // of the block the toolbar no longer exists, so the node must not own it and must notice its
    // absence: the update then returns kSFalse and touches no button.
    bar.made.reset();
  }
  EXPECT_EQ(node.UpdateToolbarButtons(), kSFalse);
}

TEST_F(ConsoleNodesTest, ANodeWithoutChildrenShowsTheMessageView) {
  ListNode list;
  std::u16string view;
  long options = -1;
  EXPECT_EQ(list.GetResultViewType(&view, &options), kSOk);
  EXPECT_EQ(view, kMessageViewType);
  list.AddChild(std::make_unique<EntryNode>(u"a.example"));
  // The text from the first call is removed, so that an empty string afterwards proves the second
  // call wrote nothing.
  view.clear();
  EXPECT_EQ(list.GetResultViewType(&view, &options), kSFalse);
  EXPECT_TRUE(view.empty());
}

TEST_F(ConsoleNodesTest, ReloadChildrenRemovesTheirItemsExpandsAndSelects) {
  CComponentData data(module_, [](bool) { return std::make_unique<ListNode>(); });
  auto* list = static_cast<ListNode*>(data.Root());
  list->SetScopeItem(10);
  list->AddChild(std::make_unique<EntryNode>(u"a"))->SetScopeItem(11);
  // This child gets no scope item, so the reload has nothing to delete for it; only 11 may appear
  // among the deleted items.
  list->AddChild(std::make_unique<EntryNode>(u"b"));
  list->ReloadChildren(data, host_);
  EXPECT_EQ(host_.deleted_items, std::vector<ScopeItem>{11});
  // The item is gone from the tree, so the node must forget its number and go back to 0, or it
  // would later name an item that no longer exists.
  EXPECT_EQ(list->GetChild(0)->GetScopeItem(), 0);
  EXPECT_EQ(list->expanded, 1);
  // The list selects its own item 10 and not a child's, as the children's items have just been
  // removed.
  EXPECT_EQ(host_.selected_items, std::vector<ScopeItem>{10});
}

TEST_F(ConsoleNodesTest, RefreshAndPropertyChangeGoToEveryView) {
  auto list = ListWithEntries(host_, {u"a", u"b"});
  // A refresh of an entry sends its parent's scope item, so the number 20 set here must come back
  // in the first update.
  list->SetScopeItem(20);
  CNodesBase* second = list->GetChild(1);
  EXPECT_EQ(second->OnRefresh(host_), kSOk);
  EXPECT_EQ(second->OnResultPropertyChange(nullptr, host_), kSOk);
  // Neither call acts on a view directly. Each sends a hint to all views, where the one hint
  // selects a scope item and the other redraws a row through the node's OnViewChange.
  ASSERT_EQ(host_.view_updates.size(), 2u);
  EXPECT_EQ(host_.view_updates[0].argument, 20);
  EXPECT_EQ(host_.view_updates[0].hint, kHintSelectScopeItem);
  EXPECT_EQ(host_.view_updates[1].node, second);
  // The argument is the entry's index in its list, 1 for the second of two, and not a scope item
  // as in the refresh.
  EXPECT_EQ(host_.view_updates[1].argument, 1);
  EXPECT_EQ(host_.view_updates[1].hint, kHintRedrawResultItem);
}

TEST_F(ConsoleNodesTest, HelpTopicsLieInsideTheHelpFile) {
  ListNode list;
  EntryNode entry(u"a");
  (void)list.OnContextHelp(host_, u"/opt/drelm/Disclaimer.chm");
  (void)entry.OnContextHelp(host_, u"/opt/drelm/Disclaimer.chm");
  // A topic is built from the help file, "::/HTML/" and the node's own topic. EntryNode returns an
  // empty topic, for which dis_default.htm is used.
  EXPECT_EQ(host_.topics, (std::vector<std::u16string>{u"/opt/drelm/Disclaimer.chm::/HTML/domains.htm",
                                                        u"/opt/drelm/Disclaimer.chm::/HTML/dis_default.htm"}));
}

TEST_F(ConsoleNodesTest, TheToolbarHasAnImageForEveryButton) {
  CComponentData data(module_, [](bool) { return std::make_unique<ListNode>(); });
  CComponent view(data);
  RecordingControlbar bar;
  ASSERT_EQ(view.SetControlbar(&bar), kSOk);
  EXPECT_EQ(bar.bitmap, kToolbarBitmap);
  ASSERT_EQ(bar.buttons.size(), 7u);
  // Starting at -1 lets image 0 count as a real index.
  int highest = -1;
  for (const ToolbarButton& button : bar.buttons) highest = std::max(highest, button.image);
  // Images are numbered from 0, so a highest index of 5 needs at least 6 images in the bitmap.
  EXPECT_LT(highest, bar.image_count);
  EXPECT_EQ(bar.buttons[2].command, 0) << "a separator after Update";

  RecordingImageList images;
  ASSERT_EQ(data.Initialize(images), kSOk);
  // The first number runs from 102 to 144, which makes 144 - 102 + 1 = 43 icons, at positions 0 to
  // 42. Adding an icon changes the count and the last pair together.
  ASSERT_EQ(images.icons.size(), 43u);
  EXPECT_EQ(images.icons.front(), std::make_pair(102, 0));
  EXPECT_EQ(images.icons.back(), std::make_pair(144, 42));
}

}  // namespace
}  // namespace drelm::console::testing
