// message_format.cpp - numbered-insert formatting over the printf-style engine.
//
// One template walk serves both character widths. A "!suffix!" insert is turned into a tiny
// printf format ("%" + suffix) and handed to the format engine with just the arguments it names,
// so a suffix can never consume more arguments than the caller gave.
#include "common/strings/message_format.h"

#include <vector>

#include "platform/text/utf.h"

namespace drelm::common {

namespace text = drelm::platform::text;
using text::FormatArg;
using text::FormatArgs;

namespace {

// InsertText - a plain ("s") insert of a text argument in the output's width.
template <class Char>
std::optional<std::basic_string<Char>> InsertText(const FormatArg& arg) {
  if (arg.kind == FormatArg::Kind::kWide) {
    const char16_t* s = arg.wide != nullptr ? arg.wide : u"(null)";
    if constexpr (sizeof(Char) == 1) {
      return text::Utf16ToUtf8(s);
    } else {
      return std::u16string(s);
    }
  }
  if (arg.kind == FormatArg::Kind::kNarrow) {
    const char* s = arg.narrow != nullptr ? arg.narrow : "(null)";
    if constexpr (sizeof(Char) == 1) {
      return std::string(s);
    } else {
      return text::AnsiToWide(s);
    }
  }
  return std::nullopt;
}

// FormatInsert - one "!suffix!" insert through the format engine; nullopt when refused.
template <class Char>
std::optional<std::basic_string<Char>> FormatInsert(std::basic_string_view<Char> suffix,
                                                    const FormatArg* args, size_t count) {
  std::basic_string<Char> format(1, Char('%'));
  format.append(suffix);
  bool ok = false;
  auto out = text::FormatArgsToString(format.c_str(), FormatArgs{args, count}, &ok);
  if (!ok) return std::nullopt;
  return out;
}

// IsDigit - an ASCII digit.
template <class Char>
bool IsDigit(Char c) {
  return c >= Char('0') && c <= Char('9');
}

// FormatMessageImpl - the template walk shared by both widths.
template <class Char>
std::optional<std::basic_string<Char>> FormatMessageImpl(std::basic_string_view<Char> templ,
                                                         FormatArgs args) {
  std::basic_string<Char> out;
  out.reserve(templ.size() + 16);
  size_t i = 0;
  while (i < templ.size()) {
    const Char c = templ[i];
    if (c != Char('%') || i + 1 >= templ.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    const Char next = templ[i + 1];
    if (next == Char('0')) return out;  // %0 ends the message
    if (!IsDigit(next)) {
      switch (static_cast<char32_t>(next)) {
        case U'r': out.push_back(Char('\r')); break;
        case U'n': out.push_back(Char('\n')); break;
        case U't': out.push_back(Char('\t')); break;
        case U'%': case U'.': case U'!': case U' ': out.push_back(next); break;
        default:  // not an escape: keep both characters
          out.push_back(c);
          out.push_back(next);
          break;
      }
      i += 2;
      continue;
    }
    // An insert: one or two digits, then an optional "!suffix!".
    size_t end = i + 2;
    size_t number = static_cast<size_t>(next - Char('0'));
    if (end < templ.size() && IsDigit(templ[end])) {
      number = number * 10 + static_cast<size_t>(templ[end] - Char('0'));
      ++end;
    }
    std::basic_string_view<Char> suffix;
    if (end < templ.size() && templ[end] == Char('!')) {
      const size_t close = templ.find(Char('!'), end + 1);
      if (close == std::basic_string_view<Char>::npos || close == end + 1) return std::nullopt;
      suffix = templ.substr(end + 1, close - end - 1);
      end = close + 1;
    }
    size_t stars = 0;
    for (Char s : suffix) stars += s == Char('*') ? 1 : 0;
    if (number + stars > args.count) {  // missing argument: the insert stays as written
      out.append(templ.substr(i, end - i));
      i = end;
      continue;
    }
    const FormatArg* first = args.args + (number - 1);
    auto piece = suffix.empty() ? InsertText<Char>(*first) : FormatInsert(suffix, first, stars + 1);
    if (!piece) return std::nullopt;
    out += *piece;
    i = end;
  }
  return out;
}

}  // namespace

std::optional<std::u16string> FormatMessageArgs(std::u16string_view templ, FormatArgs args) {
  return FormatMessageImpl(templ, args);
}

std::optional<std::string> FormatMessageArgs(std::string_view templ, FormatArgs args) {
  return FormatMessageImpl(templ, args);
}

}  // namespace drelm::common
