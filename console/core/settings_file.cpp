// settings_file.cpp - export and import of the working copy.
#include "console/core/settings_file.h"

#include "common/strings/message_format.h"
#include "common/registry/registry.h"
#include "common/registry/registry_hive.h"
#include "common/service/service_messages.h"
#include "console/core/console_keys.h"
#include "platform/text/hresult.h"
#include "platform/text/utf.h"

namespace drelm::console {
namespace pt = platform::text;
using platform::registry::HKEY_LOCAL_MACHINE;

namespace {

// Message - the template with the file name as %1, and the reason after it when given.
std::u16string Message(std::u16string_view templ, const std::u16string& file, uint32_t error = 0) {
  // If formatting fails the raw template is used, so the administrator still sees a message, with
  // %1 left in it.
  std::u16string text = common::FormatMessageText<char16_t>(templ, file).value_or(std::u16string(templ));
  if (error != 0) text += u"\n" + pt::Utf8ToUtf16(common::ErrorText(error));
  return text;
}

// ReplaceWithImport - the restored file with the machine's own entries made the working copy;
// 0 or the Win32 code of the failure.
uint32_t ReplaceWithImport(const std::u16string& working, const std::u16string& file) {
  const std::u16string staging = kImportStagingKey;
  platform::registry::RegTransaction transaction;
  // The transaction opens before the file is restored, and each failure below returns without
  // reaching Commit.
  if (platform::registry::LONG error = transaction.Begin(HKEY_LOCAL_MACHINE); error != 0) return error;
  if (int32_t result = common::RegRestoreKeyFromFile(HKEY_LOCAL_MACHINE, staging.c_str(), file.c_str(), true, true);
      result != 0) {
    // A Win32 failure carried in the HRESULT, else "the data is invalid".
    const uint32_t code = static_cast<uint32_t>(result);
    // For example, 0x80070005 becomes 5, while 0x80004005 carries no Win32 code and becomes 13.
    return (code & 0xFFFF0000u) == 0x80070000u ? (code & 0xFFFFu) : 13;
  }
  for (const char16_t* entry : kTransferExclusionList) {
    // A leading backslash marks a subkey and doubles as the path separator when the entry is
    // appended; other entries are value names. The subkey is deleted from staging first so that
    // nothing from the file mixes with the machine's own copy, and that result is ignored because
    // the file may not contain it.
    if (entry[0] == u'\\') {
      (void)common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, (staging + entry).c_str());
      if (common::RegKeyExists(HKEY_LOCAL_MACHINE, (working + entry).c_str()) &&
          common::RegCopyKey(HKEY_LOCAL_MACHINE, (working + entry).c_str(), HKEY_LOCAL_MACHINE,
                             (staging + entry).c_str()) != 1) {
        // The copy helpers signal success with 1 and give no Win32 code, so a failed copy is
        // reported under this fixed number.
        return 1016;
      }
    } else {
      // A value the working copy lacks must not come from the file either.
      (void)common::RegDeleteValueByName(HKEY_LOCAL_MACHINE, staging.c_str(), entry);
      if (common::RegValueExists(HKEY_LOCAL_MACHINE, working.c_str(), entry) &&
          common::RegCopyValue(HKEY_LOCAL_MACHINE, working.c_str(), entry, HKEY_LOCAL_MACHINE, staging.c_str(),
                               entry) != 1) {
        return 1016;
      }
    }
  }
  // This must follow the loop, which still reads the machine's entries from the working copy.
  // Deleting the whole key keeps old settings that the file lacks from surviving the import. Code
  // 2, not found, is accepted because there is then nothing to remove.
  platform::registry::LONG error = common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, working.c_str());
  if (error != 0 && error != 2) return static_cast<uint32_t>(error);
  if (common::RegCopyKey(HKEY_LOCAL_MACHINE, staging.c_str(), HKEY_LOCAL_MACHINE, working.c_str()) != 1) return 1016;
  // Staging is removed before the commit, so a completed import leaves no second copy of the
  // settings behind.
  if ((error = common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, staging.c_str())) != 0) return static_cast<uint32_t>(error);
  // The import counts as done only if the commit itself returns 0.
  return static_cast<uint32_t>(transaction.Commit());
}

}  // namespace

int32_t ExportConfiguration(ConsoleModule& module, std::u16string_view working_key, std::u16string_view file_type) {
  std::u16string file;
  if (!module.Host().ChooseFile({true, file_type, kSettingsFilePattern, kSettingsFileExtension, kSettingsFileName},
                                &file)) {
    return 1;
  }
  // Exporting only reads the working copy, so it needs neither staging nor a transaction.
  int32_t result = common::RegSaveKeyToFile(HKEY_LOCAL_MACHINE, std::u16string(working_key).c_str(), file.c_str());
  if (result == 0) {
    module.Host().ShowDone(Message(u"The configuration data was exported to '%1'.", file));
    return 0;
  }
  // The specific code survives only in the message and the log; the caller gets the general
  // E_FAIL.
  ConsoleMessageBoxAndLog(module.Host(),
                          Message(u"Failed to export the configuration data to '%1'.", file,
                                  static_cast<uint32_t>(result)),
                          kConsoleCaption, mb::kOk | mb::kIconError);
  return pt::kEFail;
}

int32_t ImportConfiguration(ConsoleModule& module, std::u16string_view working_key, std::u16string_view file_type) {
  std::u16string file;
  if (!module.Host().ChooseFile({false, file_type, kSettingsFilePattern, kSettingsFileExtension, kSettingsFileName},
                                &file)) {
    return 1;
  }
  // The question comes before ReplaceWithImport, so declining leaves both the working copy and the
  // staging key untouched.
  if (module.Host().MessageBox(Message(u"Are you sure you want to import the configuration data from the file '%1'?",
                                       file),
                               kConsoleCaption, mb::kYesNo | mb::kIconQuestion) == mb::kIdNo) {
    return 1;
  }
  // The file is first read here, so an unreadable or damaged one is reported only after the
  // administrator has confirmed.
  uint32_t error = ReplaceWithImport(std::u16string(working_key), file);
  if (error == 0) {
    module.Host().MessageBox(Message(u"Successfully imported the configuration data from the file '%1'.", file),
                             kConsoleCaption, mb::kOk | mb::kIconInformation);
    return 0;
  }
  ConsoleMessageBoxAndLog(module.Host(), Message(u"Failed to import the configuration data from '%1'.", file, error),
                          kConsoleCaption, mb::kOk | mb::kIconError);
  return pt::kEFail;
}

}  // namespace drelm::console
