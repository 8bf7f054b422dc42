// reply_separator.cpp - parsing the separator table and finding the signature point.
#include "engine/insert/reply_separator.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "engine/insert/insert_text.h"

namespace drelm::engine::insert {

const std::u16string_view kDefaultReplySeparators =
    u"-Original Message-; <hr tabIndex=-1>; <div style=border:none;border-top:solid>; "
    u"<blockquote dir=ltr>; On , wrote:; <blockquote style=solid>; ******************; "
    u"__________; <span class=gmail_quote>; -Message d'origine-; -Ursprüngliche Nachricht-; "
    u"-Mensaje original-; -Messaggio originale-; -Oorspronkelijk bericht-; "
    u"-Mensagem original-; <excerpt>; Le, écrit :";

namespace {

// IsWordBreak - the characters that end a separator word.
constexpr bool IsWordBreak(char16_t c) noexcept {
  return IsHtmlSpace(c) || c == u'=' || c == u'>' || c == u'"' || c == u'\'';
}

// ParseOneSeparator - the words of one piece, up to its first ">".
ReplySeparator ParseOneSeparator(std::u16string_view piece) {
  ReplySeparator separator;
  size_t i = 0;
  while (i < piece.size() && separator.words.size() < ReplySeparatorTable::kMaxWords) {
    if (piece[i] == u'>') break;
    if (IsWordBreak(piece[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < piece.size() && !IsWordBreak(piece[i])) ++i;
    separator.words.push_back(FoldedCopy(piece.substr(start, i - start)));
  }
  return separator;
}

// IsTagSeparator - the first word starts with "<".
bool IsTagSeparator(const ReplySeparator& separator) noexcept {
  return !separator.words.empty() && separator.words.front().starts_with(u'<');
}

// PlainLineStart - just after the nearest CR or LF before the line, or the text's start: the
// point never falls inside a line (a long line is compared in pieces, and the first line may
// be indented).
size_t PlainLineStart(std::u16string_view text, size_t lineStart) noexcept {
  for (size_t i = lineStart; i > 0; --i) {
    if (text[i - 1] == u'\r' || text[i - 1] == u'\n') return i;
  }
  return 0;
}

// MarkupLineStart - walk back to a "</" or "<br>" tag start (or the text's start) and give the
// point after the last ">" passed, or the line itself when none was passed.
size_t MarkupLineStart(std::u16string_view text, size_t lineStart) noexcept {
  std::optional<size_t> lastGreater;
  for (size_t i = lineStart; i > 0; --i) {
    const size_t at = i - 1;
    if (text[at] == u'>') lastGreater = at;
    if (text[at] == u'<' && (StartsWithNoCase(text, at, u"</") || StartsWithNoCase(text, at, u"<br>"))) break;
  }
  return lastGreater ? *lastGreater + 1 : lineStart;
}

// IsInlineTagAt - the "<font ", "</font", "<a " and "</a" tags that a line runs through.
bool IsInlineTagAt(std::u16string_view text, size_t i) noexcept {
  return StartsTag(text, i, u"<font") || StartsTag(text, i, u"</font") || StartsTag(text, i, u"<a") ||
         StartsTag(text, i, u"</a");
}

// MarkupLineEnd - through the first ">", or up to a "<" that is not the line's first character;
// inline tags are taken through their ">" and the line goes on; a NUL ends it.
size_t MarkupLineEnd(std::u16string_view text, size_t lineStart) noexcept {
  const size_t limit = std::min(text.size(), lineStart + kSeparatorLineLimit);
  bool inInlineTag = false;
  size_t i = lineStart;
  while (i < limit) {
    const char16_t c = text[i];
    if (c == 0) break;
    if (c == u'>') {
      ++i;
      if (!inInlineTag) break;
      inInlineTag = false;
      continue;
    }
    if (c == u'<') {
      if (IsInlineTagAt(text, i)) {
        inInlineTag = true;
      } else if (i != lineStart) {
        break;
      }
    }
    ++i;
  }
  return i;
}

// PlainLineEnd - up to a NUL, CR or LF.
size_t PlainLineEnd(std::u16string_view text, size_t lineStart) noexcept {
  const size_t limit = std::min(text.size(), lineStart + kSeparatorLineLimit);
  size_t i = lineStart;
  while (i < limit && text[i] != 0 && text[i] != u'\r' && text[i] != u'\n') ++i;
  return i;
}

}  // namespace

// ParseReplySeparators - cut at "; ", skip leading blanks, split into words.
ReplySeparatorTable ParseReplySeparators(std::u16string_view text) {
  ReplySeparatorTable table;
  size_t pos = 0;
  while (pos <= text.size() && table.separators.size() < ReplySeparatorTable::kMaxSeparators) {
    size_t cut = text.find(u"; ", pos);
    if (cut == std::u16string_view::npos) cut = text.size();
    std::u16string_view piece = text.substr(pos, cut - pos);
    while (!piece.empty() && IsHtmlSpace(piece.front())) piece.remove_prefix(1);
    ReplySeparator separator = ParseOneSeparator(piece);
    if (!separator.words.empty()) table.separators.push_back(std::move(separator));
    pos = cut + 2;
  }
  return table;
}

namespace {

// AsciiSet - which ASCII code units a text holds.
struct AsciiSet {
  uint64_t low = 0, high = 0;
  void Add(char16_t c) noexcept {
    if (c < 64) {
      low |= uint64_t{1} << c;
    } else if (c < 128) {
      high |= uint64_t{1} << (c - 64);
    }
  }
  [[nodiscard]] bool Holds(const AsciiSet& other) const noexcept {
    return (other.low & ~low) == 0 && (other.high & ~high) == 0;
  }
};

// SeparatorSets - for each separator the ASCII characters of its words: a line that lacks one
// of them cannot hold the separator, and most lines are passed over on that alone.
std::vector<AsciiSet> SeparatorSets(const ReplySeparatorTable& table) {
  std::vector<AsciiSet> sets(table.separators.size());
  for (size_t s = 0; s < table.separators.size(); ++s) {
    for (const std::u16string& word : table.separators[s].words) {
      for (const char16_t c : word) sets[s].Add(c);
    }
  }
  return sets;
}

// MatchLine - fold the line once, then find each word after the previous one.
std::optional<size_t> MatchLine(std::u16string_view line, const ReplySeparatorTable& table,
                                const std::vector<AsciiSet>& sets, SeparatorKind kind) {
  std::array<char16_t, kSeparatorLineLimit> buffer;
  const size_t length = std::min(line.size(), buffer.size());
  AsciiSet present;
  for (size_t i = 0; i < length; ++i) {
    buffer[i] = FoldCase(line[i]);
    present.Add(buffer[i]);
  }
  const std::u16string_view folded(buffer.data(), length);
  for (size_t s = 0; s < table.separators.size(); ++s) {
    const ReplySeparator& separator = table.separators[s];
    if (separator.words.empty() || IsTagSeparator(separator) != (kind == SeparatorKind::kTag)) continue;
    if (!present.Holds(sets[s])) continue;
    size_t from = 0;
    bool all = true;
    for (const std::u16string& word : separator.words) {
      const size_t at = folded.find(word, from);
      if (at == std::u16string_view::npos) {
        all = false;
        break;
      }
      from = at + word.size();
    }
    if (all) return s;
  }
  return std::nullopt;
}

}  // namespace

// SeparatorMatches - MatchLine with the table's character sets.
std::optional<size_t> SeparatorMatches(std::u16string_view line, const ReplySeparatorTable& table,
                                       SeparatorKind kind) {
  return MatchLine(line, table, SeparatorSets(table), kind);
}

// FindReplySeparator - walk the text line by line from the body start.
std::optional<size_t> FindReplySeparator(std::u16string_view text, const ReplySeparatorTable& table,
                                         DisclaimerBodyType type, InsertSink& sink) {
  if (type == DisclaimerBodyType::kRichText) return std::nullopt;
  const bool plain = type == DisclaimerBodyType::kPlainText;
  const std::vector<AsciiSet> sets = SeparatorSets(table);
  size_t pos = 0;
  if (type == DisclaimerBodyType::kHtml) {
    const size_t body = FindOpeningTag(text, u"<body");
    if (body != std::u16string_view::npos) {
      const size_t greater = text.find(u'>', body);
      if (greater == std::u16string_view::npos) return std::nullopt;
      pos = greater + 1;
    }
  }
  while (pos < text.size() && text[pos] != 0) {
    while (pos < text.size() && IsHtmlSpace(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] == 0) break;
    if (!plain && StartsWithNoCase(text, pos, u"</")) {
      const size_t greater = text.find(u'>', pos);
      if (greater == std::u16string_view::npos) return std::nullopt;
      pos = greater + 1;
      continue;
    }
    const size_t lineEnd = plain ? PlainLineEnd(text, pos) : MarkupLineEnd(text, pos);
    const std::u16string_view line = text.substr(pos, lineEnd - pos);
    const SeparatorKind kind = line.starts_with(u'<') ? SeparatorKind::kTag : SeparatorKind::kText;
    if (MatchLine(line, table, sets, kind)) {
      return plain ? PlainLineStart(text, pos) : MarkupLineStart(text, pos);
    }
    if (lineEnd == pos) {
      sink.LogMsg(1, u"Separator line error");
      return std::nullopt;
    }
    pos = lineEnd;
  }
  return std::nullopt;
}

}  // namespace drelm::engine::insert
