// ignorable_run.cpp - measuring the runs the untagged disclaimer search skips.
#include "engine/insert/ignorable_run.h"

#include "engine/insert/insert_text.h"

namespace drelm::engine::insert {
namespace {

constexpr size_t kMaxEntityName = 32;

// IsHexDigit - 0-9, a-f, A-F.
constexpr bool IsHexDigit(char16_t c) noexcept {
  return IsAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Skip - the result for a run of n characters.
constexpr int Skip(size_t n) noexcept { return static_cast<int>(n) - 1; }

}  // namespace

// EntityLength - "&" then a name, "#digits" or "#x hex digits", then ";", all within 34 chars.
size_t EntityLength(std::u16string_view rest) noexcept {
  if (rest.size() < 3 || rest[0] != u'&') return 0;
  size_t i = 1;
  if (rest[i] == u'#') {
    ++i;
    const bool hex = i < rest.size() && (rest[i] == u'x' || rest[i] == u'X');
    if (hex) ++i;
    const size_t digitsStart = i;
    while (i < rest.size() && i - digitsStart < 8 && (hex ? IsHexDigit(rest[i]) : IsAsciiDigit(rest[i]))) ++i;
    if (i == digitsStart) return 0;
  } else {
    if (!IsAsciiAlpha(rest[i])) return 0;
    while (i < rest.size() && i - 1 < kMaxEntityName && (IsAsciiAlpha(rest[i]) || IsAsciiDigit(rest[i]))) ++i;
  }
  return i < rest.size() && rest[i] == u';' ? i + 1 : 0;
}

// TagLength - "<" followed by a letter, "/" and a letter, or "!"; ends at the first ">"; a
// further "<" before it means this "<" does not open a tag.
size_t TagLength(std::u16string_view rest) noexcept {
  if (rest.size() < 3 || rest[0] != u'<') return 0;
  const char16_t c1 = rest[1];
  const bool opens = IsAsciiAlpha(c1) || c1 == u'!' || (c1 == u'/' && IsAsciiAlpha(rest[2]));
  if (!opens) return 0;
  for (size_t i = 2; i < rest.size(); ++i) {
    if (rest[i] == u'>') return i + 1;
    if (rest[i] == u'<') return 0;
  }
  return 0;
}

// MeasureSpecialRun - the checks in their fixed order for a character that may start a run;
// "<br>" only sets the fallback run.
int MeasureSpecialRun(std::u16string_view rest, DisclaimerBodyType type, uint32_t advancedFlags) noexcept {
  const char16_t c = rest[0];
  const bool plain = type == DisclaimerBodyType::kPlainText;
  const size_t run = c == u'<' && StartsWithNoCase(rest, 0, u"<br>") ? 4 : 0;
  if (c == u'&' && StartsWithNoCase(rest, 0, u"&nbsp;")) return Skip(6);
  if (type == DisclaimerBodyType::kRichText && (c == u'\\' || c == u'{')) {
    if (rest.starts_with(u"\\line")) return Skip(5);
    if (rest.starts_with(u"{\\pard\\plain")) return Skip(12);
    if (rest.starts_with(u"\\par }")) return Skip(6);
  }
  if (c == u'\r' || c == u'\n' || c == u'\t' || c == 0 || c == u' ' || c == u'\'' || c == u'"' ||
      (c == u'>' && plain)) {
    return 0;
  }
  if (c == u'&') {
    if (plain) return 0;
    const size_t entity = EntityLength(rest);
    return entity > 0 ? Skip(entity) : Skip(run);
  }
  if ((c == u'-' && (advancedFlags & kIgnoreDashes)) || (c == u'_' && (advancedFlags & kIgnoreUnderscores))) {
    return 0;
  }
  if (c == u'<' && (advancedFlags & kIgnoreHtmlElements) && !plain) {
    const size_t tag = TagLength(rest);
    if (tag > 0) return Skip(tag);
  }
  return Skip(run);
}

}  // namespace drelm::engine::insert
