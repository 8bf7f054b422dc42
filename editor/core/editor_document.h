// editor_document.h - CScrivaneDoc, the editor's one document.
//
// The document holds the text being edited: in HTML mode the disclaimer's HTML without document
// wrapper (what the source view shows), in plain-text mode the plain text. Whoever shows the
// text (the views) hands edits in through SetText, which marks the document modified, and has
// its latest text in the document before any save is asked for.
//
// A save writes either the disclaimer record into the working copy or, for "Save As File",
// a file. A record save splits the text at the message markers, checks the character set and
// the size of each part (cutting parts over the limit after a warning), checks the image links
// of HTML, and stores the record together with KESTTMP "Update settings" = 3 in one store
// transaction: the console that waits for the editor sees both or neither, and a failed save
// leaves the working copy as it was. Every failure is reported through the host with the
// editor's messages; the result tells the caller whether the save happened.
//
// The console may change the working copy while the editor runs. A save therefore never
// creates the working copy when it is gone (the console sent or discarded it), and it writes
// the record it loaded: found by its name when the console renumbered the records, refused
// (with Save As offered) when no record has that name any more. A document with no record
// (a file, or nothing) saves back to its file or asks for one; the plain-text record that
// stands in for a missing HTML record is saved as a new HTML record, never over another.
//
// Contract: made by the application; commands run one at a time on one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/disclaimer/disclaimer_text.h"
#include "editor/core/document_files.h"
#include "editor/core/editor_app.h"
#include "editor/core/editor_host.h"

namespace drelm::editor {

// PartSizeWarning - the text shown for a part longer than the limit.
[[nodiscard]] std::u16string PartSizeWarning(std::u16string_view part_name, size_t excess);

class CScrivaneDoc {
 public:
  CScrivaneDoc(CScrivaneApp& app, EditorHost& host);

  // LoadDisclaimer - the record the application names, into the text (nothing for index -1).
  // In HTML mode the plain-text record of the same index stands in for a missing HTML record.
  // No record: string 504, the host is asked to close, false.
  bool LoadDisclaimer();

  // OnNewDocument - an empty document. The first one (at start) is not marked modified.
  bool OnNewDocument();
  // OnOpenDocument - the text of a file; the document is marked modified. A read failure is
  // reported and gives false.
  bool OnOpenDocument(const std::string& path);
  // OnSaveDocument - a file save while the save-to-file flag is set, else a record save.
  bool OnSaveDocument(const std::string& path);
  // OnFileSave - saves the record.
  bool OnFileSave();
  // OnFileSaveAs - saves as a new record named "<title>-<n>" (string 507 when no name is free).
  bool OnFileSaveAs();
  // OnSaveAsFile - asks for a file name and writes the file.
  bool OnSaveAsFile();
  // OnSavePlainTextVersion - HTML mode: the plain-text record of the same name from the HTML.
  bool OnSavePlainTextVersion();
  // OnFileOpen - asks for a file and opens it (after SaveModified).
  bool OnFileOpen();
  // OnOpenRecentFile - the index-th file of the recent-file list (after SaveModified); false
  // for an index past the list.
  bool OnOpenRecentFile(size_t index);
  // SaveModified - asks "Save changes to %1?" when modified; false when the document must stay
  // open (Cancel, or a save that failed).
  bool SaveModified();
  // DeleteContents - empties the text.
  void DeleteContents();

  // SetText - an edit: the text is replaced and the document marked modified.
  void SetText(std::u16string text);
  [[nodiscard]] const std::u16string& Text() const noexcept { return text_; }
  [[nodiscard]] bool IsModified() const noexcept { return modified_; }
  void SetModifiedFlag(bool modified) noexcept { modified_ = modified; }
  [[nodiscard]] const std::u16string& Title() const noexcept { return title_; }
  void SetTitle(std::u16string title) { title_ = std::move(title); }
  [[nodiscard]] const std::string& PathName() const noexcept { return path_; }
  [[nodiscard]] bool SaveToFile() const noexcept { return save_to_file_; }

  // PreviewCharset - the "Force character set" the preview of a kind holds: of the HTML record
  // (html) or of the plain-text record at the application's index, read when the disclaimer
  // was loaded; 0 when there was none.
  [[nodiscard]] uint32_t PreviewCharset(bool html) const noexcept {
    return html ? html_charset_ : plain_charset_;
  }

  // MarkStarted - the main window exists: later New commands behave as commands.
  void MarkStarted() noexcept { started_ = true; }

  // SavedToWorkingCopy - a record or the plain-text version was saved into the working copy
  // since the start (the console reloads its records then).
  [[nodiscard]] bool SavedToWorkingCopy() const noexcept { return saved_to_working_copy_; }
  // TextRevision - counts the replacements of the text by the document itself (load, New,
  // Open), so a view knows when to show the text anew; edits through SetText do not count.
  [[nodiscard]] uint64_t TextRevision() const noexcept { return text_revision_; }

  // RecordTarget - where a record save writes: the loaded record, or a new record named
  // "<name>-<n>" (numbered) or "<name>" when that is free.
  enum class RecordTarget { kLoaded, kNewNumbered, kNewNamed };
  // CommitResult - how the store write of a record save ended.
  enum class CommitResult { kSaved, kWorkingCopyGone, kRecordGone, kNoFreeName, kTableFull, kStoreFailed };

 private:
  bool SaveRecord();
  bool SaveFile(const std::string& path);
  // PrepareRecord - the questions and checks before a record is written: the character set,
  // the split, the size cut and the image links.
  common::DisclaimerParts PrepareRecord(uint32_t* charset);
  // CommitRecord - the record and the working copy's mark in one store transaction, at the
  // target; on success the application's index and name name the record written.
  CommitResult CommitRecord(const common::DisclaimerParts& parts, uint32_t charset, RecordTarget target);
  void ReportCommitFailure(CommitResult result, RecordTarget target);
  bool WritePlainTextVersion(const common::DisclaimerParts& parts, uint32_t charset);
  uint32_t ChooseCharset(std::u16string_view text, uint32_t current);
  void CutLongParts(common::DisclaimerParts& parts, size_t limit, bool html);
  void CheckImages(const common::DisclaimerParts& parts);
  void ReportFileError(const FileError& error, const std::string& path, bool reading,
                       uint32_t default_id);
  void ReadPreviewCharsets();

  CScrivaneApp& app_;
  EditorHost& host_;
  std::u16string text_;
  std::u16string title_;
  std::string path_;
  bool modified_ = false;
  bool save_to_file_ = false;
  bool started_ = false;
  bool saved_to_working_copy_ = false;
  // The HTML record was missing and the plain-text record of the index stands in for it.
  bool plain_text_stand_in_ = false;
  uint64_t text_revision_ = 0;
  uint32_t html_charset_ = 0;
  uint32_t plain_charset_ = 0;
};

}  // namespace drelm::editor
