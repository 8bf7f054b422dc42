// mime_parts.h - splitting a multipart body into its parts by the boundary, in place.
//
// A delimiter is "--" and the boundary (compared with case) at the start of a line, followed
// only by white space up to the line end; "--" right after the boundary closes the multipart.
// The line end before a delimiter belongs to the delimiter, not to the part before it (RFC
// 2046). Text before the first delimiter (the preamble) and after the closing one (the
// epilogue) is no part; delimiter lines that follow one another enclose no part; a multipart
// that is never closed ends with the text.
//
// The walk is bounded: at most kMaxMimeDepth nested levels and kMaxMimeParts parts in all.
// A message past either bound is cut there and the result says so, so a crafted message cannot
// make the walk run away with time or memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/message/header_lines.h"

namespace drelm::engine::message {

inline constexpr size_t kMaxMimeDepth = 30;
inline constexpr size_t kMaxMimeParts = 250;

// MimePart - one part; offsets count from the start of the walked text.
struct MimePart {
  size_t delimiter = 0;  // where the delimiter before it begins: the line end before "--" (or
                         // "--" itself at the start of the body); delimiter lines that follow
                         // one another belong to the part after them
  size_t start = 0;      // first byte after the delimiter line (the part's headers)
  size_t bodyStart = 0;  // first byte after the blank line that ends the headers (or of the
                         // first line that is no header)
  size_t length = 0;     // bytes of the body, up to the line end before the next delimiter
  HeaderList headers;    // views into the walked text
  std::optional<std::string> copy;  // the body's bytes, when asked for
  std::vector<MimePart> parts;      // the parts of a nested multipart, when asked for
};

// MimeWalk - the parts found and whether a bound cut the walk short.
struct MimeWalk {
  std::vector<MimePart> parts;
  bool limited = false;
  // close - where the closing delimiter begins (the line end before it); nullopt when the
  // multipart is never closed. Only the top level of the walk reports it.
  std::optional<size_t> close;
};

// WalkMimeParts - the parts of the multipart body text with boundary. With copy each part
// keeps a copy of its body; with recurse nested multiparts are walked too.
[[nodiscard]] MimeWalk WalkMimeParts(std::string_view text, std::string_view boundary, bool copy,
                                     bool recurse);

// WalkMimeBody - the parts of the multipart body text[begin, end) with boundary, one level
// only and without copies; offsets count from the start of text.
[[nodiscard]] MimeWalk WalkMimeBody(std::string_view text, size_t begin, size_t end,
                                    std::string_view boundary);

// MimeDelimiters - every delimiter line of a multipart body, the walk's reading without its
// bound: where each begins ("--"), the closing one's too, and the number of parts they enclose.
struct MimeDelimiters {
  std::vector<size_t> lines;
  std::optional<size_t> close;  // where the closing delimiter line begins, when there is one
  size_t parts = 0;
};

// FindMimeDelimiters - the delimiter lines of the multipart body text[begin, end) with
// boundary, one level only; offsets count from the start of text. Reads no headers: a body of
// a great many parts costs one pass over its lines.
[[nodiscard]] MimeDelimiters FindMimeDelimiters(std::string_view text, size_t begin, size_t end,
                                                std::string_view boundary);

}  // namespace drelm::engine::message
