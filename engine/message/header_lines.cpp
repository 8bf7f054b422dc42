// header_lines.cpp - header lookup, unfolding, removal and the header line list.
#include "engine/message/header_lines.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace drelm::engine::message {

namespace {

// IsSpace - white space as the C locale counts it.
constexpr bool IsSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

constexpr bool IsLineEndChar(char c) noexcept { return c == '\r' || c == '\n'; }

constexpr char Lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// LineEnd - the position of the line end of the line holding pos (text.size() when none),
// looked for 16 bytes a round.
size_t LineEnd(std::string_view text, size_t pos) noexcept {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; pos + 16 <= text.size(); pos += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
    const int ends = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf)));
    if (ends != 0) return pos + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(ends)));
  }
#endif
  while (pos < text.size() && !IsLineEndChar(text[pos])) ++pos;
  return pos;
}

// IsContinuation - whether the line starting at pos continues the header before it: any line
// that begins with white space, one of nothing else included (the obsolete folding RFC 5322
// section 4.2 still allows, as GMime and Python's email read it).
bool IsContinuation(std::string_view text, size_t pos) noexcept {
  return pos < text.size() && IsSpace(text[pos]) && !IsLineEndChar(text[pos]);
}

// ValueOf - the value part of a header line: after the name (or the first colon), blanks and
// folds skipped.
std::string_view ValueOf(std::string_view line, size_t nameLength) noexcept {
  size_t pos = nameLength;
  while (pos < line.size() && IsSpace(line[pos])) ++pos;
  return line.substr(pos);
}

}  // namespace

bool StartsWithNoCase(std::string_view text, std::string_view prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  return true;
}

size_t LineEndLength(std::string_view text, size_t pos) noexcept {
  if (pos >= text.size() || !IsLineEndChar(text[pos])) return 0;
  if (pos + 1 < text.size() && IsLineEndChar(text[pos + 1]) && text[pos + 1] != text[pos]) return 2;
  return 1;
}

size_t NextLineStart(std::string_view text, size_t pos) noexcept {
  const size_t end = LineEnd(text, pos);
  return end + LineEndLength(text, end);
}

bool IsBlankLine(std::string_view text, size_t pos) noexcept {
  for (; pos < text.size() && !IsLineEndChar(text[pos]); ++pos)
    if (!IsSpace(text[pos])) return false;
  return true;
}

bool EndsHeaderBlock(std::string_view text, size_t pos) noexcept {
  return IsBlankLine(text, pos) && (pos == 0 || !IsContinuation(text, pos));
}

size_t FindHeaderEnd(std::string_view text) noexcept {
  size_t pos = 0;
  while (pos < text.size() && !EndsHeaderBlock(text, pos)) pos = NextLineStart(text, pos);
  return pos;
}

size_t FindBody(std::string_view text) noexcept {
  size_t pos = FindHeaderEnd(text);
  if (pos == text.size()) return pos;
  pos = NextLineStart(text, pos);
  while (size_t n = LineEndLength(text, pos)) pos += n;
  return pos;
}

std::optional<size_t> FindHeaderOffset(std::string_view text, std::string_view name) noexcept {
  if (name.empty()) return std::nullopt;
  size_t pos = 0;
  while (pos < text.size() && !EndsHeaderBlock(text, pos)) {
    if (!IsSpace(text[pos]) && StartsWithNoCase(text.substr(pos), name)) return pos;
    pos = NextLineStart(text, pos);
  }
  return std::nullopt;
}

size_t GetFoldedHeaderLength(std::string_view text) noexcept {
  size_t pos = NextLineStart(text, 0);
  while (IsContinuation(text, pos)) pos = NextLineStart(text, pos);
  return pos;
}

std::string Unfold(std::string_view folded) {
  const size_t zero = folded.find('\0');
  if (zero != std::string_view::npos) folded = folded.substr(0, zero);
  std::string out;
  out.reserve(folded.size());
  for (char c : folded)
    if (!IsLineEndChar(c)) out.push_back(c);
  return out;
}

namespace {

// FoldedLine - the header line at pos with its continuation lines, without the final line end.
std::string_view FoldedLine(std::string_view text, size_t pos) noexcept {
  std::string_view line = text.substr(pos, GetFoldedHeaderLength(text.substr(pos)));
  while (!line.empty() && IsLineEndChar(line.back())) line.remove_suffix(1);
  return line;
}

}  // namespace

std::optional<std::string> GetHeaderValueEx(std::string_view text, std::string_view name,
                                            bool keepName, bool addLineEnd) {
  const std::optional<size_t> offset = FindHeaderOffset(text, name);
  if (!offset) return std::nullopt;
  const std::string_view line = FoldedLine(text, *offset);
  std::string value = Unfold(keepName ? line : ValueOf(line, name.size()));
  if (addLineEnd) value += "\r\n";
  return value;
}

std::optional<std::string> GetHeaderValue(std::string_view text, std::string_view name) {
  return GetHeaderValueEx(text, name, false, false);
}

std::optional<size_t> RemoveHeader(char* text, size_t& size, std::string_view name) {
  if (!text) return std::nullopt;
  const std::string_view view(text, size);
  const std::optional<size_t> offset = FindHeaderOffset(view, name);
  if (!offset) return std::nullopt;
  size_t length = GetFoldedHeaderLength(view.substr(*offset));
  // A lone CR or LF before the header and one of the other kind after it would meet and read as
  // one line end, and the line after (the blank one that ends the headers, say) would be lost:
  // the header's last line-end character stays between them.
  const size_t after = *offset + length;
  if (*offset > 0 && after < size && length > 1 && IsLineEndChar(view[*offset - 1]) &&
      IsLineEndChar(view[after]) && view[after] != view[*offset - 1])
    --length;
  std::memmove(text + *offset, text + *offset + length, size - *offset - length);
  size -= length;
  return length;
}

bool IsHeaderField(std::string_view text, size_t pos) noexcept {
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == ':') return true;
    if (c < 0x21 || c > 0x7E) return false;
  }
  return false;
}

namespace {

// ForEachHeaderLine - visit(pos) for the start of each header line of the block at the start
// of text; the position of the line that ends the block (or text.size()).
template <class Visit>
size_t ForEachHeaderLine(std::string_view text, Visit visit) {
  size_t pos = 0;
  while (pos < text.size() && !EndsHeaderBlock(text, pos) && IsHeaderField(text, pos)) {
    visit(pos);
    pos += GetFoldedHeaderLength(text.substr(pos));
  }
  return pos;
}

}  // namespace

HeaderList ParseHeaderList(std::string_view text, size_t* end, std::string_view namePrefix) {
  HeaderList list;
  const size_t stop = ForEachHeaderLine(text, [&](size_t pos) {
    if (StartsWithNoCase(text.substr(pos), namePrefix)) list.push_back({FoldedLine(text, pos)});
  });
  if (end) *end = stop;
  return list;
}

size_t HeaderListEnd(std::string_view text) noexcept {
  return ForEachHeaderLine(text, [](size_t) {});
}

std::optional<std::string_view> FindHeaderInList(const HeaderList& list,
                                                 std::string_view name) noexcept {
  if (name.empty()) return std::nullopt;
  for (const HeaderLine& header : list)
    if (StartsWithNoCase(header.line, name)) return ValueOf(header.line, name.size());
  return std::nullopt;
}

std::optional<std::string> GetHeaderFromList(const HeaderList& list, std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (const HeaderLine& header : list) {
    if (!StartsWithNoCase(header.line, name)) continue;
    const size_t colon = header.line.find(':');
    return Unfold(ValueOf(header.line, colon == std::string_view::npos ? name.size() : colon + 1));
  }
  return std::nullopt;
}

}  // namespace drelm::engine::message
