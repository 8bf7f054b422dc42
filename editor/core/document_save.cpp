// document_save.cpp - saving the disclaimer into the working copy: the record, the plain-text
// version of an HTML disclaimer, and Save As a new record.
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <string>
#include <vector>

#include "common/daily_log.h"
#include "common/disclaimer_record.h"
#include "common/registry.h"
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
constexpr size_t kMaxNameChars = 256;
constexpr size_t kMaxComputerNameChars = 260;

// CutPart - the part cut to n characters, never between the halves of a surrogate pair.
void CutPart(std::u16string& part, size_t n) {
  if (n > 0 && n < part.size() && part[n - 1] >= 0xD800 && part[n - 1] <= 0xDBFF) --n;
  part.resize(n);
}

// SameName - names compared as the record store compares them (Unicode case folding).
bool SameName(std::u16string_view a, std::u16string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t order =
      u_strCaseCompare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                       static_cast<int32_t>(b.size()), U_FOLD_CASE_DEFAULT, &status);
  return U_SUCCESS(status) && order == 0;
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
// after a warning; a part of exactly the limit stays whole.
void CScrivaneDoc::CutLongParts(common::DisclaimerParts& parts, size_t limit) {
  const struct {
    const char16_t* name;
    std::u16string* text;
  } order[] = {{u"top", &parts.top}, {u"signature", &parts.signature}, {u"bottom", &parts.bottom}};
  for (const auto& part : order) {
    if (part.text->size() <= limit) continue;
    host_.ShowMessage(PartSizeWarning(part.name, part.text->size() - limit),
                      MessageIcon::kExclamation);
    CutPart(*part.text, limit > 0 ? limit - 1 : 0);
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

// WriteRecordAndMark - the record of the application's index and the working copy's mark in one
// transaction.
bool CScrivaneDoc::WriteRecordAndMark(common::DisclaimerParts parts, uint32_t charset, bool html) {
  const int type = html ? common::kDisclaimerHtml : common::kDisclaimerPlainText;
  reg::RegTransaction transaction;
  bool ok = transaction.Begin(reg::HKEY_LOCAL_MACHINE) == 0;
  ok = ok && common::WriteDisclaimerRecord(type, app_.DisclaimerIndex(), true, parts.top,
                                           parts.signature, parts.bottom, app_.DocumentName(),
                                           charset, static_cast<uint32_t>(parts.positioning));
  ok = ok && common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, kWorkingCopyKey, kUpdateSettings,
                                   kUpdateSettingsSaved) == 1;
  ok = ok && transaction.Commit() == 0;
  return ok;
}

// SaveRecord - the record save of the mode.
bool CScrivaneDoc::SaveRecord() {
  const bool html = app_.IsHtmlMode();
  const size_t limit = common::GetDisclaimerSizeLimit();
  const std::u16string text = html ? common::StripHtmlDocumentTags(text_) : text_;
  const uint32_t charset = ChooseCharset(text, PreviewCharset(html));
  common::DisclaimerParts parts = common::SplitDisclaimerAtMarkers(
      text, html ? common::kDisclaimerHtml : common::kDisclaimerPlainText);
  CutLongParts(parts, limit);
  if (html && RemoteAdminComputer().empty()) CheckImages(parts);
  if (!WriteRecordAndMark(std::move(parts), charset, html)) {
    common::LogPrintf(1, "the %s disclaimer %d could not be saved",
                      html ? "HTML" : "plain text", app_.DisclaimerIndex());
    host_.ShowMessage(EditorString(html ? kIdsSaveHtmlFailed : kIdsSavePlainTextFailed),
                      MessageIcon::kError);
    return false;
  }
  modified_ = false;
  common::LogPrintf(3, "saved the %s disclaimer %d", html ? "HTML" : "plain text",
                    app_.DisclaimerIndex());
  return true;
}

// WritePlainTextVersion - the plain-text record of the title's name and the mark, together.
bool CScrivaneDoc::WritePlainTextVersion(const common::DisclaimerParts& parts, uint32_t charset) {
  reg::RegTransaction transaction;
  bool ok = transaction.Begin(reg::HKEY_LOCAL_MACHINE) == 0;
  ok = ok && common::WriteDisclaimerRecordByName(common::kDisclaimerPlainText, true, parts.top,
                                                 parts.signature, parts.bottom, title_, charset,
                                                 static_cast<uint32_t>(parts.positioning));
  ok = ok && common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, kWorkingCopyKey, kUpdateSettings,
                                   kUpdateSettingsSaved) == 1;
  return ok && transaction.Commit() == 0;
}

// OnSavePlainTextVersion - each HTML part converted to plain text.
bool CScrivaneDoc::OnSavePlainTextVersion() {
  if (!app_.IsHtmlMode()) return false;
  const size_t limit = common::GetDisclaimerSizeLimit();
  const uint32_t charset = ChooseCharset(text_, PreviewCharset(false));
  common::DisclaimerParts parts = common::SplitDisclaimerAtMarkers(text_, common::kDisclaimerHtml);
  for (std::u16string* part : {&parts.top, &parts.signature, &parts.bottom})
    *part = part->empty() ? std::u16string() : common::HtmlToPlainText(*part);
  CutLongParts(parts, limit);
  if (!WritePlainTextVersion(parts, charset)) {
    common::LogPrintf(1, "the plain text version could not be saved");
    host_.ShowMessage(EditorString(kIdsSavePlainTextFailed), MessageIcon::kError);
    return false;
  }
  modified_ = false;
  common::LogPrintf(3, "saved the plain text version");
  return true;
}

// OnFileSaveAs - the first free "<title>-<n>" becomes a new record at the end of the table.
bool CScrivaneDoc::OnFileSaveAs() {
  const int type = app_.IsHtmlMode() ? common::kDisclaimerHtml : common::kDisclaimerPlainText;
  const auto type_key = common::DisclaimerTypeKey(type, true);
  if (!type_key) {
    host_.ShowMessage(EditorString(kIdsSaveNewFailed), MessageIcon::kError);
    return false;
  }
  // One consistent read of the table: its count and every record's name.
  uint32_t count = 0;
  std::vector<std::u16string> names;
  reg::RegSnapshot table;
  if (table.Load(reg::HKEY_LOCAL_MACHINE, type_key->c_str()) == 0) {
    count = common::RegReadDwordOrZero(table.Key(), u"", u"Count");
    for (uint32_t i = 0; i < count; ++i) {
      char16_t name[kMaxNameChars] = {};
      const std::u16string key = platform::text::W(std::to_string(i));
      common::RegReadStringOrEmpty(table.Key(), key.c_str(), u"Name", name, kMaxNameChars);
      names.emplace_back(name);
    }
  }
  std::optional<std::u16string> chosen;
  for (int n = 1; n <= kMaxSaveAsNumber && !chosen; ++n) {
    std::u16string candidate = title_ + u"-" + platform::text::W(std::to_string(n));
    bool taken = false;
    for (const std::u16string& name : names) taken = taken || SameName(name, candidate);
    if (!taken) chosen = std::move(candidate);
  }
  if (!chosen) {
    host_.ShowMessage(EditorString(kIdsSaveNewFailed), MessageIcon::kError);
    return false;
  }
  app_.SetDocumentName(*chosen);
  app_.SetDisclaimerIndex(static_cast<int>(count));
  title_ = *chosen;
  save_to_file_ = false;
  return OnSaveDocument(platform::text::Utf16ToUtf8(title_));
}

}  // namespace drelm::editor
