// automation.cpp - the commands of brenfold without a page.
#include "console/program/automation.h"

#include <cstdio>
#include <vector>

#include "common/registry/registry.h"
#include "console/core/component_data.h"
#include "console/core/console_keys.h"
#include "console/core/root_children.h"
#include "console/core/service_client.h"
#include "console/core/settings_file.h"
#include "console/core/static_node.h"
#include "console/core/transfer_commands.h"
#include "platform/text/utf.h"

namespace drelm::console {
namespace pt = platform::text;
using platform::registry::HKEY_LOCAL_MACHINE;

namespace {

// AutomationHost - prints what a window would show; answers as the command implies.
class AutomationHost : public ConsoleHost {
 public:
  // yes_to holds the beginnings of the questions to answer with Yes, and file is the path that
  // every file dialog returns.
  AutomationHost(std::vector<std::u16string> yes_to, std::u16string file)
      : yes_to_(std::move(yes_to)), file_(std::move(file)) {}

  int MessageBox(std::u16string_view text, std::u16string_view, unsigned style) override {
    std::fprintf(stderr, "brenfold: %s\n", pt::Utf16ToUtf8(text).c_str());
    // The low four bits of style select the buttons, so other flags do not affect the answer. A
    // box with only OK gets OK; a box with neither that set nor Yes/No gets Cancel.
    if ((style & 0xF) != mb::kYesNo) return (style & 0xF) == mb::kOk ? mb::kIdOk : mb::kIdCancel;
    // Only the beginning is compared, so a question may go on with details after it. A text
    // shorter than the prefix simply fails to match, but an empty prefix would answer Yes to every
    // question.
    for (const std::u16string& prefix : yes_to_) {
      if (text.substr(0, prefix.size()) == prefix) return mb::kIdYes;
    }
    return mb::kIdNo;
  }
  // There is no tree here, but each inserted node still gets its own handle: 1, 2, 3 and so on.
  ScopeItem InsertScopeItem(CNodesBase&, ScopeItem, int) override { return next_++; }
  void DeleteScopeItem(ScopeItem) override {}
  void SelectScopeItem(ScopeItem) override {}
  bool UpdateResultItem(Cookie) override { return false; }
  bool DeleteResultItem(Cookie) override { return false; }
  void UpdateAllViews(CNodesBase*, intptr_t, intptr_t) override {}
  int32_t ShowTopic(std::u16string_view) override { return 0; }
  std::unique_ptr<ProgressWindow> OpenProgress(int, int) override { return nullptr; }
  // Completion texts go to standard output, while the boxes go to standard error, so a script can
  // tell them apart.
  void ShowDone(std::u16string_view text) override { std::printf("%s\n", pt::Utf16ToUtf8(text).c_str()); }
  bool ChooseFile(const FileDialog&, std::u16string* path) override {
    *path = file_;
    // Without a file name the dialog counts as cancelled.
    return !file_.empty();
  }
  void RunTimedDialog(int, int, const std::function<bool(TimedDialogView&)>& tick) override {
    class Quiet : public TimedDialogView {
      void SetProgress(int, int) override {}
      void SetText(int, std::u16string_view) override {}
    } view;
    // Ticks follow each other without a pause, as the interval is not used here. The loop ends
    // only when tick returns false.
    while (tick(view)) {
    }
  }

 private:
  std::vector<std::u16string> yes_to_;
  std::u16string file_;
  ScopeItem next_ = 1;
};

// Answers - the confirmation each command implies.
std::vector<std::u16string> Answers(AutomationCommand command) {
  // These texts must match the start of the questions the commands ask. If the wording there
  // changes, MessageBox finds no match and answers No.
  switch (command) {
    case AutomationCommand::kRevert: return {u"Are you sure you would like to discard your current changes?"};
    case AutomationCommand::kImport: return {u"Are you sure you want to import the configuration data"};
    default: return {};
  }
}

}  // namespace

int RunAutomation(AutomationCommand command, const std::string& file, ConsoleServerHelpers helpers) {
  // The host is declared before the module that refers to it, so it is destroyed after it.
  AutomationHost host(Answers(command), pt::Utf8ToUtf16(file));
  ConsoleModule module(host, std::move(helpers));
  (void)module.Start();
  int status = 1;
  // The status query needs only the module, so it ends here, before the tree's data and root node
  // are built.
  if (command == AutomationCommand::kStatus) {
    std::string pipe;
    const bool local = BuildServicePipeName(&pipe);
    int32_t state = kEngineStateUnknown;
    // A failed engine is still an answer to the question, so it is printed and gives exit status 0
    // even when the request itself reports an error.
    if (RequestServiceStatus(module, &state, pipe, local, 1, false, nullptr) == 0 || state == kEngineStateFailed) {
      std::u16string word = EngineStateText(state);
      // A state without a word is printed as its number, such as "state 7". The temporary strings
      // last until printf returns.
      std::printf("%s\n", word.empty() ? ("state " + std::to_string(state)).c_str() : pt::Utf16ToUtf8(word).c_str());
      status = 0;
    }
    module.Stop();
    return status;
  }
  CComponentData data(module, [&module](bool answered) { return std::make_unique<CStaticNode>(module, answered); });
  CNodesBase& root = *data.Root();
  switch (command) {
    case AutomationCommand::kUpdate:
      RunUpdateCommand(data, root, host);
      // RunUpdateCommand returns nothing, so the result is read from the working copy: a value of
      // 0, or none at all, means success, and anything else gives exit status 1.
      status = common::RegReadDword(HKEY_LOCAL_MACHINE, kWorkingKey, kUpdateSettingsValue, 0) == 0 ? 0 : 1;
      break;
    case AutomationCommand::kRevert:
      status = RunRevertCommand(module) ? 0 : 1;
      break;
    case AutomationCommand::kExport:
      status = ExportConfiguration(module, kWorkingKey, kSettingsFileType) == 0 ? 0 : 1;
      break;
    case AutomationCommand::kImport:
      // The root saves to the working copy only after a successful import; a failed or declined
      // one keeps the initial status of 1.
      if (ImportConfiguration(module, kWorkingKey, kSettingsFileType) == 0) {
        (void)root.SaveToWorkingCopy(host);
        status = 0;
      }
      break;
    // Already handled above; the case only keeps the switch complete over the enum.
    case AutomationCommand::kStatus:
      break;
  }
  module.Stop();
  return status;
}

}  // namespace drelm::console
