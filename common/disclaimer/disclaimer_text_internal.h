// disclaimer_text_internal.h - small wide-text helpers shared by the disclaimer conversions.
// Not part of the library's interface: only the disclaimer_*.cpp files include it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace drelm::common::detail {

// LowerAscii - folds A-Z to a-z and leaves every other character alone.
constexpr char16_t LowerAscii(char16_t c) noexcept {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// IsSpace - the white space of HTML and of typed markers: space, tab, CR, LF, FF, VT.
constexpr bool IsSpace(char16_t c) noexcept {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v';
}

// MatchesAt - whether text at pos begins with the ASCII literal, ignoring case.
inline bool MatchesAt(std::u16string_view text, size_t pos, std::string_view literal) noexcept {
  if (pos > text.size() || text.size() - pos < literal.size()) return false;
  for (size_t i = 0; i < literal.size(); ++i)
    if (LowerAscii(text[pos + i]) != LowerAscii(static_cast<char16_t>(literal[i]))) return false;
  return true;
}

// FindNoCase - the first position at or after from where the literal matches; npos if none.
inline size_t FindNoCase(std::u16string_view text, std::string_view literal,
                         size_t from = 0) noexcept {
  for (size_t pos = from; pos < text.size(); ++pos)
    if (MatchesAt(text, pos, literal)) return pos;
  return std::u16string_view::npos;
}

// MatchesTagAt - whether text at pos opens the named tag: "<name" followed by white space,
// "/" or ">", so "<head" does not match "<header>".
inline bool MatchesTagAt(std::u16string_view text, size_t pos, std::string_view open) noexcept {
  if (!MatchesAt(text, pos, open)) return false;
  const size_t next = pos + open.size();
  return next < text.size() && (IsSpace(text[next]) || text[next] == u'>' || text[next] == u'/');
}

// AppendHtmlEscaped - one character of text for HTML content or a quoted attribute: the five
// characters that could end or open markup become references.
inline void AppendHtmlEscaped(std::u16string& out, char16_t c) {
  switch (c) {
    case u'&':
      out += u"&amp;";
      break;
    case u'<':
      out += u"&lt;";
      break;
    case u'>':
      out += u"&gt;";
      break;
    case u'"':
      out += u"&quot;";
      break;
    case u'\'':
      out += u"&#39;";
      break;
    default:
      out += c;
  }
}

// TrimSpace - the text without leading and trailing white space.
inline std::u16string_view TrimSpace(std::u16string_view text) noexcept {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace drelm::common::detail
