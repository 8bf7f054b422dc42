// editor_app.cpp - the application's start and its command line.
#include "editor/core/editor_app.h"

#include "common/crash/crash_settings.h"
#include "common/log/daily_log.h"
#include "common/registry/registry.h"
#include "editor/core/editor_document.h"
#include "editor/core/editor_strings.h"
#include "platform/registry/registry.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::editor {

namespace reg = platform::registry;

// EditorVersionText - an unknown version reads as the product's 4.1.0 with an empty suffix.
std::string EditorVersionText(const EditorVersion& v) {
  if (v.major == 0 && v.minor == 0 && v.build == 0 && v.revision == 0)
    return platform::text::FormatString("%d.%d.%d %s", 4, 1, 0, "");
  return platform::text::FormatString("%d.%d.%d.%d", v.major, v.minor, v.build, v.revision);
}

CScrivaneApp::CScrivaneApp(EditorHost& host, EditorVersion version)
    : host_(host), version_(version) {
  common::SetCrashApplicationName(kEditorApplicationName);
}

CScrivaneApp::~CScrivaneApp() = default;

// InitInstance - the start sequence; the window plumbing is the host's.
bool CScrivaneApp::InitInstance(const std::vector<std::string>& args) {
  recent_files_.Load();
  version_text_ = EditorVersionText(version_);
  if (common::RegKeyExists(reg::HKEY_LOCAL_MACHINE, kWorkingCopyKey) != 1) {
    common::LogPrintf(1, "the working copy does not exist");
    host_.ShowMessage(EditorString(kIdsLoadSettingsFailed), MessageIcon::kError);
    failure_ = StartFailure::kSettings;
    return false;
  }
  // Without a "d" switch or a file the standard parsing finds nothing more either: a lone
  // "/p" or no argument at all starts an empty document.
  ParseCommandLine(args);
  document_ = std::make_unique<CScrivaneDoc>(*this, host_);
  common::LogPrintf(3, "Scrivane %s: %s mode, disclaimer %d%s%s", version_text_.c_str(),
                    IsHtmlMode() ? "HTML" : "plain text", disclaimer_index_,
                    shell_file_name_.empty() ? "" : ", file ", shell_file_name_.c_str());
  bool ok = false;
  if (shell_command_ == ShellCommand::kFileOpen) {
    ok = document_->OnOpenDocument(shell_file_name_);
  } else {
    ok = document_->OnNewDocument() && document_->LoadDisclaimer();
  }
  if (!ok) {
    failure_ = StartFailure::kDocument;
    return false;
  }
  document_->MarkStarted();
  return true;
}

// ParseCommandLine - the scan of command_line.h, kept in the application's fields.
bool CScrivaneApp::ParseCommandLine(const std::vector<std::string>& args) {
  const CommandLine line = editor::ParseCommandLine(args);
  program_path_ = line.program_path;
  document_path_ = line.document_path;
  disclaimer_index_ = line.disclaimer_index;
  mode_ = line.mode;
  shell_command_ = line.shell_command;
  shell_file_name_ = line.shell_file_name;
  return line.taken;
}

void CScrivaneApp::SetDocumentName(std::u16string_view text) {
  document_name_ = text;
}

}  // namespace drelm::editor
