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

namespace {

// SeparatorSearchStart - where the lines begin: after the "<body ...>" tag of an HTML text
// that has one (nullopt when that tag has no ">"), else at the text's start; nullopt for rich
// text, which the RTF reader walks. withinBody: the text follows the document's last body tag,
// so the only "<body" that can be a tag in it is one that ends it (the end of the text ends
// its name), and the rest of the text is not read.
std::optional<size_t> SeparatorSearchStart(std::u16string_view text, DisclaimerBodyType type,
                                           bool withinBody = false) {
  if (type == DisclaimerBodyType::kRichText) return std::nullopt;
  if (type != DisclaimerBodyType::kHtml) return 0;
  constexpr std::u16string_view kBodyTag = u"<body";
  const size_t from = withinBody ? text.size() - std::min(text.size(), kBodyTag.size()) : 0;
  const size_t body = FindOpeningTag(text, kBodyTag, from);
  if (body == std::u16string_view::npos) return 0;
  const size_t greater = text.find(u'>', body);
  if (greater == std::u16string_view::npos) return std::nullopt;
  return greater + 1;
}

// LineWalk - the walk over a text's lines: pos is always a point the walk from the body start
// stands at before it passes white space (the body start, a point after a line or a skipped
// closing tag, or a point the callers below prove to be one).
struct LineWalk {
  std::u16string_view text;
  bool plain;
  const ReplySeparatorTable& table;
  std::vector<AsciiSet> sets;
  InsertSink& sink;
  size_t pos = 0;

  // Outcome of Walk: a line matched (at is the signature point), the walk stopped (the text or
  // its lines ended, or a closing tag has no ">": no separator), or it passed until.
  enum class Outcome { kFound, kStopped, kPassed };
  struct Result {
    Outcome outcome;
    size_t at = 0;
  };

  // Walk - compare the lines that begin at or before until.
  Result Walk(size_t until) {
    while (true) {
      while (pos < text.size() && IsHtmlSpace(text[pos])) ++pos;
      if (pos >= text.size() || text[pos] == 0) return {Outcome::kStopped};
      if (pos > until) return {Outcome::kPassed};
      if (!plain && StartsWithNoCase(text, pos, u"</")) {
        const size_t greater = text.find(u'>', pos);
        if (greater == std::u16string_view::npos) return {Outcome::kStopped};
        pos = greater + 1;
        continue;
      }
      const size_t lineEnd = plain ? PlainLineEnd(text, pos) : MarkupLineEnd(text, pos);
      const std::u16string_view line = text.substr(pos, lineEnd - pos);
      const SeparatorKind kind = line.starts_with(u'<') ? SeparatorKind::kTag : SeparatorKind::kText;
      if (MatchLine(line, table, sets, kind)) {
        return {Outcome::kFound, plain ? PlainLineStart(text, pos) : MarkupLineStart(text, pos)};
      }
      if (lineEnd == pos) {
        sink.LogMsg(1, u"Separator line error");
        return {Outcome::kStopped};
      }
      pos = lineEnd;
    }
  }

  // PlainLineAt - the start of the plain line that holds at: lines end at CR and LF, and a
  // text without NUL between pos and at has no other stop.
  [[nodiscard]] size_t PlainLineAt(size_t at) const noexcept {
    for (size_t i = at; i > pos; --i) {
      if (text[i - 1] == u'\r' || text[i - 1] == u'\n') return i;
    }
    return pos;
  }

  // MarkupLineAt - a point at or before at that the walk stands at: a "<" that opens no inline
  // tag and has a ">" between it and the "<" before it. Such a "<" ends any line that reaches
  // it, and no closing tag that the walk skips can reach over it (the skip ends at the first
  // ">"). pos when none lies after pos.
  [[nodiscard]] size_t MarkupLineAt(size_t at) const noexcept {
    size_t candidate = std::u16string_view::npos;
    for (size_t i = at + 1; i > pos; --i) {
      const char16_t c = text[i - 1];
      if (c == u'>' && candidate != std::u16string_view::npos) return candidate;
      if (c == u'<') candidate = IsInlineTagAt(text, i - 1) ? std::u16string_view::npos : i - 1;
    }
    return pos;
  }
};

// Anchors - one code unit of one word of every separator, each chosen as rare as may be: a line
// that matches a separator holds its anchor, so only lines around the anchors' places in the
// text need comparing. units are what a scan stops at (the anchors in both cases, and NUL);
// nullopt when the table has a separator with an empty word or more distinct units than a
// scan holds.
struct Anchors {
  std::u16string folded;  // the distinct anchors
  CandidateUnits units{};
};

std::optional<Anchors> ChooseAnchors(const ReplySeparatorTable& table) {
  Anchors anchors;
  std::u16string stops(1, u'\0');
  for (const ReplySeparator& separator : table.separators) {
    if (separator.words.empty()) continue;
    char16_t best = 0;
    int bestRank = 0;
    bool bestHeld = false;
    bool chosen = false;
    for (const std::u16string& word : separator.words) {
      if (word.empty()) return std::nullopt;
      for (const char16_t c : word) {
        const int rank = UnitRarity(c);
        const bool held = anchors.folded.find(c) != std::u16string::npos;
        if (!chosen || rank < bestRank || (rank == bestRank && held && !bestHeld)) {
          best = c;
          bestRank = rank;
          bestHeld = held;
          chosen = true;
        }
      }
    }
    if (bestHeld) continue;
    anchors.folded.push_back(best);
    if (best >= 0x80) continue;
    for (const char16_t unit : {best, CaseVariants(best)[1]}) {
      if (stops.find(unit) == std::u16string::npos) stops.push_back(unit);
    }
  }
  if (stops.size() > anchors.units.size()) return std::nullopt;
  anchors.units.fill(stops.front());
  std::copy(stops.begin(), stops.end(), anchors.units.begin());
  return anchors;
}

}  // namespace

// FindReplySeparatorLineByLine - walk the text line by line from the body start.
std::optional<size_t> FindReplySeparatorLineByLine(std::u16string_view text, const ReplySeparatorTable& table,
                                                   DisclaimerBodyType type, InsertSink& sink) {
  const std::optional<size_t> start = SeparatorSearchStart(text, type);
  if (!start) return std::nullopt;
  LineWalk walk{text, type == DisclaimerBodyType::kPlainText, table, SeparatorSets(table), sink, *start};
  const LineWalk::Result result = walk.Walk(std::u16string_view::npos);
  if (result.outcome == LineWalk::Outcome::kFound) return result.at;
  return std::nullopt;
}

namespace {

// SearchFrom - one scan for the separators' anchors; the walk from start compares only the
// lines from a point it stands at before an anchor through the line that holds it. A NUL
// (which may end the walk) sends the rest to the walk over every line.
std::optional<size_t> SearchFrom(std::u16string_view text, const ReplySeparatorTable& table, const Anchors& anchors,
                                 DisclaimerBodyType type, InsertSink& sink, size_t start) {
  const bool plain = type == DisclaimerBodyType::kPlainText;
  LineWalk walk{text, plain, table, SeparatorSets(table), sink, start};
  // Anchors all in ASCII are scanned for as they fold (with the NUL), the others by stopping at
  // every unit outside ASCII.
  const CandidateScan scan(anchors.units);
  const std::optional<FoldedScan> folded = FoldedScan::Make(anchors.folded + u'\0');
  const auto next = [&](size_t from) { return folded ? folded->Next(text, from) : scan.Next(text, from); };
  for (size_t at = next(walk.pos); at < text.size(); at = next(std::max(at + 1, walk.pos))) {
    size_t until = at;
    if (text[at] == 0) {
      until = std::u16string_view::npos;
    } else if (anchors.folded.find(FoldCase(text[at])) == std::u16string::npos) {
      continue;
    } else {
      walk.pos = plain ? walk.PlainLineAt(at) : walk.MarkupLineAt(at);
    }
    const LineWalk::Result result = walk.Walk(until);
    if (result.outcome == LineWalk::Outcome::kFound) return result.at;
    if (result.outcome == LineWalk::Outcome::kStopped) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// FindReplySeparator - the search from the body start; a table without anchors is compared
// line by line.
std::optional<size_t> FindReplySeparator(std::u16string_view text, const ReplySeparatorTable& table,
                                         DisclaimerBodyType type, InsertSink& sink, bool withinBody) {
  const std::optional<Anchors> anchors = ChooseAnchors(table);
  if (!anchors) return FindReplySeparatorLineByLine(text, table, type, sink);
  const std::optional<size_t> start = SeparatorSearchStart(text, type, withinBody);
  if (!start) return std::nullopt;
  return SearchFrom(text, table, *anchors, type, sink, *start);
}

std::optional<size_t> FindReplySeparatorFrom(std::u16string_view text, const ReplySeparatorTable& table,
                                             DisclaimerBodyType type, size_t start, InsertSink& sink) {
  if (type == DisclaimerBodyType::kRichText) return std::nullopt;
  if (const std::optional<Anchors> anchors = ChooseAnchors(table))
    return SearchFrom(text, table, *anchors, type, sink, start);
  LineWalk walk{text, type == DisclaimerBodyType::kPlainText, table, SeparatorSets(table), sink, start};
  const LineWalk::Result result = walk.Walk(std::u16string_view::npos);
  if (result.outcome == LineWalk::Outcome::kFound) return result.at;
  return std::nullopt;
}

// HtmlSeparatorCut - from before back to the first "</" that qualifies (see the header).
size_t HtmlSeparatorCut(std::u16string_view text, size_t from, size_t before) noexcept {
  constexpr size_t kInlineTagReach = 7;  // "</font" and the unit after it
  before = std::min(before, text.size() - std::min(text.size(), kInlineTagReach));
  for (size_t p = before; p > from + 1;) {
    --p;
    if (text[p] != u'<' || text[p + 1] != u'/' || IsInlineTagAt(text, p)) continue;
    // The "<" before it must have a ">" after it, short of p.
    for (size_t i = p;; --i) {
      if (i == from) return p;
      const char16_t c = text[i - 1];
      if (c == u'>') return p;
      if (c == u'<') break;
    }
  }
  return std::u16string_view::npos;
}

}  // namespace drelm::engine::insert
