// editor_app.h - CScrivaneApp, the editor's application: start, command line, mode and the one
// document it edits.
//
// One process edits one disclaimer of the console's working copy (HKLM
// "Software\Hollinar\KESTTMP") or one file. The program makes one application object, calls
// InitInstance with its arguments and, when that succeeds, runs its window until the document
// is closed. The document, the views and the about box read the index, the mode, the version
// text and the document name from here; only Save As changes the index and the name.
//
// Contract: InitInstance runs once, before any document command; the host outlives the
// application.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "editor/core/command_line.h"
#include "editor/core/editor_host.h"
#include "editor/core/recent_files.h"

namespace drelm::editor {

class CScrivaneDoc;

// The crash handler's name for this program.
inline constexpr char kEditorApplicationName[] = "Drelm Disclaimer HTML Editor";

// kWorkingCopyKey - the console's working copy under HKLM.
inline constexpr char16_t kWorkingCopyKey[] = u"Software\\Hollinar\\KESTTMP";

// EditorVersion - the program's own file version (compile-time).
struct EditorVersion {
  int major = 0;
  int minor = 0;
  int build = 0;
  int revision = 0;
};

// EditorVersionText - "%d.%d.%d.%d" of the version, or "4.1.0 " when it is all zero (unknown).
[[nodiscard]] std::string EditorVersionText(const EditorVersion& version);

class CScrivaneApp {
 public:
  explicit CScrivaneApp(EditorHost& host, EditorVersion version = {});
  ~CScrivaneApp();
  CScrivaneApp(const CScrivaneApp&) = delete;
  CScrivaneApp& operator=(const CScrivaneApp&) = delete;

  // InitInstance - the start: settings, version text, the working copy (string 500 and false
  // when it is missing), the command line, the document and its first content (a disclaimer
  // record, an empty document or the file). False ends the program; Failure says why.
  [[nodiscard]] bool InitInstance(const std::vector<std::string>& args);

  // StartFailure - why InitInstance returned false.
  enum class StartFailure { kNone, kSettings, kDocument };
  [[nodiscard]] StartFailure Failure() const noexcept { return failure_; }

  // ParseCommandLine - takes the arguments into the application; true when a "d" switch or a
  // file was given.
  bool ParseCommandLine(const std::vector<std::string>& args);

  // SetDocumentName - keeps a disclaimer's name whole: a record name may hold "/", "\\" or "."
  // ("Sales/EU", "24/7 support"), and saving must write it back as it was read. Names of files
  // reach it already cut to the file's title.
  void SetDocumentName(std::u16string_view text);

  [[nodiscard]] int DisclaimerIndex() const noexcept { return disclaimer_index_; }
  void SetDisclaimerIndex(int index) noexcept { disclaimer_index_ = index; }
  [[nodiscard]] EditorMode Mode() const noexcept { return mode_; }
  [[nodiscard]] bool IsHtmlMode() const noexcept { return mode_ == EditorMode::kHtml; }
  [[nodiscard]] const std::string& VersionText() const noexcept { return version_text_; }
  [[nodiscard]] const std::u16string& DocumentName() const noexcept { return document_name_; }
  [[nodiscard]] const std::string& ProgramPath() const noexcept { return program_path_; }
  [[nodiscard]] const std::string& DocumentPath() const noexcept { return document_path_; }
  [[nodiscard]] EditorHost& Host() noexcept { return host_; }
  [[nodiscard]] RecentFileList& RecentFiles() noexcept { return recent_files_; }
  // Document - the one document (null before InitInstance made it).
  [[nodiscard]] CScrivaneDoc* Document() noexcept { return document_.get(); }

 private:
  EditorHost& host_;
  EditorVersion version_;
  std::string program_path_;
  std::string document_path_;
  int disclaimer_index_ = -1;
  std::string version_text_;
  std::u16string document_name_;
  EditorMode mode_ = EditorMode::kHtml;
  ShellCommand shell_command_ = ShellCommand::kFileNew;
  std::string shell_file_name_;
  RecentFileList recent_files_;
  std::unique_ptr<CScrivaneDoc> document_;
  StartFailure failure_ = StartFailure::kNone;
};

}  // namespace drelm::editor
