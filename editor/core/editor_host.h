// editor_host.h - what the editor's core asks of the window around it.
//
// The application and the document decide everything the editor does; the host only shows and
// asks. The web view implements it for people; tests record what was shown and answer from a
// script. A host call never calls back into the document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace drelm::editor {

// MessageIcon - the kind of a message box.
enum class MessageIcon { kError, kExclamation, kInformation, kQuestion };

// PromptAnswer - the answer to a Yes/No/Cancel question.
enum class PromptAnswer { kYes, kNo, kCancel };

// FileFilter - one entry of a file dialog's filter: its description and its patterns.
struct FileFilter {
  std::u16string description;  // "Web Pages (*.htm, *.html)"
  std::u16string patterns;     // "*.htm;*.html"
};

class EditorHost {
 public:
  virtual ~EditorHost() = default;

  // ShowMessage - a message box with one OK button.
  virtual void ShowMessage(std::u16string_view text, MessageIcon icon) = 0;

  // AskYesNo - a Yes/No question under a caption (question icon); true for Yes.
  virtual bool AskYesNo(std::u16string_view caption, std::u16string_view question) = 0;

  // AskYesNoCancel - a Yes/No/Cancel question (exclamation icon).
  virtual PromptAnswer AskYesNoCancel(std::u16string_view question) = 0;

  // AskSaveFileName / AskOpenFileName - a file dialog; nothing when it was cancelled. Paths are
  // the platform's narrow (UTF-8) file names.
  virtual std::optional<std::string> AskSaveFileName(const FileFilter& filter,
                                                     std::u16string_view suggested) = 0;
  virtual std::optional<std::string> AskOpenFileName(const FileFilter& filter) = 0;

  // RequestClose - ask the main window to close once the current command has ended.
  virtual void RequestClose() = 0;
};

}  // namespace drelm::editor
