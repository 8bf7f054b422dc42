// test_nodes.h - nodes that exercise the generic host: a property sheet with two tabs whose
// Apply writes the working copy, a preview of a disclaimer that holds script, the group picker,
// a list read from the working copy, and a small wizard. Used by the HTTP tests and by the
// browser tests' fixture program (header only).
#pragma once

#include <string>

#include "common/disclaimer/disclaimer_text.h"
#include "common/registry/registry.h"
#include "console/core/console_keys.h"
#include "console/core/directory_pickers.h"
#include "console/core/preview_host.h"
#include "console/core/root_children.h"
#include "platform/text/utf.h"

namespace drelm::console::testing {

inline constexpr int kTestValueEdit = 9011;
inline constexpr int kTestGroupButton = 9012;
inline constexpr int kTestGroupEdit = 9013;
inline constexpr int kTestPreview = 9021;
inline constexpr char16_t kTestListKey[] = u"Software\\Hollinar\\KESTTMP\\TestList";
// The disclaimer the preview shows: script in two forms, neither may run.
inline constexpr char16_t kHostileDisclaimer[] =
    u"<p id=\"shown\">Legal text</p><script>parent.document.title='pwned';document.body.dataset.ran='script'</script>"
    u"<img src=\"x\" onerror=\"parent.document.title='pwned-onerror'\">";

// OptionsPage - page 9001: "Test value" in the working copy's Settings, and the group picker.
class OptionsPage : public DialogPage {
 public:
  explicit OptionsPage(CNodesBase& node) : DialogPage(9001, u"General"), node_(node) {
    Add(Edit(kTestValueEdit, u"Test value:", 64));
    Add(Button(kTestGroupButton, u"Browse groups..."));
    Add(Edit(kTestGroupEdit, u"Group:"));
  }
  void OnInit(PageSite&) override {
    char16_t text[128] = {};
    common::RegReadStringOrEmpty(platform::registry::HKEY_LOCAL_MACHINE, kWorkingSettingsKey, u"Test value", text, 128);
    SetText(kTestValueEdit, text);
  }
  void OnCommand(PageSite& site, int control, ControlEvent event) override {
    if (control == kTestValueEdit && event == ControlEvent::kChanged) site.SetChanged(true);
    if (control == kTestGroupButton) {
      std::u16string name;
      if (PickDirectoryGroups(site.Host(), &name, 0) == 0) SetText(kTestGroupEdit, name);
    }
  }
  bool OnApply(PageSite& site) override {
    if (common::RegWriteString(platform::registry::HKEY_LOCAL_MACHINE, kWorkingSettingsKey, u"Test value",
                               Text(kTestValueEdit).c_str()) != 1) {
      return false;
    }
    site.PropertyChangeNotify(node_);
    return true;
  }

 private:
  CNodesBase& node_;
};

// PreviewPage - page 9002: the hostile disclaimer in a preview message.
class PreviewPage : public DialogPage {
 public:
  PreviewPage() : DialogPage(9002, u"Preview") {
    Control preview;
    preview.id = kTestPreview;
    preview.kind = ControlKind::kPreview;
    preview.label = u"Preview";
    Add(preview);
  }
  void OnInit(PageSite&) override {
    Control* window = Find(kTestPreview);
    if (EmbedBrowserObject(window) != 0) return;
    (void)DisplayHtmlString(window, common::BuildPreviewMessage(true, u"", u"", kHostileDisclaimer, 0, std::nullopt));
  }
};

// TestOptionsNode - a folder with the two-page sheet; it counts the property changes it heard.
class TestOptionsNode : public FolderNode {
 public:
  explicit TestOptionsNode(ConsoleModule& module) : FolderNode(module, u"Test options", 19, u"settings.htm") {}
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override {
    if (select) {
      console.SetVerbState(ConsoleVerb::kProperties, ButtonState::kEnabled, true);
      console.SetDefaultVerb(ConsoleVerb::kProperties);
    }
    return FolderNode::OnSelect(console, scope, select);
  }
  int32_t HasPropertySheets() override { return kSOk; }
  int32_t CreatePropertyPages(PropertyPages* pages, intptr_t) override {
    pages->push_back(std::make_unique<OptionsPage>(*this));
    pages->push_back(std::make_unique<PreviewPage>());
    return kSOk;
  }
  int32_t OnScopePropertyChange(CComponentData*, ConsoleHost& console) override {
    ++property_changes;
    return SaveToWorkingCopy(console);
  }
  int property_changes = 0;
};

// TestRow - one row of the test list.
class TestRow : public CDelegationBase {
 public:
  explicit TestRow(std::u16string name) : name_(std::move(name)) {}
  std::u16string GetDisplayName(int column) override { return column == 0 ? name_ : u"row " + name_; }
  int GetBitmapIndex() override { return 2; }
  std::u16string GetHelpTopic() override { return u""; }
  int32_t OnSelect(ConsoleHost& console, bool, bool select) override {
    if (select) console.SetVerbState(ConsoleVerb::kDelete, ButtonState::kEnabled, true);
    return kSOk;
  }

 private:
  std::u16string name_;
};

// TestListNode - rows named by the working copy's TestList "%d" "Name" values, Count of them.
class TestListNode : public FolderNode {
 public:
  explicit TestListNode(ConsoleModule& module) : FolderNode(module, u"Test list", 8, u"domains.htm") {}
  bool IsEmptyNode() override { return false; }
  int32_t OnShow(ConsoleHost& console, bool select, ScopeItem) override {
    if (!select) return kSOk;
    DeleteChildren();
    const uint32_t count = common::RegReadDword(platform::registry::HKEY_LOCAL_MACHINE, kTestListKey, kCountValue, 0);
    for (uint32_t i = 0; i < count; ++i) {
      const std::u16string key = std::u16string(kTestListKey) + u"\\" + platform::text::Utf8ToUtf16(std::to_string(i));
      char16_t name[256] = {};
      common::RegReadStringOrEmpty(platform::registry::HKEY_LOCAL_MACHINE, key.c_str(), u"Name", name, 256);
      AddChild(std::make_unique<TestRow>(name))->SetListIndex(static_cast<int>(i));
    }
    console.SetResultColumns({{u"Name", 200}, {u"Description", -1}});
    for (int i = 0; i < GetChildCount(); ++i) console.InsertResultItem(*GetChild(i), 2);
    return kSOk;
  }
  int32_t Synchronize(ConsoleHost&) override {
    return SynchronizeList(kTestListKey, [](CNodesBase& child, const std::u16string& key) {
      return common::RegWriteString(platform::registry::HKEY_LOCAL_MACHINE, key.c_str(), u"Name",
                                    child.GetDisplayName(0).c_str()) == 1;
    });
  }
};

// TestRootChildren - the console's children with the test nodes in the places of two folders.
inline RootChildren TestRootChildren() {
  RootChildren children = DefaultRootChildren();
  children.settings = [](ConsoleModule& module) -> std::unique_ptr<CNodesBase> {
    return std::make_unique<TestOptionsNode>(module);
  };
  children.domains = [](ConsoleModule& module) -> std::unique_ptr<CNodesBase> {
    return std::make_unique<TestListNode>(module);
  };
  return children;
}

}  // namespace drelm::console::testing
