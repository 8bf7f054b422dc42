// module_map.cpp - a line-by-line scan of /proc/self/maps without allocation.
#include "platform/crash/module_map.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/crash/signal_safe_text.h"

namespace drelm::platform::crash {
namespace {

// ParseHex - reads hex digits at *p; advances *p past them.
uintptr_t ParseHex(const char** p) noexcept {
  uintptr_t value = 0;
  for (;; ++*p) {
    const char c = **p;
    if (c >= '0' && c <= '9') value = value * 16 + static_cast<uintptr_t>(c - '0');
    else if (c >= 'a' && c <= 'f') value = value * 16 + static_cast<uintptr_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') value = value * 16 + static_cast<uintptr_t>(c - 'A' + 10);
    else return value;
  }
}

// SkipField - moves *p past one space-separated field and the spaces after it.
void SkipField(const char** p) noexcept {
  while (**p != '\0' && **p != ' ') ++*p;
  while (**p == ' ') ++*p;
}

// MatchLine - whether the maps line holds address; fills out and base when it does.
bool MatchLine(const char* line, uintptr_t address, char* out, size_t size, uintptr_t* base) noexcept {
  const char* p = line;
  const uintptr_t start = ParseHex(&p);
  if (*p != '-') return false;
  ++p;
  const uintptr_t end = ParseHex(&p);
  if (address < start || address >= end) return false;
  while (*p == ' ') ++p;
  SkipField(&p);  // permissions
  const uintptr_t offset = ParseHex(&p);
  while (*p == ' ') ++p;
  SkipField(&p);  // device
  SkipField(&p);  // inode
  SafeCopy(out, size, p);
  if (base != nullptr) *base = start - offset;
  return true;
}

}  // namespace

bool FindModuleOfAddress(uintptr_t address, char* out, size_t size, uintptr_t* base) noexcept {
  if (size > 0) out[0] = '\0';
  int fd;
  do {
    fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  char chunk[1024];
  char line[512];
  size_t used = 0;
  bool found = false;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !found; ++i) {
      if (chunk[i] != '\n') {
        if (used + 1 < sizeof line) line[used++] = chunk[i];  // a longer path is cut
        continue;
      }
      line[used] = '\0';
      used = 0;
      found = MatchLine(line, address, out, size, base);
    }
    if (found) break;
  }
  ::close(fd);
  return found;
}

}  // namespace drelm::platform::crash
