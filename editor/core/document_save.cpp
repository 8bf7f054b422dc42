// document_save.cpp - saving the disclaimer into the working copy: the record, the plain-text
// version of an HTML disclaimer, and Save As a new record.
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <string>
#include <vector>

#include "common/log/daily_log.h"
#include "common/disclaimer/disclaimer_record.h"
#include "common/registry/registry.h"
#include "editor/core/editor_document.h"
#include "editor/core/editor_strings.h"
#include "editor/core/image_links.h"
#include "platform/registry/registry.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::editor {
namespace {

namespace reg = platform::registry;

constexpr char16_t kRemoteKey[] = u"Software\\Hollinar\\Drelm Disclaimer\\Remote";
constexpr char16_t kUpdateSettings[] = u"Update settings";
constexpr uint32_t kUpdateSettingsSaved = 3;
// Save As tries "<title>-1" to "<title>-249".
constexpr int kMaxSaveAsNumber = 249;
constexpr size_t kMaxComputerNameChars = 260;
// A table holds at most "Maximum disclaimers" records that the engine uses; the console refuses
// to add past it with this message, and so does Save As.
constexpr char16_t kSettingsKey[] = u"Software\\Hollinar\\KESTTMP\\Settings";
constexpr uint32_t kDefaultMaximumDisclaimers = 100;
constexpr char16_t kMaximumReachedText[] =
    u"You have reached the maximum disclaimers allowed. Please delete an old disclaimer before adding any more.";

// SameName - names compared as the record store compares them (Unicode case folding).
bool SameName(std::u16string_view a, std::u16string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t order =
      u_strCaseCompare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                       static_cast<int32_t>(b.size()), U_FOLD_CASE_DEFAULT, &status);
  return U_SUCCESS(status) && order == 0;
}

// RecordName - the whole "Name" of record index of a table.
std::u16string RecordName(const std::u16string& type_key, uint32_t index) {
  const std::u16string key = type_key + u"\\" + platform::text::W(std::to_string(index));
  std::unique_ptr<char16_t[]> name;
  common::RegReadString(reg::HKEY_LOCAL_MACHINE, key.c_str(), u"Name", &name);
  return name ? std::u16string(name.get()) : std::u16string();
}

// RemoteAdminComputer - the computer the console administers, empty for this one.
std::u16string RemoteAdminComputer() {
  char16_t name[kMaxComputerNameChars] = {};
  common::RegReadStringOrEmpty(reg::HKEY_CURRENT_USER, kRemoteKey, u"Remote admin computer", name,
                               kMaxComputerNameChars);
  return name;
}

}  // namespace

// PartSizeWarning - the part's name in lower case and the excess in characters.
std::u16string PartSizeWarning(std::u16string_view part_name, size_t excess) {
  const std::u16string name(part_name);
  return platform::text::FormatString(
      u"The size of the %s disclaimer is greater than the allowed disclaimer size (by %d "
      u"characters) and will be truncated.\nPlease reduce the disclaimer size or change the "
      u"maximum disclaimer size.",
      name.c_str(), static_cast<int>(excess));
}

// ChooseCharset - the person's choice, or the current one when nothing needs to change.
uint32_t CScrivaneDoc::ChooseCharset(std::u16string_view text, uint32_t current) {
  const int chosen = common::PromptForceCharacterSet(
      text, static_cast<int>(current), true,
      [this](std::u16string_view caption, std::u16string_view question) {
        return host_.AskYesNo(caption, question);
      });
  return chosen == 0 ? current : static_cast<uint32_t>(chosen);
}

// CutLongParts - a part longer than the limit is cut to one character less than the limit,
// after a warning; a part of exactly the limit stays whole. The cut never breaks a character,
// and in HTML never a tag, comment or character reference (it then keeps a little less).
void CScrivaneDoc::CutLongParts(common::DisclaimerParts& parts, size_t limit, bool html) {
  const struct {
    const char16_t* name;
    std::u16string* text;
  } order[] = {{u"top", &parts.top}, {u"signature", &parts.signature}, {u"bottom", &parts.bottom}};
  for (const auto& part : order) {
    if (part.text->size() <= limit) continue;
    host_.ShowMessage(PartSizeWarning(part.name, part.text->size() - limit),
                      MessageIcon::kExclamation);
    *part.text = common::CutDisclaimerText(*part.text, limit > 0 ? limit - 1 : 0, html);
  }
}

// CheckImages - the first problem of the three parts, as information.
void CScrivaneDoc::CheckImages(const common::DisclaimerParts& parts) {
  for (const std::u16string* part : {&parts.top, &parts.signature, &parts.bottom}) {
    if (auto problem = CheckImageLinks(*part)) {
      host_.ShowMessage(*problem, MessageIcon::kInformation);
      return;
    }
  }
}

// PrepareRecord - the record save's questions and checks, before anything is written.
common::DisclaimerParts CScrivaneDoc::PrepareRecord(uint32_t* charset) {
  const bool html = app_.IsHtmlMode();
  const size_t limit = common::GetDisclaimerSizeLimit();
  const std::u16string text = html ? common::StripHtmlDocumentTags(text_) : text_;
  *charset = ChooseCharset(text, PreviewCharset(html));
  common::DisclaimerParts parts = common::SplitDisclaimerAtMarkers(
      text, html ? common::kDisclaimerHtml : common::kDisclaimerPlainText);
  CutLongParts(parts, limit, html);
  if (html && RemoteAdminComputer().empty()) CheckImages(parts);
  return parts;
}

// CommitRecord - one transaction: the working copy must still be there; the loaded record is
// found again (at its index, else by its name), or a new record is appended under the first
// free name; then the record and "Update settings".
CScrivaneDoc::CommitResult CScrivaneDoc::CommitRecord(const common::DisclaimerParts& parts,
                                                      uint32_t charset, RecordTarget target) {
  const int type = app_.IsHtmlMode() ? common::kDisclaimerHtml : common::kDisclaimerPlainText;
  const auto type_key = common::DisclaimerTypeKey(type, true);
  reg::RegTransaction transaction;
  if (!type_key || transaction.Begin(reg::HKEY_LOCAL_MACHINE) != 0) return CommitResult::kStoreFailed;
  if (common::RegKeyExists(reg::HKEY_LOCAL_MACHINE, kWorkingCopyKey) != 1) return CommitResult::kWorkingCopyGone;
  const uint32_t count = common::RegReadDwordOrZero(reg::HKEY_LOCAL_MACHINE, type_key->c_str(), u"Count");
  std::vector<std::u16string> names;
  for (uint32_t i = 0; i < count; ++i) names.push_back(RecordName(*type_key, i));
  const auto index_of = [&names](std::u16string_view name) -> std::optional<uint32_t> {
    for (uint32_t i = 0; i < names.size(); ++i) {
      if (SameName(names[i], name)) return i;
    }
    return std::nullopt;
  };
  std::u16string name = app_.DocumentName();
  uint32_t index = count;
  if (target == RecordTarget::kLoaded) {
    const auto at = static_cast<uint32_t>(app_.DisclaimerIndex());
    if (at < count && SameName(names[at], name)) {
      index = at;
    } else if (auto found = index_of(name)) {
      common::LogPrintf(2, "disclaimer \"%s\" moved from %u to %u", platform::text::Utf16ToUtf8(name).c_str(),
                        at, *found);
      index = *found;
    } else {
      return CommitResult::kRecordGone;
    }
  } else {
    if (count >= common::RegReadDword(reg::HKEY_LOCAL_MACHINE, kSettingsKey, u"Maximum disclaimers",
                                      kDefaultMaximumDisclaimers))
      return CommitResult::kTableFull;
    const std::u16string base = name;
    bool free = target == RecordTarget::kNewNamed && !base.empty() && !index_of(base);
    for (int n = 1; !free && n <= kMaxSaveAsNumber; ++n) {
      name = base + u"-" + platform::text::W(std::to_string(n));
      free = !index_of(name);
    }
    if (!free) return CommitResult::kNoFreeName;
  }
  const bool ok = common::WriteDisclaimerRecord(type, static_cast<int>(index), true, parts.top, parts.signature,
                                                parts.bottom, name, charset,
                                                static_cast<uint32_t>(parts.positioning)) &&
                  common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, kWorkingCopyKey, kUpdateSettings,
                                        kUpdateSettingsSaved) == 1 &&
                  transaction.Commit() == 0;
  if (!ok) return CommitResult::kStoreFailed;
  app_.SetDisclaimerIndex(static_cast<int>(index));
  app_.SetDocumentName(name);
  saved_to_working_copy_ = true;
  return CommitResult::kSaved;
}

// ReportCommitFailure - the save's failure message, with what to do when the working copy
// changed under the editor.
void CScrivaneDoc::ReportCommitFailure(CommitResult result, RecordTarget target) {
  if (result == CommitResult::kTableFull) {
    host_.ShowMessage(kMaximumReachedText, MessageIcon::kExclamation);
    return;
  }
  const bool html = app_.IsHtmlMode();
  std::u16string text = EditorString(target == RecordTarget::kNewNumbered ? kIdsSaveNewFailed
                                     : html                               ? kIdsSaveHtmlFailed
                                                                          : kIdsSavePlainTextFailed);
  if (result == CommitResult::kWorkingCopyGone) {
    text += u"\nThe console's working copy is gone (it was sent or discarded). Use Save As File to keep "
            u"your text in a file.";
  } else if (result == CommitResult::kRecordGone) {
    text += platform::text::FormatString(
        u"\nNo disclaimer is called \"%s\" in the working copy any more. Use Save As to add your text as a "
        u"new disclaimer.",
        app_.DocumentName().c_str());
  }
  host_.ShowMessage(text, MessageIcon::kError);
}

// SaveRecord - the record save of the mode: the loaded record, or for a plain-text record
// standing in for HTML a new HTML record of its name.
bool CScrivaneDoc::SaveRecord() {
  const bool html = app_.IsHtmlMode();
  uint32_t charset = 0;
  const common::DisclaimerParts parts = PrepareRecord(&charset);
  const RecordTarget target = plain_text_stand_in_ ? RecordTarget::kNewNamed : RecordTarget::kLoaded;
  const CommitResult result = CommitRecord(parts, charset, target);
  if (result != CommitResult::kSaved) {
    common::LogPrintf(1, "the %s disclaimer %d could not be saved (%d)", html ? "HTML" : "plain text",
                      app_.DisclaimerIndex(), static_cast<int>(result));
    ReportCommitFailure(result, target);
    return false;
  }
  plain_text_stand_in_ = false;
  title_ = app_.DocumentName();
  modified_ = false;
  common::LogPrintf(3, "saved the %s disclaimer %d", html ? "HTML" : "plain text", app_.DisclaimerIndex());
  return true;
}

// WritePlainTextVersion - the plain-text record of the title's name and the mark, together.
bool CScrivaneDoc::WritePlainTextVersion(const common::DisclaimerParts& parts, uint32_t charset) {
  reg::RegTransaction transaction;
  bool ok = transaction.Begin(reg::HKEY_LOCAL_MACHINE) == 0;
  // A working copy that is gone is never made anew by a save.
  ok = ok && common::RegKeyExists(reg::HKEY_LOCAL_MACHINE, kWorkingCopyKey) == 1;
  ok = ok && common::WriteDisclaimerRecordByName(common::kDisclaimerPlainText, true, parts.top,
                                                 parts.signature, parts.bottom, title_, charset,
                                                 static_cast<uint32_t>(parts.positioning));
  ok = ok && common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, kWorkingCopyKey, kUpdateSettings,
                                   kUpdateSettingsSaved) == 1;
  ok = ok && transaction.Commit() == 0;
  if (ok) saved_to_working_copy_ = true;
  return ok;
}

// OnSavePlainTextVersion - each HTML part converted to plain text.
bool CScrivaneDoc::OnSavePlainTextVersion() {
  if (!app_.IsHtmlMode()) return false;
  const size_t limit = common::GetDisclaimerSizeLimit();
  const uint32_t charset = ChooseCharset(text_, PreviewCharset(false));
  common::DisclaimerParts parts = common::SplitDisclaimerAtMarkers(text_, common::kDisclaimerHtml);
  for (std::u16string* part : {&parts.top, &parts.signature, &parts.bottom})
    *part = part->empty() ? std::u16string() : common::HtmlToPlainText(*part);
  CutLongParts(parts, limit, false);
  if (!WritePlainTextVersion(parts, charset)) {
    common::LogPrintf(1, "the plain text version could not be saved");
    host_.ShowMessage(EditorString(kIdsSavePlainTextFailed), MessageIcon::kError);
    return false;
  }
  modified_ = false;
  common::LogPrintf(3, "saved the plain text version");
  return true;
}

// OnFileSaveAs - the first free "<title>-<n>" becomes a new record at the end of the table;
// the name is chosen in the same transaction that writes the record, so two editors (or the
// console) adding at once never take one index or one name.
bool CScrivaneDoc::OnFileSaveAs() {
  const int type = app_.IsHtmlMode() ? common::kDisclaimerHtml : common::kDisclaimerPlainText;
  if (!common::DisclaimerTypeKey(type, true)) {
    host_.ShowMessage(EditorString(kIdsSaveNewFailed), MessageIcon::kError);
    return false;
  }
  save_to_file_ = false;
  uint32_t charset = 0;
  const common::DisclaimerParts parts = PrepareRecord(&charset);
  const std::u16string loaded_name = app_.DocumentName();
  const int loaded_index = app_.DisclaimerIndex();
  app_.SetDocumentName(title_);
  const CommitResult result = CommitRecord(parts, charset, RecordTarget::kNewNumbered);
  if (result != CommitResult::kSaved) {
    app_.SetDocumentName(loaded_name);
    app_.SetDisclaimerIndex(loaded_index);
    common::LogPrintf(1, "the new disclaimer could not be saved (%d)", static_cast<int>(result));
    ReportCommitFailure(result, RecordTarget::kNewNumbered);
    return false;
  }
  plain_text_stand_in_ = false;
  title_ = app_.DocumentName();
  modified_ = false;
  common::LogPrintf(3, "saved the new disclaimer %d", app_.DisclaimerIndex());
  return true;
}

}  // namespace drelm::editor
