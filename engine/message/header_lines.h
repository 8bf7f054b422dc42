// header_lines.h - finding headers in raw RFC 822 text, in place.
//
// Every function works on the message bytes as they stand (a view with a size, not necessarily
// 0-terminated) and copies only the value it returns. Lines end at CR LF, LF CR, a lone LF or
// a lone CR; a line that begins with white space continues the header before it, even one that
// holds nothing else (obsolete folding, RFC 5322 section 4.2); the header block ends at the
// first empty line (or a first line of only white space, which has no header to continue), or
// at the end of the text. Header names are given with their colon ("Content-Type:") and
// compared without regard to case over the name's length, at the start of a header line only.
// Values are returned unfolded: the line ends of the folds are dropped, the white space after
// them stays. Nothing is decoded here (no encoded words, no transfer encodings) and no value is
// cut short.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drelm::engine::message {

// LineEndLength - the length of the line end at pos (CR LF and LF CR count as one), 0 when
// pos does not hold one.
[[nodiscard]] size_t LineEndLength(std::string_view text, size_t pos) noexcept;

// NextLineStart - the start of the line after the one holding pos (text.size() at the end).
[[nodiscard]] size_t NextLineStart(std::string_view text, size_t pos) noexcept;

// IsBlankLine - true when only white space stands between pos and the next line end or the
// end of the text.
[[nodiscard]] bool IsBlankLine(std::string_view text, size_t pos) noexcept;

// EndsHeaderBlock - whether the line starting at pos, in a header block that starts at 0, is
// the one that ends the block: an empty line, or a first line of only white space.
[[nodiscard]] bool EndsHeaderBlock(std::string_view text, size_t pos) noexcept;

// FindHeaderEnd - the position of the line that ends the headers (EndsHeaderBlock), or
// text.size().
[[nodiscard]] size_t FindHeaderEnd(std::string_view text) noexcept;

// FindBody - the first byte after the header block and the line ends that follow it.
[[nodiscard]] size_t FindBody(std::string_view text) noexcept;

// FindHeaderOffset - the offset of the first header line called name, if the block has one.
[[nodiscard]] std::optional<size_t> FindHeaderOffset(std::string_view text,
                                                     std::string_view name) noexcept;

// GetFoldedHeaderLength - the length of the header line at the start of text with its
// continuation lines and their line ends (the final line end included).
[[nodiscard]] size_t GetFoldedHeaderLength(std::string_view text) noexcept;

// Unfold - the text with the line-end characters of its folds dropped; stops at a 0 byte.
[[nodiscard]] std::string Unfold(std::string_view folded);

// GetHeaderValueEx - the unfolded header called name. Without keepName the name and the white
// space after it are left out; with addLineEnd "\r\n" is appended.
[[nodiscard]] std::optional<std::string> GetHeaderValueEx(std::string_view text,
                                                          std::string_view name, bool keepName,
                                                          bool addLineEnd);

// GetHeaderValue - the unfolded value of the header called name.
[[nodiscard]] std::optional<std::string> GetHeaderValue(std::string_view text,
                                                        std::string_view name);

// RemoveHeader - removes the first header called name with its continuation lines from
// text[0, size) by moving the rest up; size shrinks. Returns the removed length. The lines
// around it stay lines of their own: where a lone CR and a lone LF would meet, the header's
// last line-end character is left between them.
std::optional<size_t> RemoveHeader(char* text, size_t& size, std::string_view name);

// HeaderLine - one header as it stands in the text: the name through the last continuation
// line, without the final line end (a view into the parsed text).
struct HeaderLine {
  std::string_view line;
};
using HeaderList = std::vector<HeaderLine>;

// IsHeaderField - whether the line at pos opens a header field: a name of printable
// characters other than ":" followed by ":".
[[nodiscard]] bool IsHeaderField(std::string_view text, size_t pos) noexcept;

// ParseHeaderList - the header lines of the block at the start of text, in order. The block
// ends at a blank line or at a line that is no header field (a MIME part without headers
// starts its body at once); end, when given, receives the position of that line (or
// text.size()). With namePrefix only the lines whose name begins so are listed (the whole
// block is read all the same): a block of a great many fields needs no list of them all.
[[nodiscard]] HeaderList ParseHeaderList(std::string_view text, size_t* end = nullptr,
                                         std::string_view namePrefix = {});

// HeaderListEnd - where ParseHeaderList ends the block at the start of text, without a list.
[[nodiscard]] size_t HeaderListEnd(std::string_view text) noexcept;

// FindHeaderInList - the value of the first line called name as it stands (folded), white
// space after the colon skipped.
[[nodiscard]] std::optional<std::string_view> FindHeaderInList(const HeaderList& list,
                                                               std::string_view name) noexcept;

// GetHeaderFromList - the unfolded value of the first line called name.
[[nodiscard]] std::optional<std::string> GetHeaderFromList(const HeaderList& list,
                                                           std::string_view name);

// StartsWithNoCase - whether text begins with prefix, ASCII letters compared without case.
[[nodiscard]] bool StartsWithNoCase(std::string_view text, std::string_view prefix) noexcept;

}  // namespace drelm::engine::message
