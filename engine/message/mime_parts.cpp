// mime_parts.cpp - the bounded multipart walk.
#include "engine/message/mime_parts.h"

#include <cstring>

#include "engine/message/header_params.h"

namespace drelm::engine::message {

namespace {

// Delimiter - a delimiter line found at a line start.
struct Delimiter {
  size_t lineStart = 0;  // where "--" stands
  size_t partEnd = 0;    // end of the part before it (its line end excluded)
  size_t next = 0;       // start of the line after it
  bool closing = false;
};

// IsBlank - space or tab.
constexpr bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

// DelimiterAt - the delimiter that the line at pos holds, if any.
std::optional<Delimiter> DelimiterAt(std::string_view text, size_t pos, std::string_view boundary) {
  if (text.compare(pos, 2, "--") != 0 || text.compare(pos + 2, boundary.size(), boundary) != 0)
    return std::nullopt;
  size_t p = pos + 2 + boundary.size();
  Delimiter d;
  d.lineStart = pos;
  if (text.compare(p, 2, "--") == 0) {
    d.closing = true;
    p += 2;
  }
  while (p < text.size() && IsBlank(text[p])) ++p;
  // Anything else on the line makes it text that merely begins like a delimiter.
  if (p < text.size() && text[p] != '\r' && text[p] != '\n') return std::nullopt;
  d.next = p + LineEndLength(text, p);
  return d;
}

// NextDashLine - the start of the first line after the one at pos that begins with a dash
// (text.size() when none): only such a line can be a delimiter. A dash just after a CR or an
// LF begins a line, whichever line end that character ends; the bytes between are searched
// for a dash at once rather than read a line at a time (a large attachment holds none).
size_t NextDashLine(std::string_view text, size_t pos) noexcept {
  size_t at = NextLineStart(text, pos);
  while (at < text.size() && text[at] != '-') {
    const void* dash = std::memchr(text.data() + at, '-', text.size() - at);
    if (dash == nullptr) return text.size();
    const size_t found = static_cast<size_t>(static_cast<const char*>(dash) - text.data());
    if (text[found - 1] == '\r' || text[found - 1] == '\n') return found;
    at = NextLineStart(text, found);
  }
  return at;
}

// PrecedingLineEnd - pos moved back over the one line end that ends the line before it.
size_t PrecedingLineEnd(std::string_view text, size_t begin, size_t pos) noexcept {
  if (pos > begin + 1 && LineEndLength(text, pos - 2) == 2) return pos - 2;
  if (pos > begin && (text[pos - 1] == '\r' || text[pos - 1] == '\n')) return pos - 1;
  return pos;
}

class Walker {
 public:
  Walker(std::string_view text, bool copy, bool recurse)
      : text_(text), copy_(copy), recurse_(recurse) {}

  // Walk - the parts of text_[begin, end) with boundary at nesting depth; close, when given,
  // receives where the closing delimiter begins.
  std::vector<MimePart> Walk(size_t begin, size_t end, std::string_view boundary, size_t depth,
                             std::optional<size_t>* close = nullptr) {
    std::vector<MimePart> parts;
    if (depth >= kMaxMimeDepth) {
      limited = true;
      return parts;
    }
    const std::string_view scope = text_.substr(0, end);
    std::optional<size_t> open;  // start of the part being read
    size_t piece = begin;        // where the delimiter before that part begins
    for (size_t pos = begin; pos < end; pos = NextDashLine(scope, pos)) {
      const std::optional<Delimiter> d = DelimiterAt(scope, pos, boundary);
      if (!d) continue;
      // Delimiter lines that follow one another enclose no part between them.
      if (open && *open == d->lineStart && !d->closing) {
        open = d->next;
        pos = d->lineStart;
        continue;
      }
      const size_t before = PrecedingLineEnd(scope, open ? *open : begin, d->lineStart);
      if (open) {
        if (!Add(parts, piece, *open, before, depth)) return parts;
      }
      if (d->closing) {
        if (close) *close = before;
        return parts;
      }
      piece = before;
      open = d->next;
      pos = d->lineStart;  // NextLineStart moves past the delimiter line
    }
    if (open) Add(parts, piece, *open, end, depth);
    return parts;
  }

  bool limited = false;

 private:
  // Add - the part text_[start, partEnd) after the delimiter at delimiter read and appended;
  // false when the bound is reached.
  bool Add(std::vector<MimePart>& parts, size_t delimiter, size_t start, size_t partEnd,
           size_t depth) {
    if (total_ >= kMaxMimeParts) {
      limited = true;
      return false;
    }
    ++total_;
    MimePart part;
    part.delimiter = delimiter;
    part.start = start;
    const std::string_view partText = text_.substr(start, partEnd - start);
    size_t headerEnd = 0;
    part.headers = ParseHeaderList(partText, &headerEnd);
    // The blank line that ends the headers is no part of the body; a line that merely is no
    // header is.
    const bool blank = headerEnd < partText.size() && IsBlankLine(partText, headerEnd);
    part.bodyStart = start + (blank ? NextLineStart(partText, headerEnd) : headerEnd);
    part.length = partEnd - part.bodyStart;
    if (copy_) part.copy.emplace(text_.substr(part.bodyStart, part.length));
    if (recurse_) {
      if (const std::optional<std::string> inner = GetPartBoundary(part.headers))
        part.parts = Walk(part.bodyStart, partEnd, *inner, depth + 1);
    }
    parts.push_back(std::move(part));
    return true;
  }

  std::string_view text_;
  bool copy_;
  bool recurse_;
  size_t total_ = 0;
};

}  // namespace

MimeDelimiters FindMimeDelimiters(std::string_view text, size_t begin, size_t end,
                                  std::string_view boundary) {
  MimeDelimiters found;
  if (boundary.empty() || begin > end || end > text.size()) return found;
  // The same reading as Walker::Walk: delimiter lines that follow one another enclose no part.
  const std::string_view scope = text.substr(0, end);
  std::optional<size_t> open;
  for (size_t pos = begin; pos < end; pos = NextDashLine(scope, pos)) {
    const std::optional<Delimiter> d = DelimiterAt(scope, pos, boundary);
    if (!d) continue;
    found.lines.push_back(d->lineStart);
    if (open && *open == d->lineStart && !d->closing) {
      open = d->next;
      continue;
    }
    if (open) ++found.parts;
    if (d->closing) {
      found.close = d->lineStart;
      return found;
    }
    open = d->next;
  }
  if (open) ++found.parts;
  return found;
}

MimeWalk WalkMimeParts(std::string_view text, std::string_view boundary, bool copy, bool recurse) {
  MimeWalk walk;
  if (boundary.empty()) return walk;
  Walker walker(text, copy, recurse);
  walk.parts = walker.Walk(0, text.size(), boundary, 0);
  walk.limited = walker.limited;
  return walk;
}

MimeWalk WalkMimeBody(std::string_view text, size_t begin, size_t end, std::string_view boundary) {
  MimeWalk walk;
  if (boundary.empty() || begin > end || end > text.size()) return walk;
  Walker walker(text, false, false);
  walk.parts = walker.Walk(begin, end, boundary, 0, &walk.close);
  walk.limited = walker.limited;
  return walk;
}

}  // namespace drelm::engine::message
