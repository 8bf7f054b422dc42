// large_buffer.cpp - the huge-page request for message-sized buffers.
#include "platform/mailmsg/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace drelm::platform::mailmsg {

void AdviseLargeBuffer(void* begin, size_t bytes) noexcept {
  if (begin == nullptr || bytes < kLargeBuffer) return;
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const auto start = reinterpret_cast<uintptr_t>(begin);
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (start + bytes) & ~(kHugePage - 1);
  if (last <= first) return;
  // A hint: a kernel without huge pages, or with them turned off, refuses it harmlessly.
  static_cast<void>(::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE));
}

}  // namespace drelm::platform::mailmsg
