// signal_safe_text.h - text building and output that are safe inside a signal handler.
//
// Nothing here allocates, locks or calls a function outside the async-signal-safe list: a
// SafeText is a fixed buffer on the caller's stack (or static) that silently stops growing
// when full, and SafeWriteAll is write(2) in a loop.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drelm::platform::crash {

// SafeText - a bounded, always terminated text built piece by piece.
class SafeText {
 public:
  SafeText(char* buffer, size_t size) noexcept : buffer_(buffer), size_(size) {
    if (size_ > 0) buffer_[0] = '\0';
  }

  SafeText& Append(const char* text) noexcept;
  SafeText& Append(const char* text, size_t length) noexcept;
  SafeText& AppendChar(char c) noexcept;
  // AppendHex - at least width digits, upper or lower case ("%0*X" / "%0*x").
  SafeText& AppendHex(uint64_t value, int width, bool upper = true) noexcept;
  // AppendDecimal - at least width digits, zero-padded ("%0*u").
  SafeText& AppendDecimal(uint64_t value, int width = 0) noexcept;

  [[nodiscard]] const char* Data() const noexcept { return buffer_; }
  [[nodiscard]] size_t Length() const noexcept { return length_; }
  [[nodiscard]] bool Truncated() const noexcept { return truncated_; }
  void Clear() noexcept;

 private:
  char* buffer_;
  size_t size_;
  size_t length_ = 0;
  bool truncated_ = false;
};

// SafeLength - strlen for signal handlers.
[[nodiscard]] size_t SafeLength(const char* text) noexcept;

// SafeCopy - copies text into out (size bytes, always terminated); false when it was cut.
bool SafeCopy(char* out, size_t size, const char* text) noexcept;

// SafeWriteAll - writes all of data to fd; false on an error.
bool SafeWriteAll(int fd, const char* data, size_t length) noexcept;

}  // namespace drelm::platform::crash
