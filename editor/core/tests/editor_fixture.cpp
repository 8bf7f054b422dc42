// editor_fixture.cpp - the shared test fixture.
#include "editor_fixture.h"

#include <stdlib.h>

#include "common/registry/registry.h"
#include "platform/registry/registry.h"

namespace drelm::editor::testing {

namespace reg = platform::registry;

// Gives each test its own registry stores in a temporary directory and a host that stands in for
// the user. The host records what the editor shows and asks, and takes answers from the front of
// queues filled by the test. SetUp must redirect the stores before the first registry call, and
// StartApp then builds the application over them. TearDown undoes this in reverse, ending with the
// directory.
void RecordingHost::ShowMessage(std::u16string_view text, MessageIcon icon) {
  messages.push_back({std::u16string(text), icon});
}

// Records the question but drops the caption, so tests cannot check the caption.
bool RecordingHost::AskYesNo(std::u16string_view, std::u16string_view question) {
  questions.emplace_back(question);
  if (yes_no_answers.empty()) return true;
  const bool answer = yes_no_answers.front();
  yes_no_answers.pop_front();
  return answer;
}

PromptAnswer RecordingHost::AskYesNoCancel(std::u16string_view question) {
  questions.emplace_back(question);
  if (save_answers.empty()) return PromptAnswer::kYes;
  const PromptAnswer answer = save_answers.front();
  save_answers.pop_front();
  return answer;
}

// Keeps only the latest suggestion and filter. An unset file_name acts as a cancelled dialog.
std::optional<std::string> RecordingHost::AskSaveFileName(const FileFilter& filter,
                                                          std::u16string_view suggested) {
  suggested_name = suggested;
  filter_patterns = filter.patterns;
  return file_name;
}

std::optional<std::string> RecordingHost::AskOpenFileName(const FileFilter& filter) {
  filter_patterns = filter.patterns;
  return file_name;
}

void EditorTest::SetUp() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "drelm-editor-XXXXXX").string();
  // mkdtemp replaces the X characters in the string itself, so the real path is read from tmpl
  // afterwards.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  root_ = tmpl;
  std::filesystem::create_directories(root_ / "var/lib/drelm");
  ::setenv("DRELM_ROOT", root_.c_str(), 1);
  reg::RegUseStoreFile(reg::RegStore::kMachine, root_ / "var/lib/drelm/machine.db");
  reg::RegUseStoreFile(reg::RegStore::kUser, root_ / "var/lib/drelm/user.db");
  (void)common::RegWriteString(reg::HKEY_LOCAL_MACHINE, kWorkingCopyKey, nullptr, nullptr);
  // The result of the write above is ignored, so this check is what proves the working copy
  // exists.
  ASSERT_EQ(common::RegKeyExists(reg::HKEY_LOCAL_MACHINE, kWorkingCopyKey), 1);
}

void EditorTest::TearDown() {
  // The app goes first because it was built on host_ and works with the stores that are detached
  // next.
  app_.reset();
  reg::RegUseStoreFile(reg::RegStore::kMachine, {});
  reg::RegUseStoreFile(reg::RegStore::kUser, {});
  ::unsetenv("DRELM_ROOT");
  std::error_code ec;
  // The error code overload keeps a failed clean-up from throwing out of TearDown.
  std::filesystem::remove_all(root_, ec);
}

void EditorTest::Seed(int type, int index, std::u16string_view name, std::u16string_view top,
                      std::u16string_view signature, std::u16string_view bottom,
                      uint32_t charset) {
  // Derived from which parts hold text, so a seeded record is consistent: a top alone gives 1.
  const int positioning = common::PositioningOf(!top.empty(), !signature.empty(), !bottom.empty());
  ASSERT_TRUE(common::WriteDisclaimerRecord(type, index, true, top, signature, bottom, name,
                                            charset, static_cast<uint32_t>(positioning)));
}

bool EditorTest::StartApp(std::vector<std::string> args) {
  // The argument list starts with the program path, as in argv, so options begin at index 1.
  args.insert(args.begin(), "/usr/lib/drelm/scrivane");
  app_ = std::make_unique<CScrivaneApp>(host_, EditorVersion{1, 2, 3, 4});
  return app_->InitInstance(args);
}

uint32_t EditorTest::UpdateSettings() {
  return common::RegReadDwordOrZero(reg::HKEY_LOCAL_MACHINE, kWorkingCopyKey, u"Update settings");
}

void EditorTest::SetDisclaimerSize(uint32_t size) {
  // The registry write returns 1 on success.
  ASSERT_EQ(common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, u"Software\\Hollinar\\KESTTMP\\Settings",
                                  u"Disclaimer size", size),
            1);
}

}  // namespace drelm::editor::testing
