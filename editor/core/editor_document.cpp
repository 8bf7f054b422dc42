// editor_document.cpp - the document's content: loading the disclaimer, new and open, files,
// and the questions before the content is replaced.
#include "editor/core/editor_document.h"

#include <string>
#include <variant>
#include <vector>

#include "common/log/daily_log.h"
#include "common/disclaimer/disclaimer_record.h"
#include "editor/core/document_files.h"
#include "editor/core/editor_strings.h"
#include "editor/core/html_document.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::editor {
namespace {

// FileFilterOf - the dialog filter of the mode.
FileFilter FileFilterOf(bool html) {
  if (html) return {u"Web Pages (*.htm, *.html)", u"*.htm;*.html"};
  return {u"Text documents (*.txt)", u"*.txt"};
}

}  // namespace

CScrivaneDoc::CScrivaneDoc(CScrivaneApp& app, EditorHost& host) : app_(app), host_(host) {}

// ReadPreviewCharsets - the character sets the previews start with.
void CScrivaneDoc::ReadPreviewCharsets() {
  html_charset_ = 0;
  plain_charset_ = 0;
  const int index = app_.DisclaimerIndex();
  if (index < 0) return;
  if (app_.IsHtmlMode()) {
    if (auto record = common::ReadDisclaimerRecord(common::kDisclaimerHtml, index, true))
      html_charset_ = record->force_charset;
  }
  if (auto record = common::ReadDisclaimerRecord(common::kDisclaimerPlainText, index, true))
    plain_charset_ = record->force_charset;
}

// LoadDisclaimer - the record of the mode, the plain-text one standing in for HTML.
bool CScrivaneDoc::LoadDisclaimer() {
  const int index = app_.DisclaimerIndex();
  if (index == -1) return true;
  ReadPreviewCharsets();
  int type = app_.IsHtmlMode() ? common::kDisclaimerHtml : common::kDisclaimerPlainText;
  auto record = common::ReadDisclaimerRecord(type, index, true);
  if (!record && type == common::kDisclaimerHtml) {
    type = common::kDisclaimerPlainText;
    record = common::ReadDisclaimerRecord(type, index, true);
  }
  if (!record) {
    common::LogPrintf(1, "disclaimer %d could not be read", index);
    host_.ShowMessage(EditorString(kIdsLoadDisclaimerFailed), MessageIcon::kError);
    host_.RequestClose();
    return false;
  }
  text_ = common::CombinedDisclaimerText(*record, type);
  ++text_revision_;
  app_.SetDocumentName(record->name);
  title_ = app_.IsHtmlMode() ? app_.DocumentName() : record->name;
  if (app_.IsHtmlMode() && type == common::kDisclaimerPlainText) {
    // Record index of the HTML table is another disclaimer (or none): this text may only ever
    // become a new HTML record.
    plain_text_stand_in_ = true;
    common::LogPrintf(2, "HTML disclaimer %d is missing; plain-text disclaimer \"%s\" stands in", index,
                      platform::text::Utf16ToUtf8(record->name).c_str());
    host_.ShowMessage(platform::text::FormatString(
                          u"There is no HTML disclaimer %d, so the plain-text disclaimer \"%s\" is shown. "
                          u"Saving adds it as a new HTML disclaimer.",
                          index, record->name.c_str()),
                      MessageIcon::kInformation);
  }
  return true;
}

// OnNewDocument - the first document only starts empty; a later New is an edit.
bool CScrivaneDoc::OnNewDocument() {
  DeleteContents();
  ++text_revision_;
  path_.clear();
  if (started_) {
    modified_ = true;
  } else {
    modified_ = false;
    title_ = EditorString(kIdsUntitled);
  }
  app_.SetDocumentName(title_);
  return true;
}

// OnOpenDocument - the name stays the one the document had before. The file is read before
// the text is replaced, so a file that cannot be read leaves the document as it was.
bool CScrivaneDoc::OnOpenDocument(const std::string& path) {
  auto read = ReadTextFile(path);
  if (const auto* error = std::get_if<FileError>(&read)) {
    common::LogPrintf(1, "file %s could not be read (errno %d)", path.c_str(),
                      error->error_number);
    ReportFileError(*error, path, true, kIdsOpenDocumentFailed);
    return false;
  }
  text_ = std::move(std::get<std::u16string>(read));
  ++text_revision_;
  app_.SetDocumentName(title_);
  modified_ = true;
  path_ = path;
  title_ = FileTitle(path);
  return true;
}

// ReportFileError - the standard report, exclamation icon.
void CScrivaneDoc::ReportFileError(const FileError& error, const std::string& path, bool reading,
                                   uint32_t default_id) {
  host_.ShowMessage(FileErrorMessage(error, path, reading, default_id), MessageIcon::kExclamation);
}

// OnSaveDocument - the flag picks between the file and the record.
bool CScrivaneDoc::OnSaveDocument(const std::string& path) {
  return save_to_file_ ? SaveFile(path) : SaveRecord();
}

// SaveFile - HTML mode writes the whole document in its declared character set, plain-text
// mode the text as UTF-8. Only the bytes of the text are written: no terminator follows them.
bool CScrivaneDoc::SaveFile(const std::string& path) {
  auto opened = OpenFileForWriting(path);
  if (const auto* error = std::get_if<FileError>(&opened)) {
    common::LogPrintf(1, "file %s could not be created (errno %d)", path.c_str(),
                      error->error_number);
    ReportFileError(*error, path, false, kIdsInvalidFileName);
    return false;
  }
  const std::string bytes = app_.IsHtmlMode() ? BuildHtmlDocument(text_, app_.VersionText())
                                              : platform::text::Utf16ToUtf8(text_);
  if (!WriteFileBytes(std::get<int>(opened), path, bytes)) {
    common::LogPrintf(1, "file %s could not be written", path.c_str());
    host_.ShowMessage(EditorString(kIdsSaveDocumentFailed), MessageIcon::kExclamation);
    return false;
  }
  if (!app_.RecentFiles().Add(path))
    common::LogPrintf(2, "the recent-file list could not be stored");
  common::LogPrintf(3, "saved file %s", path.c_str());
  return true;
}

// OnFileSave - a record save under the title. A document without a record (a file given on
// the command line or opened, or nothing at all) is saved back to its file, or Save As File
// asks for one: there is no record to write.
bool CScrivaneDoc::OnFileSave() {
  if (app_.DisclaimerIndex() < 0 && !plain_text_stand_in_) {
    if (path_.empty()) return OnSaveAsFile();
    save_to_file_ = true;
    const bool ok = OnSaveDocument(path_);
    save_to_file_ = false;
    if (ok) modified_ = false;
    return ok;
  }
  save_to_file_ = false;
  return OnSaveDocument(platform::text::Utf16ToUtf8(title_));
}

// OnSaveAsFile - the dialog, then the file save. A file that this save created or truncated
// and could not fill is removed by the writer; a file that could not even be opened is left
// alone, so a failed save never deletes someone's existing file.
bool CScrivaneDoc::OnSaveAsFile() {
  save_to_file_ = true;
  std::u16string suggested = title_.substr(0, title_.find_first_of(u":/\\"));
  suggested += app_.IsHtmlMode() ? u".htm" : u".txt";
  const auto path = host_.AskSaveFileName(FileFilterOf(app_.IsHtmlMode()), suggested);
  if (!path) {
    save_to_file_ = false;
    return false;
  }
  const bool ok = OnSaveDocument(*path);
  save_to_file_ = false;
  // A document that is a file becomes the file it was saved as.
  if (ok && app_.DisclaimerIndex() < 0 && !plain_text_stand_in_) {
    path_ = *path;
    title_ = FileTitle(*path);
    modified_ = false;
  }
  return ok;
}

// OnFileOpen - the dialog, the question about unsaved edits, then the file.
bool CScrivaneDoc::OnFileOpen() {
  const auto path = host_.AskOpenFileName(FileFilterOf(app_.IsHtmlMode()));
  if (!path || !SaveModified()) return false;
  return OnOpenDocument(*path);
}

bool CScrivaneDoc::OnOpenRecentFile(size_t index) {
  const std::vector<std::string>& files = app_.RecentFiles().Files();
  if (index >= files.size()) return false;
  const std::string path = files[index];  // a save below may reorder the list
  if (!SaveModified()) return false;
  return OnOpenDocument(path);
}

// SaveModified - Yes saves the record, No drops the edits, Cancel keeps the document.
bool CScrivaneDoc::SaveModified() {
  if (!modified_) return true;
  std::u16string name = path_.empty() ? title_ : FileTitle(path_);
  if (name.empty()) name = EditorString(kIdsUntitled);
  switch (host_.AskYesNoCancel(EditorMessage(kIdsAskSaveChanges, name))) {
    case PromptAnswer::kCancel:
      return false;
    case PromptAnswer::kNo:
      modified_ = false;
      return true;
    case PromptAnswer::kYes:
      break;
  }
  return OnFileSave();
}

void CScrivaneDoc::DeleteContents() { text_.clear(); }

void CScrivaneDoc::SetText(std::u16string text) {
  text_ = std::move(text);
  modified_ = true;
}

}  // namespace drelm::editor
