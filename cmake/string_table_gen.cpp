// string_table_gen.cpp - compiles a string-table text resource into a C++ source.
//
// Usage: drelm_string_table_gen INPUT.txt OUTPUT.cpp
//
// Input: one entry per line, "ID<TAB>text". ID is decimal or 0x-hex (0 to 4294967295). The
// text may use the C escapes \n \r \t \a \b \f \v \\ \" \' \? \ooo \xHH and \uXXXX (written as
// UTF-8). Blank lines and lines starting with "#" are ignored. The file must be UTF-8.
// Errors (bad id, duplicate id, bad escape, bad UTF-8, text over 512 UTF-16 characters) stop
// the build with "FILE:LINE: message".
//
// Output: a source defining drelm::common::ModuleStringTable() with the entries sorted by id,
// each text written as octal escapes so any byte survives the compiler unchanged.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

constexpr size_t kMaxEntry = 512;

// Fail - prints a located error and ends the program.
[[noreturn]] void Fail(const std::string& file, size_t line, const std::string& message) {
  std::cerr << file << ":" << line << ": " << message << "\n";
  std::exit(1);
}

// AppendUtf8 - encodes one code point.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// HexValue - value of a hex digit, or -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Unescape - the bytes a text with C escapes stands for; empty error when it is well formed.
std::string Unescape(const std::string& in, std::string& error) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out.push_back(in[i]);
      continue;
    }
    if (++i == in.size()) {
      error = "text ends with a lone backslash";
      return out;
    }
    const char c = in[i];
    switch (c) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'v': out.push_back('\v'); break;
      case '\\': case '"': case '\'': case '?': out.push_back(c); break;
      case 'x': {
        int value = 0;
        size_t digits = 0;
        while (i + 1 < in.size() && digits < 2 && HexValue(in[i + 1]) >= 0) {
          value = value * 16 + HexValue(in[++i]);
          ++digits;
        }
        if (digits == 0) {
          error = "\\x without hex digits";
          return out;
        }
        out.push_back(static_cast<char>(value));
        break;
      }
      case 'u': {
        uint32_t cp = 0;
        for (int k = 0; k < 4; ++k) {
          if (i + 1 >= in.size() || HexValue(in[i + 1]) < 0) {
            error = "\\u needs four hex digits";
            return out;
          }
          cp = cp * 16 + static_cast<uint32_t>(HexValue(in[++i]));
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) {
          error = "\\u of a surrogate";
          return out;
        }
        AppendUtf8(out, cp);
        break;
      }
      default:
        if (c >= '0' && c <= '7') {
          int value = c - '0';
          for (int k = 0; k < 2 && i + 1 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '7'; ++k)
            value = value * 8 + (in[++i] - '0');
          if (value > 255) {
            error = "octal escape above 255";
            return out;
          }
          out.push_back(static_cast<char>(value));
        } else {
          error = std::string("unknown escape \\") + c;
          return out;
        }
    }
  }
  return out;
}

// Utf16Length - UTF-16 characters of well-formed UTF-8, or -1 when it is not well formed.
long Utf16Length(const std::string& s) {
  long units = 0;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b >= 0xC2 && b < 0xE0) ? 2 : (b >= 0xE0 && b < 0xF0) ? 3
             : (b >= 0xF0 && b < 0xF5) ? 4 : 0;
    if (n == 0 || i + n > s.size()) return -1;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return -1;
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units;
}

// ParseId - a decimal or 0x-hex id within 32 bits.
bool ParseId(const std::string& text, uint32_t& id) {
  if (text.empty()) return false;
  size_t used = 0;
  unsigned long long value = 0;
  try {
    value = std::stoull(text, &used, text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? 16 : 10);
  } catch (...) {
    return false;
  }
  if (used != text.size() || value > 0xFFFFFFFFull || text[0] == '-' || text[0] == '+') return false;
  id = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: drelm_string_table_gen INPUT.txt OUTPUT.cpp\n";
    return 2;
  }
  const std::string input = argv[1];
  std::ifstream in(input, std::ios::binary);
  if (!in) Fail(input, 0, "cannot open");
  std::map<uint32_t, std::string> entries;
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) Fail(input, number, "expected ID<TAB>text");
    uint32_t id = 0;
    if (!ParseId(line.substr(0, tab), id)) Fail(input, number, "bad id '" + line.substr(0, tab) + "'");
    std::string error;
    std::string text = Unescape(line.substr(tab + 1), error);
    if (!error.empty()) Fail(input, number, error);
    const long units = Utf16Length(text);
    if (units < 0) Fail(input, number, "text is not valid UTF-8");
    if (static_cast<size_t>(units) > kMaxEntry) Fail(input, number, "text longer than 512 characters");
    if (!entries.emplace(id, std::move(text)).second)
      Fail(input, number, "duplicate id " + std::to_string(id));
  }

  std::ostringstream out;
  out << "// Generated from " << input << " by drelm_string_table_gen. Do not edit.\n"
      << "#include \"common/messages/string_table.h\"\n\nnamespace drelm::common {\nnamespace {\n";
  if (!entries.empty()) {
    out << "const StringTableEntry kEntries[] = {\n";
    for (const auto& [id, text] : entries) {
      out << "    {" << id << "u, \"";
      for (unsigned char c : text) {
        char esc[5];
        std::snprintf(esc, sizeof esc, "\\%03o", c);
        out << esc;
      }
      out << "\", " << text.size() << "u},\n";
    }
    out << "};\n";
  }
  out << "}  // namespace\n\nconst StringTable& ModuleStringTable() {\n"
      << "  static const StringTable kTable{"
      << (entries.empty() ? "nullptr, 0" : "kEntries, sizeof(kEntries) / sizeof(kEntries[0])")
      << "};\n  return kTable;\n}\n\n}  // namespace drelm::common\n";

  // Write only when changed, so an unchanged table does not rebuild its deliverable.
  const std::string generated = out.str();
  std::ifstream old(argv[2], std::ios::binary);
  std::stringstream existing;
  existing << old.rdbuf();
  if (old && existing.str() == generated) return 0;
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << generated;
  return file ? 0 : 1;
}
