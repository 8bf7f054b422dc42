// regtool - the registry editor of this system, on the command line.
//
//   regtool query  KEY [NAME]            values of KEY (or one), then its subkeys
//   regtool list   KEY                   the names of KEY's subkeys, then of its values
//   regtool set    KEY NAME TYPE DATA    TYPE: sz expand_sz dword qword binary multi_sz
//   regtool delete KEY [NAME]            one value, or KEY with its whole subtree
//   regtool export KEY FILE              registry-editor text (.reg, UTF-16LE)
//   regtool import FILE                  a .reg file, applied whole or not at all
//   regtool mark                         tell the engines that the configuration changed
//   regtool --help                       this text
//
// KEY is "HKLM\Software\..." (also HKCU, HKCR and the long root names). An empty NAME is the
// unnamed value. DATA: dword/qword decimal or 0x-hex; binary hex digits (commas and spaces
// allowed); multi_sz items separated by the two characters \0. The stores are those of
// DRELM_ROOT. Exit status 0 on success, 1 with a message on standard error otherwise, 2 for a
// command line that was refused (with the usage on standard error).
//
// A change under HKLM's product key (set, delete, import) is marked for the engines in the
// same store transaction: Settings "Update" = 2, so every running engine loads the changed
// configuration before its next message. Setting "Update" itself is taken as given, and
// deleting the whole product key leaves nothing to mark. "mark" writes the mark alone, for
// changes made some other way.
#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/registry/product_key.h"
#include "common/registry/registry.h"
#include "common/registry/registry_export.h"
#include "platform/registry/registry.h"
#include "tools/regtool/reg_import.h"
#include "platform/text/utf.h"

namespace drelm::platform::registry::tool {
namespace {

using text::Utf16ToUtf8;
using text::Utf8ToUtf16;

int Fail(const std::string& what, LONG code = 0) {
  if (code != 0)
    std::fprintf(stderr, "regtool: %s (error %d)\n", what.c_str(), static_cast<int>(code));
  else
    std::fprintf(stderr, "regtool: %s\n", what.c_str());
  return 1;
}

constexpr char kUsage[] =
    "usage: regtool query KEY [NAME]\n"
    "       regtool list KEY\n"
    "       regtool set KEY NAME sz|expand_sz|dword|qword|binary|multi_sz DATA\n"
    "       regtool delete KEY [NAME]\n"
    "       regtool export KEY FILE\n"
    "       regtool import FILE\n"
    "       regtool mark\n"
    "       regtool --help\n";

// Help - the usage and what the commands do, on standard output.
int Help() {
  std::fputs(kUsage, stdout);
  std::fputs(
      "\n"
      "  query   the values of KEY (or the one named) with their types and data, then its subkeys\n"
      "  list    the names of KEY's subkeys (ending in \\), then of its values with their types\n"
      "  set     writes one value, making KEY when it is missing\n"
      "  delete  deletes one value, or KEY with its whole subtree\n"
      "  export  writes KEY's tree as a registry-editor file (UTF-16LE)\n"
      "  import  applies a registry-editor file, all of it or nothing\n"
      "  mark    marks the configuration as changed (Settings \"Update\" = 2)\n"
      "\n"
      "KEY is HKLM\\..., HKCU\\... or HKCR\\... (or the long root names); \"\" is the unnamed value.\n"
      "set, delete and import under HKLM\\Software\\Hollinar\\Drelm Disclaimer mark the change\n"
      "themselves: every running engine loads the configuration again before its next message.\n"
      "The stores are those under DRELM_ROOT (default /).\n",
      stdout);
  return 0;
}

// Usage - a command line that was refused: why, and the usage, on standard error.
int Usage(const std::string& why) {
  std::fprintf(stderr, "regtool: %s\n%s", why.c_str(), kUsage);
  return 2;
}

const char* TypeName(uint32_t type) {
  switch (type) {
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case REG_QWORD:
      return "REG_QWORD";
    default:
      return "REG_NONE";
  }
}

// Number - a decimal or 0x-hex number that fits max; false otherwise.
bool Number(const std::string& s, uint64_t max, uint64_t* out) {
  if (s.empty() || s[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (errno != 0 || *end != 0 || v > max) return false;
  *out = v;
  return true;
}

std::vector<uint8_t> Utf16Bytes(std::u16string_view text) {
  std::vector<uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

// EncodeData - the stored bytes for a type name and command-line data.
bool EncodeData(const std::string& typeName, const std::string& data, uint32_t* type,
                std::vector<uint8_t>* bytes) {
  uint64_t n = 0;
  if (typeName == "sz" || typeName == "expand_sz") {
    *type = typeName == "sz" ? REG_SZ : REG_EXPAND_SZ;
    *bytes = Utf16Bytes(Utf8ToUtf16(data) + u'\0');
  } else if (typeName == "dword") {
    if (!Number(data, 0xFFFFFFFFu, &n)) return false;
    *type = REG_DWORD;
    for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<uint8_t>(n >> (8 * i)));
  } else if (typeName == "qword") {
    if (!Number(data, ~0ull, &n)) return false;
    *type = REG_QWORD;
    for (int i = 0; i < 8; ++i) bytes->push_back(static_cast<uint8_t>(n >> (8 * i)));
  } else if (typeName == "binary") {
    *type = REG_BINARY;
    std::string digits;
    for (char c : data) {
      if (c == ',' || c == ' ') continue;
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      digits.push_back(c);
    }
    if (digits.size() % 2 != 0) return false;
    for (size_t i = 0; i < digits.size(); i += 2)
      bytes->push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  } else if (typeName == "multi_sz") {
    *type = REG_MULTI_SZ;
    std::u16string all;
    std::string rest = data;
    for (;;) {
      size_t cut = rest.find("\\0");
      std::string item = rest.substr(0, cut);
      if (!item.empty()) all += Utf8ToUtf16(item) + u'\0';
      if (cut == std::string::npos) break;
      rest = rest.substr(cut + 2);
    }
    all += u'\0';
    *bytes = Utf16Bytes(all);
  } else {
    return false;
  }
  return true;
}

// DataText - how query shows a value's data.
std::string DataText(uint32_t type, const std::vector<uint8_t>& data) {
  auto unit = [&](size_t i) { return static_cast<char16_t>(data[i] | data[i + 1] << 8); };
  char buffer[32];
  if ((type == REG_DWORD && data.size() == 4) || (type == REG_QWORD && data.size() == 8)) {
    uint64_t v = 0;
    for (size_t i = data.size(); i-- > 0;) v = v << 8 | data[i];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(v));
    return buffer;
  }
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    std::u16string text;
    for (size_t i = 0; i + 1 < data.size(); i += 2) text.push_back(unit(i));
    while (!text.empty() && text.back() == 0) text.pop_back();
    std::string out;
    for (char16_t c : text) out += c == 0 ? std::string("\\0") : Utf16ToUtf8(std::u16string(1, c));
    return out;
  }
  std::string out;
  for (uint8_t b : data) {
    std::snprintf(buffer, sizeof buffer, "%02X", b);
    out += buffer;
  }
  return out;
}

// Fold - upper-cased text, the comparison form of names.
std::u16string Fold(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) {
    UChar32 up = u_toupper(c);
    if (up <= 0xFFFF && (c < 0xD800 || c > 0xDFFF)) c = static_cast<char16_t>(up);
  }
  return out;
}

bool ParseKey(const std::string& arg, HKEY* root, std::u16string* path) {
  return ParseRootedPath(Utf8ToUtf16(arg), root, path);
}

// ProductSuffix - for a machine key at or below the product key, the rest of its path.
std::optional<std::string> ProductSuffix(HKEY root, std::u16string_view path) {
  if (root != HKEY_LOCAL_MACHINE) return std::nullopt;
  return common::ProductKeySuffix(Utf16ToUtf8(path));
}

// IsUpdateMark - the value is the mark itself (Settings "Update").
bool IsUpdateMark(const std::string& suffix, std::u16string_view name) {
  return Fold(Utf8ToUtf16(suffix)) == u"\\SETTINGS" && Fold(name) == Fold(common::kConfigurationUpdateValue);
}

// MarkedChange - runs change (a Win32 result) as it is, or, when marked, in a transaction of
// the machine store together with the mark (unless the product key is gone afterwards).
LONG MarkedChange(bool marked, const std::function<LONG()>& change) {
  if (!marked) return change();
  RegTransaction transaction;
  if (LONG r = transaction.Begin(HKEY_LOCAL_MACHINE); r != 0) return r;
  if (LONG r = change(); r != 0) return r;
  if (common::RegKeyExists(HKEY_LOCAL_MACHINE, common::kProductKey) && !common::MarkConfigurationChanged())
    return 1;
  return transaction.Commit();
}

// OpenForReading - the key an argument names, opened for reading; false once the failure
// has been told.
bool OpenForReading(const std::string& keyArg, UniqueHKey* key) {
  HKEY root;
  std::u16string path;
  if (!ParseKey(keyArg, &root, &path)) {
    Fail("unknown root key in " + keyArg);
    return false;
  }
  if (LONG r = RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, key->put()); r != 0) {
    Fail("cannot open " + keyArg, r);
    return false;
  }
  return true;
}

int List(const std::string& keyArg) {
  UniqueHKey key;
  if (!OpenForReading(keyArg, &key)) return 1;
  std::vector<char16_t> name(std::max(kMaxKeyNameChars, kMaxValueNameChars) + 1);
  for (uint32_t i = 0;; ++i) {
    uint32_t cch = static_cast<uint32_t>(name.size());
    LONG r = RegEnumKeyEx(key.get(), i, name.data(), &cch, nullptr, nullptr, nullptr, nullptr);
    if (r == 259) break;
    if (r != 0) return Fail("cannot read subkeys", r);
    std::printf("%s\\\n", Utf16ToUtf8(std::u16string_view(name.data(), cch)).c_str());
  }
  for (uint32_t i = 0;; ++i) {
    uint32_t cch = static_cast<uint32_t>(name.size()), type = 0;
    LONG r = RegEnumValue(key.get(), i, name.data(), &cch, nullptr, &type, nullptr, nullptr);
    if (r == 259) break;
    if (r != 0) return Fail("cannot read values", r);
    std::printf("%s\t%s\n", cch == 0 ? "(Default)" : Utf16ToUtf8(std::u16string_view(name.data(), cch)).c_str(),
                TypeName(type));
  }
  return 0;
}

int Mark() {
  if (!common::MarkConfigurationChanged()) return Fail("cannot mark the configuration as changed");
  return 0;
}

int Query(const std::string& keyArg, const std::string* name) {
  UniqueHKey key;
  if (!OpenForReading(keyArg, &key)) return 1;
  std::printf("%s\n", keyArg.c_str());
  auto show = [](std::u16string_view n, uint32_t type, const std::vector<uint8_t>& data) {
    std::printf("    %s    %s    %s\n", n.empty() ? "(Default)" : Utf16ToUtf8(n).c_str(),
                TypeName(type), DataText(type, data).c_str());
  };
  // With a name: that value alone, shown with its stored spelling.
  std::u16string wanted = name ? Fold(Utf8ToUtf16(*name)) : u"";
  bool found = false;
  std::vector<char16_t> valueName(kMaxValueNameChars + 1);
  for (uint32_t i = 0;; ++i) {
    uint32_t cch = static_cast<uint32_t>(valueName.size()), type = 0, size = 0;
    LONG r = RegEnumValue(key.get(), i, valueName.data(), &cch, nullptr, &type, nullptr, &size);
    if (r == 259) break;
    if (r != 0) return Fail("cannot read values", r);
    std::vector<uint8_t> data(size);
    cch = static_cast<uint32_t>(valueName.size());
    if (r = RegEnumValue(key.get(), i, valueName.data(), &cch, nullptr, &type, data.data(), &size);
        r != 0)
      return Fail("cannot read values", r);
    std::u16string_view n(valueName.data(), cch);
    if (name && Fold(n) != wanted) continue;
    found = true;
    show(n, type, data);
  }
  if (name) return found ? 0 : Fail("value not found: " + *name, 2);
  char16_t sub[kMaxKeyNameChars + 1];
  for (uint32_t i = 0;; ++i) {
    uint32_t cch = kMaxKeyNameChars + 1;
    LONG r = RegEnumKeyEx(key.get(), i, sub, &cch, nullptr, nullptr, nullptr, nullptr);
    if (r == 259) break;
    if (r != 0) return Fail("cannot read subkeys", r);
    std::printf("%s\\%s\n", keyArg.c_str(), Utf16ToUtf8(std::u16string(sub, cch)).c_str());
  }
  return 0;
}

int Set(const std::string& keyArg, const std::string& name, const std::string& typeName,
        const std::string& data) {
  HKEY root;
  std::u16string path;
  if (!ParseKey(keyArg, &root, &path)) return Fail("unknown root key in " + keyArg);
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
  if (!EncodeData(typeName, data, &type, &bytes))
    return Fail("bad data for type " + typeName + ": " + data);
  UniqueHKey key;
  if (LONG r = RegCreateKeyEx(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                              nullptr);
      r != 0)
    return Fail("cannot create " + keyArg, r);
  std::u16string wname = Utf8ToUtf16(name);
  const std::optional<std::string> product = ProductSuffix(root, path);
  const bool marked = product && !IsUpdateMark(*product, wname);
  if (LONG r = MarkedChange(marked, [&] {
        return RegSetValueEx(key.get(), wname.c_str(), 0, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
      });
      r != 0)
    return Fail("cannot set " + name, r);
  return 0;
}

int Delete(const std::string& keyArg, const std::string* name) {
  HKEY root;
  std::u16string path;
  if (!ParseKey(keyArg, &root, &path)) return Fail("unknown root key in " + keyArg);
  const std::optional<std::string> product = ProductSuffix(root, path);
  if (name) {
    std::u16string wname = Utf8ToUtf16(*name);
    const bool marked = product && !IsUpdateMark(*product, wname);
    if (LONG r = MarkedChange(marked, [&] { return common::RegDeleteValueByName(root, path.c_str(), wname.c_str()); });
        r != 0)
      return Fail("cannot delete value " + *name, r);
    return 0;
  }
  if (path.empty()) return Fail("refusing to delete a root key");
  if (LONG r = MarkedChange(product.has_value(), [&] { return common::RegDeleteKeyTree(root, path.c_str()); });
      r != 0)
    return Fail("cannot delete " + keyArg, r);
  return 0;
}

int Export(const std::string& keyArg, const std::string& file) {
  HKEY root;
  std::u16string path;
  if (!ParseKey(keyArg, &root, &path)) return Fail("unknown root key in " + keyArg);
  if (!common::RegKeyExists(root, path.c_str())) return Fail("cannot open " + keyArg, 2);
  if (!common::ExportKeyAsRegText(root, path.c_str(), file.c_str()))
    return Fail("cannot export to " + file);
  return 0;
}

// Apply - one change of an import.
LONG Apply(const RegChange& change) {
  switch (change.kind) {
    case RegChange::Kind::kDeleteKey: {
      LONG r = common::RegDeleteKeyTree(change.root, change.path.c_str());
      return r == 2 ? 0 : r;  // already absent
    }
    case RegChange::Kind::kDeleteValue: {
      LONG r = common::RegDeleteValueByName(change.root, change.path.c_str(), change.name.c_str());
      return r == 2 ? 0 : r;
    }
    default: {
      UniqueHKey key;
      LONG r = RegCreateKeyEx(change.root, change.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, key.put(), nullptr);
      if (r != 0 || change.kind == RegChange::Kind::kCreateKey) return r;
      return RegSetValueEx(key.get(), change.name.c_str(), 0, change.type, change.data.data(),
                           static_cast<uint32_t>(change.data.size()));
    }
  }
}

int Import(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("cannot read " + file);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<RegChange> changes;
  std::string error;
  if (!ParseRegText(DecodeRegFile(bytes), &changes, &error)) return Fail(file + ": " + error);
  // One transaction per store the file touches; they commit only when every change applied.
  // A file that touches the product key marks the change even when it sets "Update" itself:
  // an exported configuration carries the 1 of the configuration that was loaded.
  bool machineUsed = false, userUsed = false, marked = false;
  for (const auto& change : changes) {
    (change.root == HKEY_CURRENT_USER ? userUsed : machineUsed) = true;
    marked = marked || ProductSuffix(change.root, change.path).has_value();
  }
  RegTransaction machine, user;
  if (LONG r = machineUsed ? machine.Begin(HKEY_LOCAL_MACHINE) : 0; r != 0)
    return Fail("cannot open the machine store", r);
  if (LONG r = userUsed ? user.Begin(HKEY_CURRENT_USER) : 0; r != 0)
    return Fail("cannot open the user store", r);
  for (const auto& change : changes) {
    if (LONG r = Apply(change); r != 0)
      return Fail("cannot apply the change of " + Utf16ToUtf8(change.path) + "; nothing imported",
                  r);
  }
  if (marked && common::RegKeyExists(HKEY_LOCAL_MACHINE, common::kProductKey) && !common::MarkConfigurationChanged())
    return Fail("cannot mark the configuration as changed; nothing imported");
  if (LONG r = machineUsed ? machine.Commit() : 0; r != 0)
    return Fail("cannot commit the machine store", r);
  if (LONG r = userUsed ? user.Commit() : 0; r != 0) return Fail("cannot commit the user store", r);
  return 0;
}

}  // namespace
}  // namespace drelm::platform::registry::tool

int main(int argc, char** argv) {
  using namespace drelm::platform::registry::tool;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("no command given");
  const std::string& cmd = args[0];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") return Help();
  if (cmd == "query" && (args.size() == 2 || args.size() == 3))
    return Query(args[1], args.size() == 3 ? &args[2] : nullptr);
  if (cmd == "list" && args.size() == 2) return List(args[1]);
  if (cmd == "set" && args.size() == 5) return Set(args[1], args[2], args[3], args[4]);
  if (cmd == "delete" && (args.size() == 2 || args.size() == 3))
    return Delete(args[1], args.size() == 3 ? &args[2] : nullptr);
  if (cmd == "export" && args.size() == 3) return Export(args[1], args[2]);
  if (cmd == "import" && args.size() == 2) return Import(args[1]);
  if (cmd == "mark" && args.size() == 1) return Mark();
  static const char* const kCommands[] = {"query", "list", "set", "delete", "export", "import", "mark"};
  for (const char* known : kCommands) {
    if (cmd == known) return Usage("wrong number of arguments for " + cmd);
  }
  return Usage((cmd[0] == '-' ? "unknown option '" : "unknown command '") + cmd + "'");
}
