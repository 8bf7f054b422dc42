// reply_separator.h - the reply-separator table and the search for the signature point.
//
// The signature disclaimer goes where the sender's own text ends: just before the first line
// that looks like the start of a quoted earlier message ("-Original Message-", "On ..., ...
// wrote:", an Outlook "<hr>" or "<div style=border...>" rule, a "<blockquote>"...). The table
// of such separators is a setting; each separator is a few words that must appear in one line
// in order. Lines are compared in a fixed 1024-character buffer. The search scans the body
// once for one rare character of each separator and compares only the lines around them.
// Rich text is read line by line by the RTF reader, which hands its lines to
// `FindReplySeparatorInLines`.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "engine/insert/insert_types.h"

namespace drelm::engine::insert {

// The built-in "Reply separators" text.
extern const std::u16string_view kDefaultReplySeparators;

// ParseReplySeparators - the table of a "Reply separators" text: pieces cut at "; ", words cut
// at white space, "=", ">", '"' and "'", a ">" ending the piece; at most 50 separators of 10
// words; pieces without words are dropped. Words are stored lower-cased.
[[nodiscard]] ReplySeparatorTable ParseReplySeparators(std::u16string_view text);

// SeparatorKind - separators whose first word starts with "<" (tags) or the others (text).
enum class SeparatorKind { kTag, kText };

// kSeparatorLineLimit - the longest line compared; longer lines are compared in pieces.
inline constexpr size_t kSeparatorLineLimit = 1024;

// SeparatorMatches - the index of the first separator of the kind whose words all occur in the
// line in order (ignoring case; the first kSeparatorLineLimit characters count), or nullopt.
[[nodiscard]] std::optional<size_t> SeparatorMatches(std::u16string_view line,
                                                     const ReplySeparatorTable& table,
                                                     SeparatorKind kind);

// FindReplySeparator - where the signature goes in a plain-text, HTML or enriched text, or
// nullopt. Rich text is not read here (nullopt). sink receives "Separator line error".
// withinBody: the HTML text is what lies after a document's last "<body ...>" tag (or the
// document has none), so the look for that tag reads only its end.
[[nodiscard]] std::optional<size_t> FindReplySeparator(std::u16string_view text,
                                                       const ReplySeparatorTable& table,
                                                       DisclaimerBodyType type,
                                                       InsertSink& sink = NoOpSink(),
                                                       bool withinBody = false);

// FindReplySeparatorFrom - FindReplySeparator of a plain-text or HTML text with its walk begun
// at start, a point the walk from the text's start stands at; no body tag is looked for.
[[nodiscard]] std::optional<size_t> FindReplySeparatorFrom(std::u16string_view text,
                                                           const ReplySeparatorTable& table,
                                                           DisclaimerBodyType type, size_t start,
                                                           InsertSink& sink = NoOpSink());

// HtmlSeparatorCut - the last point p in (from, before) where an HTML text may be cut for its
// separator search, or npos: a "</" that closes no inline tag, with a ">" after the "<" before
// it (or no "<" in [from, p)), when from is a point the walk stands at. The walk then stands at
// p, its lines and skipped tags end there, and the line start of a separator found after p
// (FindReplySeparator's answer) is looked for back to p and no further: so the search of the
// text before p, and then that of the text from p on, answer as the search of the whole. The
// text must reach 7 units past before (to tell an inline tag), else before is taken back.
[[nodiscard]] size_t HtmlSeparatorCut(std::u16string_view text, size_t from, size_t before) noexcept;

// FindReplySeparatorLineByLine - FindReplySeparator comparing every line of the text in turn
// (FindReplySeparator compares only the lines around the places a separator may stand, and
// answers the same).
[[nodiscard]] std::optional<size_t> FindReplySeparatorLineByLine(std::u16string_view text,
                                                                 const ReplySeparatorTable& table,
                                                                 DisclaimerBodyType type,
                                                                 InsertSink& sink = NoOpSink());

// RichTextLine - one line of text delivered by the RTF reader, with its offset in the body.
struct RichTextLine {
  std::u16string_view text;
  size_t offset = 0;
};

// FindReplySeparatorInLines - the offset of the first line that matches a separator whose first
// word does not start with "<", or nullopt.
template <class LineRange>
[[nodiscard]] std::optional<size_t> FindReplySeparatorInLines(const LineRange& lines,
                                                              const ReplySeparatorTable& table) {
  for (const RichTextLine& line : lines) {
    if (SeparatorMatches(line.text, table, SeparatorKind::kText)) return line.offset;
  }
  return std::nullopt;
}

}  // namespace drelm::engine::insert
