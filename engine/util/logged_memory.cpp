// logged_memory.cpp - malloc-family helpers with the engine's failure lines.
#include "engine/util/logged_memory.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::util {
namespace {

using platform::text::FormatString;

// Narrowed - a size as the %d argument of the log lines.
long long Narrowed(size_t n) { return static_cast<long long>(n); }

}  // namespace

// AllocZeroedLogged - calloc checks count * size for overflow itself.
void* AllocZeroedLogged(size_t count, size_t size, InsertSink& sink) {
  if (count == 0 || size == 0) return nullptr;
  errno = 0;
  void* block = std::calloc(count, size);
  if (block == nullptr) {
    const int error = errno;
    sink.LogMsg(1, FormatString(u"Failed to allocate %lld/%lld bytes (%d)", Narrowed(count),
                                Narrowed(size), error));
  }
  return block;
}

// AllocLogged - see the header.
void* AllocLogged(size_t size, InsertSink& sink) {
  if (size == 0) return nullptr;
  errno = 0;
  void* block = std::malloc(size);
  if (block == nullptr) {
    const int error = errno;
    sink.LogMsg(1, FormatString(u"Failed to allocate %lld bytes (%d)", Narrowed(size), error));
  }
  return block;
}

// ReallocLogged - realloc(p, 0) may free p on some C libraries; size 0 never reaches it, so the
// caller's block is never freed behind its back.
void* ReallocLogged(void* pointer, size_t size, InsertSink& sink) {
  if (size == 0) return nullptr;
  errno = 0;
  void* block = std::realloc(pointer, size);
  if (block == nullptr) {
    const int error = errno;
    sink.LogMsg(
        1,
        FormatString(u"Failed to reallocate %lld bytes at 0x%llx (%d)", Narrowed(size),
                     static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)), error));
  }
  return block;
}

// StrDupLogged - see the header.
char* StrDupLogged(const char* text, InsertSink& sink) {
  if (text == nullptr) return nullptr;
  const size_t size = std::strlen(text) + 1;
  errno = 0;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy == nullptr) {
    const int error = errno;
    sink.LogMsg(1, FormatString(u"Failed to duplicate the string '%hs' (%d)", text, error));
    return nullptr;
  }
  std::memcpy(copy, text, size);
  return copy;
}

// WcsDupLogged - see the header.
char16_t* WcsDupLogged(const char16_t* text, InsertSink& sink) {
  if (text == nullptr) return nullptr;
  const size_t size = (platform::text::WideLength(text) + 1) * sizeof(char16_t);
  errno = 0;
  auto* copy = static_cast<char16_t*>(std::malloc(size));
  if (copy == nullptr) {
    const int error = errno;
    sink.LogMsg(1, FormatString(u"Failed to duplicate the wide string '%ls' (%d)", text, error));
    return nullptr;
  }
  std::memcpy(copy, text, size);
  return copy;
}

// FreeLogged - free() cannot report a failure on this platform; the line of the interface is
// kept for a block the C library rejects by aborting, which no code here can catch.
void FreeLogged(void* pointer, InsertSink&) noexcept { std::free(pointer); }

}  // namespace drelm::engine::util
