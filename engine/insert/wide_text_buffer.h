// wide_text_buffer.h - a growable UTF-16 text with a 256-character inline array.
//
// Why not std::u16string: the engine's reports and alert texts are built piece by piece on hot
// paths, most of them short; this buffer keeps them in place without heap traffic and only moves
// to the heap when a text outgrows the inline array. Capacity counts characters including the
// terminator, so the text is always terminated. Growth is geometric (at least double, and at
// least the combined length plus 256), so a long run of appends stays linear.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/text/format.h"

namespace drelm::engine::insert {

class WideTextBuffer {
 public:
  static constexpr size_t kInlineCapacity = 256;
  static constexpr size_t kFormatChunk = 1024;

  // WideTextBuffer - an empty text; a hint above 256 allocates that capacity at once.
  explicit WideTextBuffer(size_t capacityHint = 0);
  // WideTextBuffer - a copy of text; on the heap when the hint or the text needs more than 256.
  WideTextBuffer(std::u16string_view text, size_t capacityHint);
  WideTextBuffer(const WideTextBuffer&) = delete;
  WideTextBuffer& operator=(const WideTextBuffer&) = delete;

  // Reset - back to the inline array, empty.
  void Reset() noexcept;
  // Append - add text at the end, growing as needed.
  void Append(std::u16string_view text);
  // AppendFormat - format into a 1024-character piece with the bounded formatter and append
  // it; returns the formatter's count (-1 when the piece did not fit: nothing is appended).
  template <class... Args>
  int AppendFormat(const char16_t* format, const Args&... args) {
    std::array<char16_t, kFormatChunk> piece{};
    const int count = platform::text::Format(piece.data(), piece.size(), format, args...);
    if (count > 0) Append(std::u16string_view(piece.data(), static_cast<size_t>(count)));
    return count;
  }

  // View / CStr / Length / Capacity / IsInline - the current text and its storage.
  [[nodiscard]] std::u16string_view View() const noexcept { return {text_, length_}; }
  [[nodiscard]] const char16_t* CStr() const noexcept { return text_; }
  [[nodiscard]] size_t Length() const noexcept { return length_; }
  [[nodiscard]] size_t Capacity() const noexcept { return capacity_; }
  [[nodiscard]] bool IsInline() const noexcept { return text_ == inline_.data(); }

 private:
  // Grow - move to a heap array of at least the given capacity.
  void Grow(size_t needed);

  std::array<char16_t, kInlineCapacity> inline_{};
  std::unique_ptr<char16_t[]> heap_;
  char16_t* text_ = inline_.data();
  size_t length_ = 0;
  size_t capacity_ = kInlineCapacity;
};

}  // namespace drelm::engine::insert
