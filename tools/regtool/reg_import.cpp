// reg_import.cpp - the .reg text reader.
#include "tools/regtool/reg_import.h"

#include "platform/text/utf.h"

namespace drelm::platform::registry::tool {
namespace {

// Changes ASCII letters only and never the length, so an offset found in the upper-case copy also
// fits the original text; ParseData relies on that when it matches a prefix here and cuts the
// original.
std::u16string Upper(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return out;
}

// Strips '\r' at the end only: ParseRegText splits at '\n', so a CRLF line still carries its '\r'
// when it gets here.
std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r'))
    s.remove_suffix(1);
  return s;
}

// Gives -1 for anything that is not a hex digit; callers must test for that before they add the
// result to a number.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// ParseQuoted - a quoted string at the start of s with \\ \" \r \n escapes (another escaped
// character stands for itself); s is left after the closing quote.
bool ParseQuoted(std::u16string_view& s, std::u16string* out) {
  if (s.empty() || s.front() != u'"') return false;
  out->clear();
  for (size_t i = 1; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c == u'"') {
      s.remove_prefix(i + 1);
      return true;
    }
    // A backslash as the very last character has nothing to escape and is kept as text; the loop
    // then ends without a closing quote, so the call fails and s stays where it was.
    if (c == u'\\' && i + 1 < s.size()) {
      char16_t e = s[++i];
      out->push_back(e == u'r' ? u'\r' : e == u'n' ? u'\n' : e);
    } else {
      out->push_back(c);
    }
  }
  return false;
}

// ParseHexBytes - "bb,bb,..." with optional spaces and a trailing comma.
bool ParseHexBytes(std::u16string_view s, std::vector<uint8_t>* out) {
  out->clear();
  std::u16string digits;
  for (char16_t c : s) {
    if (c == u',' || c == u' ' || c == u'\t') {
      // Empty groups are skipped, which is what permits the trailing comma and the mix of comma
      // and space: "01, 2," gives 01 02. Empty input succeeds with no bytes.
      if (!digits.empty()) {
        if (digits.size() > 2) return false;
        int v = 0;
        for (char16_t d : digits) v = v * 16 + HexDigit(d);
        out->push_back(static_cast<uint8_t>(v));
        digits.clear();
      }
      continue;
    }
    if (HexDigit(c) < 0) return false;
    digits.push_back(c);
  }
  // The last group usually has no separator after it, so it is converted here under the same
  // two-digit limit.
  if (!digits.empty()) {
    if (digits.size() > 2) return false;
    int v = 0;
    for (char16_t d : digits) v = v * 16 + HexDigit(d);
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// ParseData - the data part of a value line.
bool ParseData(std::u16string_view s, RegChange* change) {
  s = Trim(s);
  if (s == u"-") {
    change->kind = RegChange::Kind::kDeleteValue;
    return true;
  }
  change->kind = RegChange::Kind::kSetValue;
  if (!s.empty() && s.front() == u'"') {
    std::u16string text;
    // ParseQuoted has moved s past the closing quote; anything but blanks left there refuses the
    // line.
    if (!ParseQuoted(s, &text) || !Trim(s).empty()) return false;
    change->type = REG_SZ;
    // The store form is UTF-16 with the low byte first, closed by a two-byte terminator: "A"
    // becomes 41 00 00 00.
    for (char16_t c : text) {
      change->data.push_back(static_cast<uint8_t>(c & 0xFF));
      change->data.push_back(static_cast<uint8_t>(c >> 8));
    }
    change->data.insert(change->data.end(), {0, 0});
    return true;
  }
  std::u16string upper = Upper(s);
  if (upper.starts_with(u"DWORD:")) {
    std::u16string_view hex = s.substr(6);
    // At most eight digits keep v within 32 bits. dword:10 is read as hex, giving 16, stored low
    // byte first as 10 00 00 00.
    if (hex.empty() || hex.size() > 8) return false;
    uint32_t v = 0;
    for (char16_t c : hex) {
      if (HexDigit(c) < 0) return false;
      v = v * 16 + static_cast<uint32_t>(HexDigit(c));
    }
    change->type = REG_DWORD;
    change->data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    return true;
  }
  if (upper.starts_with(u"HEX:")) {
    change->type = REG_BINARY;
    return ParseHexBytes(s.substr(4), &change->data);
  }
  if (upper.starts_with(u"HEX(")) {
    size_t close = s.find(u"):");
    // The type starts at offset 4, so these bounds admit one to eight digits between the
    // parentheses.
    if (close == std::u16string_view::npos || close <= 4 || close > 12) return false;
    std::u16string_view t = s.substr(4, close - 4);
    // A letter among the digits makes the whole type hexadecimal, otherwise it is read as decimal:
    // hex(b) gives 11, hex(7) gives 7.
    bool letters = false;
    for (char16_t c : t) {
      if (HexDigit(c) < 0) return false;
      letters = letters || HexDigit(c) > 9;
    }
    uint64_t type = 0;
    for (char16_t c : t) type = type * (letters ? 16 : 10) + static_cast<uint64_t>(HexDigit(c));
    if (type > 0xFFFFFFFFu) return false;
    change->type = static_cast<uint32_t>(type);
    return ParseHexBytes(s.substr(close + 2), &change->data);
  }
  return false;
}

}  // namespace

// The root name matches in any case, while the rest of the path keeps its own: hklm\Software\X
// gives HKEY_LOCAL_MACHINE and Software\X. A root alone gives an empty path. On failure neither
// output is touched.
bool ParseRootedPath(std::u16string_view text, HKEY* root, std::u16string* path) {
  size_t cut = text.find(u'\\');
  std::u16string head = Upper(text.substr(0, cut));
  if (head == u"HKLM" || head == u"HKEY_LOCAL_MACHINE")
    *root = HKEY_LOCAL_MACHINE;
  else if (head == u"HKCU" || head == u"HKEY_CURRENT_USER")
    *root = HKEY_CURRENT_USER;
  else if (head == u"HKCR" || head == u"HKEY_CLASSES_ROOT")
    *root = HKEY_CLASSES_ROOT;
  else
    return false;
  *path = cut == std::u16string_view::npos ? u"" : std::u16string(text.substr(cut + 1));
  return true;
}

// The byte order mark picks the decoding: FF FE means UTF-16 with the low byte first, anything
// else is read as UTF-8. The mark is dropped in both cases, since ParseRegText compares the header
// line exactly.
std::u16string DecodeRegFile(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
      static_cast<uint8_t>(bytes[1]) == 0xFE) {
    std::u16string out;
    // Starts behind the mark and takes whole pairs, so an odd last byte is ignored.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      out.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                          static_cast<uint8_t>(bytes[i + 1]) << 8));
    return out;
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return text::Utf8ToUtf16(bytes);
}

// Stops at the first bad line and returns false with error set; changes then still holds what was
// read before that line, so check the result before applying them.
bool ParseRegText(std::u16string_view text, std::vector<RegChange>* changes, std::string* error) {
  changes->clear();
  auto fail = [&](size_t line, const char* why) {
    *error = "line " + std::to_string(line) + ": " + why;
    return false;
  };
  // Split into physical lines, then join hex continuations.
  // Whether a line holds hex data is decided on its first physical line, so a value spread over
  // many lines is not searched again for each of them.
  std::vector<std::pair<size_t, std::u16string>> lines;
  size_t number = 0;
  bool continuing = false;
  bool hexData = false;
  while (!text.empty()) {
    size_t cut = text.find(u'\n');
    std::u16string_view raw = text.substr(0, cut);
    text = cut == std::u16string_view::npos ? std::u16string_view() : text.substr(cut + 1);
    ++number;
    std::u16string_view line = Trim(raw);
    if (continuing) {
      lines.back().second += line;
    } else {
      // A joined value keeps the number of its first physical line, and errors report that one.
      lines.emplace_back(number, std::u16string(line));
      hexData = Upper(line).find(u"=HEX") != std::u16string::npos;
    }
    std::u16string& last = lines.back().second;
    continuing = !last.empty() && last.back() == u'\\' && hexData;
    if (continuing) last.pop_back();
  }
  bool sawHeader = false;
  bool inSection = false;
  HKEY root{};
  std::u16string path;
  for (const auto& [lineNo, line] : lines) {
    if (line.empty() || line.front() == u';') continue;
    if (!sawHeader) {
      if (line != u"Windows Registry Editor Version 5.00" && line != u"REGEDIT4")
        return fail(lineNo, "not a registry file (header missing)");
      sawHeader = true;
      continue;
    }
    if (line.front() == u'[') {
      // A lone "[" fails here as well, so the line has at least two characters when size() - 2 is
      // taken below.
      if (line.back() != u']') return fail(lineNo, "section without ']'");
      std::u16string_view inner(line);
      inner = inner.substr(1, inner.size() - 2);
      bool remove = !inner.empty() && inner.front() == u'-';
      if (remove) inner.remove_prefix(1);
      // Names go to the store as terminated strings: a 0 would cut the path short.
      if (inner.find(u'\0') != std::u16string_view::npos) return fail(lineNo, "bad key path");
      if (!ParseRootedPath(inner, &root, &path)) return fail(lineNo, "unknown root key");
      RegChange change;
      change.kind = remove ? RegChange::Kind::kDeleteKey : RegChange::Kind::kCreateKey;
      change.root = root;
      change.path = path;
      changes->push_back(std::move(change));
      // A deleted key takes no values: a value line after [-HKLM\X] is refused until another
      // section opens a key.
      inSection = !remove;
      continue;
    }
    if (!inSection) return fail(lineNo, "value outside a section");
    RegChange change;
    change.root = root;
    change.path = path;
    std::u16string_view rest(line);
    // "@" stands for the key's default value, whose name stays empty.
    if (rest.front() == u'@') {
      rest.remove_prefix(1);
    } else if (!ParseQuoted(rest, &change.name) ||
               change.name.find(u'\0') != std::u16string::npos) {
      return fail(lineNo, "bad value name");
    }
    rest = Trim(rest);
    if (rest.empty() || rest.front() != u'=') return fail(lineNo, "'=' expected");
    if (!ParseData(rest.substr(1), &change)) return fail(lineNo, "bad value data");
    changes->push_back(std::move(change));
  }
  if (!sawHeader) return fail(number, "not a registry file (header missing)");
  return true;
}

}  // namespace drelm::platform::registry::tool
