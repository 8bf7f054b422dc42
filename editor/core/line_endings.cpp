// line_endings.cpp - the two directions of line-break conversion.
#include "editor/core/line_endings.h"

#include <algorithm>

namespace drelm::editor {

// Converts line breaks in both directions in one pass over the text, and maps a caret position
// from the screen form to the stored form. StoredOffset has to count breaks exactly as StoredText
// writes them, or a caret would land in the wrong place.
std::u16string ScreenText(std::u16string_view stored) {
  std::u16string out;
  out.reserve(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == u'\r') {
      out += u'\n';
      if (i + 1 < stored.size() && stored[i + 1] == u'\n') ++i;
    } else {
      out += stored[i];
    }
  }
  return out;
}

std::u16string StoredText(std::u16string_view screen) {
  std::u16string out;
  out.reserve(screen.size() + screen.size() / 32);
  for (size_t i = 0; i < screen.size(); ++i) {
    if (screen[i] == u'\r' || screen[i] == u'\n') {
      out += u"\r\n";
      // Skips the LF of a pair, which would otherwise be written as a second break.
      if (screen[i] == u'\r' && i + 1 < screen.size() && screen[i + 1] == u'\n') ++i;
    } else {
      out += screen[i];
    }
  }
  return out;
}

// StoredOffset - each break before the offset grows by one unit, a CRLF pair counts as one.
size_t StoredOffset(std::u16string_view screen, size_t offset) noexcept {
  offset = std::min(offset, screen.size());
  size_t stored = 0;
  for (size_t i = 0; i < offset; ++i) {
    // An offset between CR and LF counts the whole pair: in "a\r\nb" offsets 2 and 3 both give 3.
    if (screen[i] == u'\r' && i + 1 < screen.size() && screen[i + 1] == u'\n') {
      stored += 2;
      if (i + 1 < offset) ++i;
    } else if (screen[i] == u'\r' || screen[i] == u'\n') {
      stored += 2;
    } else {
      ++stored;
    }
  }
  return stored;
}

}  // namespace drelm::editor
