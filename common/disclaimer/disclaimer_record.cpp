// disclaimer_record.cpp - reading and writing disclaimer records in the registry, and the
// registry-backed bounded forms of the disclaimer conversions.
#include "common/disclaimer/disclaimer_record.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "common/disclaimer/disclaimer_text.h"
#include "common/registry/product_key.h"
#include "common/registry/registry.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace drelm::common {
namespace {

namespace reg = platform::registry;

constexpr char16_t kSettingsKey[] = u"Software\\Hollinar\\KESTTMP\\Settings";
constexpr const auto& kProductKey = common::kProductKey;
constexpr char16_t kCount[] = u"Count";
constexpr char16_t kName[] = u"Name";
constexpr char16_t kTop[] = u"Top disclaimer";
constexpr char16_t kSignature[] = u"Signature disclaimer";
constexpr char16_t kBottom[] = u"Bottom disclaimer";
constexpr char16_t kForceCharset[] = u"Force character set";
constexpr char16_t kPositioning[] = u"Positioning";

// The sample message file is an installed file; anything larger is not one.
constexpr std::uintmax_t kMaxPreviewFile = 4u << 20;

// ReadText - a REG_SZ value of root\key, empty when missing.
std::u16string ReadText(reg::HKEY root, const std::u16string& key, const char16_t* name) {
  std::unique_ptr<char16_t[]> value;
  RegReadString(root, key.c_str(), name, &value);
  return value ? std::u16string(value.get()) : std::u16string();
}

// ReadCount - the table's "Count".
uint32_t ReadCount(reg::HKEY root, const std::u16string& type_key) {
  return RegReadDwordOrZero(root, type_key.c_str(), kCount);
}

// IndexKey - the subkey name of record index.
std::u16string IndexKey(uint32_t index) { return platform::text::W(std::to_string(index)); }

// WriteText - one REG_SZ value; true when stored.
bool WriteText(const std::u16string& key, const char16_t* name, std::u16string_view text) {
  const std::u16string value(text);
  return RegWriteString(reg::HKEY_LOCAL_MACHINE, key.c_str(), name, value.c_str()) == 1;
}

// WriteNumber - one REG_DWORD value; true when stored.
bool WriteNumber(const std::u16string& key, const char16_t* name, uint32_t value) {
  return RegWriteDword(reg::HKEY_LOCAL_MACHINE, key.c_str(), name, value) == 1;
}

}  // namespace

bool SameNameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t order =
      u_strCaseCompare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                       static_cast<int32_t>(b.size()), U_FOLD_CASE_DEFAULT, &status);
  return U_SUCCESS(status) && order == 0;
}

// GetDisclaimerSizeLimit - a stored 0 would hide every disclaimer; it counts as unset.
size_t GetDisclaimerSizeLimit() {
  const uint32_t size = RegReadDword(reg::HKEY_LOCAL_MACHINE, kSettingsKey, u"Disclaimer size",
                                     static_cast<uint32_t>(kDefaultDisclaimerSize));
  return size == 0 ? kDefaultDisclaimerSize : size;
}

// DisclaimerTypeKey - the table of type keys.
std::optional<std::u16string> DisclaimerTypeKey(int type, bool working_copy) {
  const std::u16string base = working_copy ? u"Software\\Hollinar\\KESTTMP\\Disclaimers\\"
                                           : u"Software\\Hollinar\\Drelm Disclaimer\\Disclaimers\\";
  if (type == kDisclaimerPlainText) return base + u"PlainText";
  if (type == kDisclaimerHtml) return base + u"HTML";
  return std::nullopt;
}

bool GetDisclaimerTypeKey(int type, bool working_copy, char16_t* buffer, size_t size) {
  const auto key = DisclaimerTypeKey(type, working_copy);
  return key && CopyToBuffer(buffer, size, *key, false);
}

// DisclaimerRecordKey - the type key and the decimal index.
std::optional<std::u16string> DisclaimerRecordKey(int type, bool working_copy, int index) {
  auto key = DisclaimerTypeKey(type, working_copy);
  if (!key || index < 0) return std::nullopt;
  return *key + u"\\" + platform::text::W(std::to_string(index));
}

bool GetDisclaimerRecordKey(int type, bool working_copy, int index, char16_t* buffer, size_t size) {
  const auto key = DisclaimerRecordKey(type, working_copy, index);
  return key && CopyToBuffer(buffer, size, *key, false);
}

// ReadDisclaimerRecord - one consistent read: "Count" and the record come from one snapshot of
// the table, so a writer in between cannot mix two versions.
std::optional<DisclaimerRecord> ReadDisclaimerRecord(int type, int index, bool working_copy) {
  const auto type_key = DisclaimerTypeKey(type, working_copy);
  if (!type_key || index < 0) return std::nullopt;
  reg::RegSnapshot table;
  if (table.Load(reg::HKEY_LOCAL_MACHINE, type_key->c_str()) != 0) return std::nullopt;
  const reg::HKEY root = table.Key();
  if (static_cast<uint32_t>(index) >= ReadCount(root, u"")) return std::nullopt;
  return ReadDisclaimerRecordAt(root, static_cast<uint32_t>(index));
}

// ReadDisclaimerRecordAt - the values of subkey "index" of the table key.
DisclaimerRecord ReadDisclaimerRecordAt(reg::HKEY table, uint32_t index) {
  const std::u16string key = IndexKey(index);
  DisclaimerRecord record;
  record.name = ReadText(table, key, kName);
  record.top = ReadText(table, key, kTop);
  record.signature = ReadText(table, key, kSignature);
  record.bottom = ReadText(table, key, kBottom);
  record.force_charset = RegReadDwordOrZero(table, key.c_str(), kForceCharset);
  record.positioning = RegReadDwordOrZero(table, key.c_str(), kPositioning);
  return record;
}

// CombinedDisclaimerText - see the header.
std::u16string CombinedDisclaimerText(const DisclaimerRecord& record, int type) {
  return JoinDisclaimerTexts(type, record.top, record.signature, record.bottom);
}

// WriteDisclaimerRecord - all values and the new "Count" in one transaction.
bool WriteDisclaimerRecord(int type, int index, bool working_copy,
                           std::optional<std::u16string_view> top,
                           std::optional<std::u16string_view> signature,
                           std::optional<std::u16string_view> bottom,
                           std::optional<std::u16string_view> name, uint32_t force_charset,
                           uint32_t positioning) {
  const auto type_key = DisclaimerTypeKey(type, working_copy);
  if (!type_key || index < 0) return false;
  reg::RegTransaction transaction;
  if (transaction.Begin(reg::HKEY_LOCAL_MACHINE) != 0) return false;
  const uint32_t count = ReadCount(reg::HKEY_LOCAL_MACHINE, *type_key);
  const auto at = static_cast<uint32_t>(index);
  if (at > count || (at == count && (!name || name->empty()))) return false;
  const std::u16string key = *DisclaimerRecordKey(type, working_copy, index);
  // A new record starts empty, even where an earlier table left a key of that number behind.
  if (at == count) {
    const LONG cleared = RegDeleteKeyRecursive(reg::HKEY_LOCAL_MACHINE, key.c_str(), true);
    if (cleared != 0 && cleared != 2) return false;
  }
  bool ok = true;
  if (name) ok = ok && WriteText(key, kName, *name);
  if (top) ok = ok && WriteText(key, kTop, *top);
  if (signature) ok = ok && WriteText(key, kSignature, *signature);
  if (bottom) ok = ok && WriteText(key, kBottom, *bottom);
  ok = ok && WriteNumber(key, kForceCharset, force_charset);
  ok = ok && WriteNumber(key, kPositioning, positioning);
  if (at == count) ok = ok && WriteNumber(*type_key, kCount, count + 1);
  return ok && transaction.Commit() == 0;
}

// WriteDisclaimerRecordByName - the search and the write in one transaction, so two writers of
// the same new name cannot both append.
bool WriteDisclaimerRecordByName(int type, bool working_copy,
                                 std::optional<std::u16string_view> top,
                                 std::optional<std::u16string_view> signature,
                                 std::optional<std::u16string_view> bottom,
                                 std::u16string_view name, uint32_t force_charset,
                                 uint32_t positioning) {
  const auto type_key = DisclaimerTypeKey(type, working_copy);
  if (!type_key || name.empty()) return false;
  reg::RegTransaction transaction;
  if (transaction.Begin(reg::HKEY_LOCAL_MACHINE) != 0) return false;
  const uint32_t count = ReadCount(reg::HKEY_LOCAL_MACHINE, *type_key);
  uint32_t index = 0;
  while (index < count &&
         !SameNameIgnoringCase(
             ReadText(reg::HKEY_LOCAL_MACHINE, *type_key + u"\\" + IndexKey(index), kName), name))
    ++index;
  return WriteDisclaimerRecord(type, static_cast<int>(index), working_copy, top, signature, bottom,
                               name, force_charset, positioning) &&
         transaction.Commit() == 0;
}

// PlainTextToPreHtml - the bounded form over the owned one.
bool PlainTextToPreHtml(char16_t* out, size_t size, int kind, const char16_t* text) {
  if (text == nullptr) return false;
  std::u16string html;
  if (!PlainTextToPreHtml(html, kind, text, GetDisclaimerSizeLimit())) return false;
  return CopyToBuffer(out, size, html, true);
}

// ReadPreviewSample - "Preview.eml" in the installation folder, when present and not too large.
std::optional<std::string> ReadPreviewSample() {
  std::unique_ptr<char[]> folder;
  RegReadStringA(reg::HKEY_LOCAL_MACHINE, ::drelm::common::kProductKey, u"Installation path", &folder);
  if (!folder || folder[0] == 0) return std::nullopt;
  const std::filesystem::path path = std::filesystem::path(folder.get()) / "Preview.eml";
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxPreviewFile) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// BuildPreviewMessage - the bounded form with the installed sample file.
bool BuildPreviewMessage(char16_t* out, size_t size, bool html, const char16_t* top,
                         const char16_t* signature, const char16_t* bottom, int positioning) {
  const auto view = [](const char16_t* s) {
    return s ? std::u16string_view(s) : std::u16string_view();
  };
  const std::optional<std::string> sample = ReadPreviewSample();
  std::optional<std::string_view> sample_view;
  if (sample) sample_view = *sample;
  return CopyToBuffer(out, size,
                      BuildPreviewMessage(html, view(top), view(signature), view(bottom),
                                          positioning, sample_view, GetDisclaimerSizeLimit()),
                      false);
}

}  // namespace drelm::common
