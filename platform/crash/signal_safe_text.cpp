// signal_safe_text.cpp - bounded text building and write loops for signal handlers.
#include "platform/crash/signal_safe_text.h"

#include <unistd.h>

#include <cerrno>

namespace drelm::platform::crash {

SafeText& SafeText::Append(const char* text, size_t length) noexcept {
  if (text == nullptr || size_ == 0) return *this;
  for (size_t i = 0; i < length; ++i) {
    if (length_ + 1 >= size_) {
      truncated_ = true;
      break;
    }
    buffer_[length_++] = text[i];
  }
  buffer_[length_] = '\0';
  return *this;
}

SafeText& SafeText::Append(const char* text) noexcept {
  return text == nullptr ? *this : Append(text, SafeLength(text));
}

SafeText& SafeText::AppendChar(char c) noexcept { return Append(&c, 1); }

SafeText& SafeText::AppendHex(uint64_t value, int width, bool upper) noexcept {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = digits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n < width && n < static_cast<int>(sizeof tmp)) tmp[n++] = '0';
  while (n > 0) AppendChar(tmp[--n]);
  return *this;
}

SafeText& SafeText::AppendDecimal(uint64_t value, int width) noexcept {
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n < width && n < static_cast<int>(sizeof tmp)) tmp[n++] = '0';
  while (n > 0) AppendChar(tmp[--n]);
  return *this;
}

void SafeText::Clear() noexcept {
  length_ = 0;
  truncated_ = false;
  if (size_ > 0) buffer_[0] = '\0';
}

size_t SafeLength(const char* text) noexcept {
  size_t n = 0;
  if (text != nullptr)
    while (text[n] != '\0') ++n;
  return n;
}

bool SafeCopy(char* out, size_t size, const char* text) noexcept {
  if (size == 0) return false;
  SafeText t(out, size);
  t.Append(text);
  return !t.Truncated();
}

bool SafeWriteAll(int fd, const char* data, size_t length) noexcept {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace drelm::platform::crash
