// registry.cpp - typed reads, writes, recursive deletion and tree copies over the registry.
#include "common/registry/registry.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text/last_error.h"
#include "platform/text/utf.h"

namespace drelm::common {

using namespace platform::registry;
using platform::text::AnsiToWide;
using platform::text::Utf16ToUtf8;

namespace {

constexpr LONG kMoreData = 234;
constexpr LONG kNoMoreItems = 259;

std::u16string Wide(const char* text) { return text ? AnsiToWide(text) : std::u16string(); }

// WideOrNull - the pointer to pass on for an optional narrow argument.
const char16_t* WideOrNull(const char* text, const std::u16string& converted) {
  return text ? converted.c_str() : nullptr;
}

// ReadValue - type and bytes of one value of an open key (sized on the fly: the value may grow
// between the two reads).
LONG ReadValue(HKEY key, const char16_t* name, uint32_t* type, std::vector<uint8_t>* data) {
  for (;;) {
    uint32_t size = 0;
    if (LONG r = RegQueryValueEx(key, name, nullptr, type, nullptr, &size); r != 0) return r;
    data->resize(size);
    LONG r = RegQueryValueEx(key, name, nullptr, type, data->data(), &size);
    if (r == kMoreData) continue;
    data->resize(size);
    return r;
  }
}

// ReadSz - the text of a REG_SZ value (up to its first terminator); 2 when missing, 13 when the
// value has another type.
LONG ReadSz(HKEY root, const char16_t* subkey, const char16_t* name, bool* opened,
            std::u16string* text) {
  UniqueHKey key;
  *opened = false;
  if (LONG r = RegOpenKeyEx(root, subkey, 0, KEY_READ, key.put()); r != 0) return r;
  *opened = true;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (LONG r = ReadValue(key.get(), name, &type, &data); r != 0) return r;
  if (type != REG_SZ) return 13;  // ERROR_INVALID_DATA
  text->clear();
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    text->push_back(c);
  }
  return 0;
}

// CopyBounded - text into buffer cut at size - 1 characters, terminated.
template <class Char>
void CopyBounded(Char* buffer, size_t size, std::basic_string_view<Char> text) {
  size_t n = std::min(text.size(), size - 1);
  std::copy_n(text.data(), n, buffer);
  buffer[n] = 0;
}

// ReadStringInto - the shared body of the bounded string reads.
template <class Char, class Convert>
int ReadStringInto(HKEY root, const char16_t* subkey, const char16_t* name, Char* buffer,
                   size_t size, const Char* def, Convert convert) {
  if (buffer == nullptr || size == 0) return 0;
  CopyBounded<Char>(buffer, size,
                    def ? std::basic_string_view<Char>(def) : std::basic_string_view<Char>());
  bool opened = false;
  std::u16string text;
  if (ReadSz(root, subkey, name, &opened, &text) != 0) return opened ? 1 : 0;
  auto converted = convert(text);
  if (converted.size() + 1 > size) {
    platform::text::SetLastError(kMoreData);
    return 0;
  }
  CopyBounded<Char>(buffer, size, converted);
  return 1;
}

// PathFits - the write helpers copy the path into a 1,024-character buffer: refuse a longer
// path instead of writing to a cut one.
bool PathFits(const char16_t* subkey) {
  return subkey == nullptr || platform::text::WideLength(subkey) + 1 <= kRegPathBufferChars;
}

// WriteValue - create root\subkey and, with data, store one value; 1 when all of it worked.
int WriteValue(HKEY root, const char16_t* subkey, const char16_t* name, uint32_t type,
               const uint8_t* data, size_t size, bool onlyCreate) {
  if (!PathFits(subkey)) return 0;
  UniqueHKey key;
  if (RegCreateKeyEx(root, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                     key.put(), nullptr) != 0)
    return 0;
  if (onlyCreate) return 1;
  return RegSetValueEx(key.get(), name, 0, type, data, static_cast<uint32_t>(size)) == 0 ? 1 : 0;
}

std::vector<uint8_t> SzBytes(std::u16string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() * 2 + 2);
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// DeleteValuesOf - delete every value of an open key, always the first remaining one.
LONG DeleteValuesOf(HKEY key) {
  std::vector<char16_t> name(kMaxValueNameChars + 1);
  for (;;) {
    uint32_t cch = static_cast<uint32_t>(name.size());
    LONG r = RegEnumValue(key, 0, name.data(), &cch, nullptr, nullptr, nullptr, nullptr);
    if (r == kNoMoreItems) return 0;
    if (r != 0) return r;
    if (r = RegDeleteValue(key, name.data()); r != 0) return r;
  }
}

// DeleteTree - delete parent\subkey depth first (see RegDeleteKeyRecursive).
LONG DeleteTree(HKEY parent, const char16_t* subkey, bool keep) {
  UniqueHKey key;
  if (LONG r = RegOpenKeyEx(parent, subkey, 0, KEY_ALL_ACCESS, key.put()); r != 0) return r;
  char16_t name[kMaxKeyNameChars + 1];
  for (;;) {
    uint32_t cch = kMaxKeyNameChars + 1;
    LONG r = RegEnumKeyEx(key.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (r == kNoMoreItems) break;
    if (r != 0) return r;
    if (r = DeleteTree(key.get(), name, false); r != 0) return r;
  }
  if (keep) return DeleteValuesOf(key.get());
  key.reset();
  return RegDeleteKey(parent, subkey ? subkey : u"");
}

// CopyValuesOf - every value of source into target; false at the first failure.
bool CopyValuesOf(HKEY source, HKEY target) {
  std::vector<char16_t> name(kMaxValueNameChars + 1);
  std::vector<uint8_t> data;
  for (uint32_t i = 0;; ++i) {
    uint32_t cch = static_cast<uint32_t>(name.size()), type = 0, size = 0;
    LONG r = RegEnumValue(source, i, name.data(), &cch, nullptr, &type, nullptr, &size);
    if (r == kNoMoreItems) return true;
    if (r != 0) return false;
    data.resize(size);
    cch = static_cast<uint32_t>(name.size());
    if (RegEnumValue(source, i, name.data(), &cch, nullptr, &type, data.data(), &size) != 0)
      return false;
    if (RegSetValueEx(target, name.data(), 0, type, data.data(), size) != 0) return false;
  }
}

bool CopyTree(HKEY source, HKEY target);

// CopySubkeysOf - every subkey of source, with its class and contents, under target.
bool CopySubkeysOf(HKEY source, HKEY target) {
  char16_t name[kMaxKeyNameChars + 1];
  std::vector<char16_t> klass(kMaxValueNameChars + 1);
  for (uint32_t i = 0;; ++i) {
    uint32_t cch = kMaxKeyNameChars + 1, cchClass = static_cast<uint32_t>(klass.size());
    LONG r = RegEnumKeyEx(source, i, name, &cch, nullptr, klass.data(), &cchClass, nullptr);
    if (r == kNoMoreItems) return true;
    if (r != 0) return false;
    UniqueHKey from, to;
    if (RegCreateKeyEx(target, name, 0, cchClass ? klass.data() : nullptr, REG_OPTION_NON_VOLATILE,
                       KEY_WRITE | KEY_READ, nullptr, to.put(), nullptr) != 0)
      return false;
    if (RegOpenKeyEx(source, name, 0, KEY_READ, from.put()) != 0) return false;
    if (!CopyTree(from.get(), to.get())) return false;
  }
}

bool CopyTree(HKEY source, HKEY target) {
  return CopySubkeysOf(source, target) && CopyValuesOf(source, target);
}

// Within - true when target is source or lies below it (or the check fails).
bool Within(HKEY target, HKEY source) {
  bool within = true;
  return RegIsSubkeyOf(target, source, &within) != 0 || within;
}

}  // namespace

// ---- Reads ----

uint32_t RegReadDword(HKEY root, const char16_t* subkey, const char16_t* name, uint32_t def) {
  UniqueHKey key;
  if (RegOpenKeyEx(root, subkey, 0, KEY_READ, key.put()) != 0) return def;
  uint32_t type = 0, size = 4;
  uint8_t data[4];
  if (RegQueryValueEx(key.get(), name, nullptr, &type, data, &size) != 0) return def;
  if (type != REG_DWORD || size != 4) return def;
  return static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24);
}

uint32_t RegReadDwordOrZero(HKEY root, const char16_t* subkey, const char16_t* name) {
  return RegReadDword(root, subkey, name, 0);
}

int RegReadStringDefault(HKEY root, const char16_t* subkey, const char16_t* name, char16_t* buffer,
                         size_t size, const char16_t* def) {
  return ReadStringInto<char16_t>(root, subkey, name, buffer, size, def,
                                  [](const std::u16string& text) { return text; });
}

int RegReadStringOrEmpty(HKEY root, const char16_t* subkey, const char16_t* name, char16_t* buffer,
                         size_t size) {
  return RegReadStringDefault(root, subkey, name, buffer, size, u"");
}

int RegReadStringADefault(HKEY root, const char16_t* subkey, const char16_t* name, char* buffer,
                          size_t size, const char* def) {
  return ReadStringInto<char>(root, subkey, name, buffer, size, def,
                              [](const std::u16string& text) { return Utf16ToUtf8(text); });
}

int RegReadStringADefault(HKEY root, const char* subkey, const char* name, char* buffer,
                          size_t size, const char* def) {
  std::u16string s = Wide(subkey), n = Wide(name);
  return RegReadStringADefault(root, WideOrNull(subkey, s), WideOrNull(name, n), buffer, size, def);
}

int RegReadStringAOrEmpty(HKEY root, const char16_t* subkey, const char16_t* name, char* buffer,
                          size_t size) {
  return RegReadStringADefault(root, subkey, name, buffer, size, "");
}

int RegReadStringAOrEmpty(HKEY root, const char* subkey, const char* name, char* buffer,
                          size_t size) {
  return RegReadStringADefault(root, subkey, name, buffer, size, "");
}

int RegReadString(HKEY root, const char16_t* subkey, const char16_t* name,
                  std::unique_ptr<char16_t[]>* out) {
  if (out == nullptr) return 0;
  out->reset();
  bool opened = false;
  std::u16string text;
  if (ReadSz(root, subkey, name, &opened, &text) == 0) {
    *out = std::make_unique<char16_t[]>(text.size() + 1);
    std::copy(text.begin(), text.end(), out->get());
  }
  return opened ? 1 : 0;
}

int RegReadStringA(HKEY root, const char16_t* subkey, const char16_t* name,
                   std::unique_ptr<char[]>* out) {
  if (out == nullptr) return 0;
  out->reset();
  std::unique_ptr<char16_t[]> wide;
  int opened = RegReadString(root, subkey, name, &wide);
  if (wide) {
    std::string narrow = Utf16ToUtf8(wide.get());
    *out = std::make_unique<char[]>(narrow.size() + 1);
    std::memcpy(out->get(), narrow.c_str(), narrow.size() + 1);
  }
  return opened;
}

int RegReadStringA(HKEY root, const char* subkey, const char* name, std::unique_ptr<char[]>* out) {
  std::u16string s = Wide(subkey), n = Wide(name);
  return RegReadStringA(root, WideOrNull(subkey, s), WideOrNull(name, n), out);
}

int RegKeyExists(HKEY root, const char16_t* subkey) {
  UniqueHKey key;
  return RegOpenKeyEx(root, subkey, 0, KEY_READ, key.put()) == 0 ? 1 : 0;
}

int RegValueExists(HKEY root, const char16_t* subkey, const char16_t* name) {
  UniqueHKey key;
  if (RegOpenKeyEx(root, subkey, 0, KEY_READ, key.put()) != 0) return 0;
  return RegQueryValueEx(key.get(), name, nullptr, nullptr, nullptr, nullptr) == 0 ? 1 : 0;
}

// ---- Writes ----

int RegWriteString(HKEY root, const char16_t* subkey, const char16_t* name, const char16_t* text) {
  if (text == nullptr) return WriteValue(root, subkey, name, REG_SZ, nullptr, 0, true);
  std::vector<uint8_t> bytes = SzBytes(text);
  return WriteValue(root, subkey, name, REG_SZ, bytes.data(), bytes.size(), false);
}

int RegWriteStringA(HKEY root, const char16_t* subkey, const char16_t* name, const char* text) {
  std::u16string t = Wide(text);
  return RegWriteString(root, subkey, name, WideOrNull(text, t));
}

int RegWriteStringA(HKEY root, const char* subkey, const char* name, const char* text) {
  std::u16string s = Wide(subkey), n = Wide(name);
  return RegWriteStringA(root, WideOrNull(subkey, s), WideOrNull(name, n), text);
}

int RegWriteDword(HKEY root, const char16_t* subkey, const char16_t* name, uint32_t value) {
  uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                      static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return WriteValue(root, subkey, name, REG_DWORD, bytes, 4, false);
}

int RegWriteDefaultString(HKEY root, const char16_t* key, const char16_t* subkey,
                          const char16_t* text) {
  std::u16string path = key ? key : u"";
  if (subkey != nullptr) path += u"\\" + std::u16string(subkey);
  if (text == nullptr) return WriteValue(root, path.c_str(), nullptr, REG_SZ, nullptr, 0, true);
  std::vector<uint8_t> bytes = SzBytes(text);
  return WriteValue(root, path.c_str(), nullptr, REG_SZ, bytes.data(), bytes.size(), false);
}

// ---- Deletion ----

LONG RegDeleteValueByName(HKEY root, const char16_t* subkey, const char16_t* name) {
  UniqueHKey key;
  if (LONG r = RegOpenKeyEx(root, subkey, 0, KEY_SET_VALUE, key.put()); r != 0) return r;
  return RegDeleteValue(key.get(), name);
}

LONG RegDeleteAllValues(HKEY root, const char16_t* subkey) {
  UniqueHKey key;
  if (LONG r = RegOpenKeyEx(root, subkey, 0, KEY_ALL_ACCESS, key.put()); r != 0) return r;
  RegTransaction tx;
  if (LONG r = tx.Begin(key.get()); r != 0) return r;
  if (LONG r = DeleteValuesOf(key.get()); r != 0) return r;
  return tx.Commit();
}

LONG RegDeleteKeyRecursive(HKEY root, const char16_t* subkey, bool keep) {
  RegTransaction tx;
  if (LONG r = tx.Begin(root); r != 0) return r;
  if (LONG r = DeleteTree(root, subkey, keep); r != 0) return r;
  return tx.Commit();
}

LONG RegDeleteKeyTree(HKEY root, const char16_t* subkey) {
  return RegDeleteKeyRecursive(root, subkey, false);
}

// ---- Copying ----

int RegCopyKey(HKEY sourceRoot, const char16_t* sourceSubkey, HKEY targetRoot,
               const char16_t* targetSubkey) {
  UniqueHKey source;
  if (RegOpenKeyEx(sourceRoot, sourceSubkey, 0, KEY_READ, source.put()) != 0) return 0;
  RegSnapshot frozen;
  if (frozen.Load(source.get(), nullptr) != 0) return 0;
  RegTransaction tx;
  if (tx.Begin(targetRoot) != 0) return 0;
  UniqueHKey target;
  if (RegCreateKeyEx(targetRoot, targetSubkey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                     KEY_WRITE | KEY_READ, nullptr, target.put(), nullptr) != 0)
    return 0;
  if (Within(target.get(), source.get())) return 0;
  if (!CopyTree(frozen.Key(), target.get())) return 0;
  return tx.Commit() == 0 ? 1 : 0;
}

int RegCopySubkeys(HKEY source, HKEY target) {
  if (Within(target, source)) return 0;
  RegSnapshot frozen;
  if (frozen.Load(source, nullptr) != 0) return 0;
  RegTransaction tx;
  if (tx.Begin(target) != 0) return 0;
  if (!CopySubkeysOf(frozen.Key(), target)) return 0;
  return tx.Commit() == 0 ? 1 : 0;
}

int RegCopyValues(HKEY source, HKEY target) {
  RegTransaction tx;
  if (tx.Begin(target) != 0) return 0;
  if (!CopyValuesOf(source, target)) return 0;
  return tx.Commit() == 0 ? 1 : 0;
}

int RegCopyValue(HKEY sourceRoot, const char16_t* sourceSubkey, const char16_t* name,
                 HKEY targetRoot, const char16_t* targetSubkey, const char16_t* newName) {
  UniqueHKey source;
  if (RegOpenKeyEx(sourceRoot, sourceSubkey, 0, KEY_READ, source.put()) != 0) return 0;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (ReadValue(source.get(), name, &type, &data) != 0) return 0;
  return WriteValue(targetRoot, targetSubkey, newName, type, data.data(), data.size(), false);
}

}  // namespace drelm::common
