// registry_export.cpp - registry-editor text of a key tree.
#include "common/registry/registry_export.h"

#include <memory>
#include <vector>

namespace drelm::common {

using namespace platform::registry;

namespace {

constexpr LONG kAccessDenied = 5;
constexpr LONG kNoMoreItems = 259;

struct FileCloser {
  void operator()(FILE* f) const noexcept { std::fclose(f); }
};

// Put - wide text as UTF-16LE bytes.
bool Put(FILE* stream, std::u16string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
}

void AppendAscii(std::u16string& out, const char* text) {
  while (*text) out.push_back(static_cast<char16_t>(*text++));
}

// AppendEscaped - text with \\ \" \r \n escapes.
void AppendEscaped(std::u16string& out, std::u16string_view text) {
  for (char16_t c : text) {
    const char16_t* escape = c == u'\\'   ? u"\\\\"
                             : c == u'"'  ? u"\\\""
                             : c == u'\r' ? u"\\r"
                             : c == u'\n' ? u"\\n"
                                          : nullptr;
    if (escape != nullptr)
      out += escape;
    else
      out.push_back(c);
  }
}

void AppendHex(std::u16string& out, uint32_t type, const uint8_t* data, uint32_t size) {
  char head[24];
  if (type == REG_BINARY)
    std::snprintf(head, sizeof head, "hex:");
  else
    std::snprintf(head, sizeof head, "hex(%u):", type);
  AppendAscii(out, head);
  for (uint32_t i = 0; i < size; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x,", data[i]);
    AppendAscii(out, byte);
    if (i + 1 == 22 || (i + 1 > 22 && (i + 1 - 22) % 21 == 0)) out += u"\\\n";
  }
  out += u"\r\n";
}

}  // namespace

std::u16string RegValueText(uint32_t type, const uint8_t* data, uint32_t size) {
  std::u16string out;
  if (type == REG_SZ) {
    std::u16string text;
    for (uint32_t i = 0; i + 1 < size; i += 2) {
      char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
      if (c == 0) break;
      text.push_back(c);
    }
    out += u"\"";
    AppendEscaped(out, text);
    out += u"\"\r\n";
  } else if (type == REG_DWORD && size == 4) {
    char line[24];
    std::snprintf(line, sizeof line, "dword:%08x\r\n",
                  static_cast<unsigned>(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24));
    AppendAscii(out, line);
  } else {
    AppendHex(out, type, data, size);
  }
  return out;
}

std::u16string RegRootName(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return u"HKEY_LOCAL_MACHINE";
  if (root == HKEY_CURRENT_USER) return u"HKEY_CURRENT_USER";
  if (root == HKEY_CLASSES_ROOT) return u"HKEY_CLASSES_ROOT";
  if (root == HKEY_USERS) return u"HKEY_USERS";
  return u"";
}

int FormatRegValueText(FILE* stream, uint32_t type, const uint8_t* data, uint32_t size) {
  if (stream == nullptr || (data == nullptr && size != 0)) return 0;
  return Put(stream, RegValueText(type, data, size)) ? 1 : 0;
}

int ExportKeyValues(HKEY key, const char16_t* subkey, FILE* stream, const char16_t* fullPath) {
  UniqueHKey open;
  if (RegOpenKeyEx(key, subkey, 0, KEY_READ, open.put()) != 0) return 0;
  std::u16string section = u"\r\n[" + std::u16string(fullPath ? fullPath : u"") + u"]\r\n";
  if (!Put(stream, section)) return 0;
  std::vector<char16_t> name(kMaxValueNameChars + 1);
  std::vector<uint8_t> data;
  for (uint32_t i = 0;; ++i) {
    uint32_t cch = static_cast<uint32_t>(name.size()), type = 0, size = 0;
    LONG r = RegEnumValue(open.get(), i, name.data(), &cch, nullptr, &type, nullptr, &size);
    if (r == kNoMoreItems) return 1;
    if (r != 0) return 0;
    data.resize(size);
    cch = static_cast<uint32_t>(name.size());
    if (RegEnumValue(open.get(), i, name.data(), &cch, nullptr, &type, data.data(), &size) != 0)
      return 0;
    std::u16string line;
    if (cch == 0) {
      line = u"@=";
    } else {
      line = u"\"";
      AppendEscaped(line, std::u16string_view(name.data(), cch));
      line += u"\"=";
    }
    line += RegValueText(type, data.data(), size);
    if (!Put(stream, line)) return 0;
  }
}

int ExportKeySubtree(HKEY key, const char16_t* subkey, FILE* stream, const char16_t* fullPath) {
  UniqueHKey open;
  if (RegOpenKeyEx(key, subkey, 0, KEY_READ, open.put()) != 0) return 0;
  std::u16string parent = fullPath ? fullPath : u"";
  char16_t name[kMaxKeyNameChars + 1];
  for (uint32_t i = 0;; ++i) {
    uint32_t cch = kMaxKeyNameChars + 1;
    LONG r = RegEnumKeyEx(open.get(), i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (r == kNoMoreItems) return 1;
    if (r != 0) return 0;
    std::u16string path = parent + u"\\" + std::u16string(name, cch);
    if (path.size() > kRegExportPathChars) return 0;
    UniqueHKey child;
    r = RegOpenKeyEx(open.get(), name, 0, KEY_READ, child.put());
    if (r == kAccessDenied) continue;
    if (r != 0) return 0;
    if (!ExportKeyValues(child.get(), nullptr, stream, path.c_str())) return 0;
    if (!ExportKeySubtree(child.get(), nullptr, stream, path.c_str())) return 0;
  }
}

int ExportKeyAsRegText(HKEY root, const char16_t* subkey, const char* fileName) {
  if (fileName == nullptr) return 0;
  std::u16string path = RegRootName(root);
  if (!path.empty()) path += u"\\";
  if (subkey != nullptr) path += subkey;
  if (path.size() > kRegExportPathChars) return 0;
  std::unique_ptr<FILE, FileCloser> file(std::fopen(fileName, "wb+"));
  if (!file) return 0;
  if (!Put(file.get(), u"\uFEFFWindows Registry Editor Version 5.00\r\n")) return 0;
  if (!ExportKeyValues(root, subkey, file.get(), path.c_str())) return 0;
  if (!ExportKeySubtree(root, subkey, file.get(), path.c_str())) return 0;
  if (!Put(file.get(), u"\r\n")) return 0;
  return std::fclose(file.release()) == 0 ? 1 : 0;
}

}  // namespace drelm::common
