// large_buffer.h - buffers that hold a whole large message, backed by huge pages where the
// system gives them on request.
//
// A message-sized buffer is new memory: every 4 KiB page costs a fault and the kernel's
// clearing when it is first written, 6,400 faults for 25 MB, which together cost several times
// the copy that touches them (most of all in a virtual machine). Where transparent huge pages
// are given on request (the kernel's "madvise" setting; "always" needs no request), asking for
// them over the part of the buffer not yet written makes that 13 faults. The request is a hint:
// where it is refused the buffer works as before.
#pragma once

#include <cstddef>

namespace drelm::platform::mailmsg {

// The size from which a buffer is worth the request.
inline constexpr size_t kLargeBuffer = size_t{4} << 20;

// AdviseLargeBuffer - asks for huge pages over the whole 2 MiB pages in [begin, begin + bytes)
// when bytes is at least kLargeBuffer; nothing otherwise. Pages already written keep theirs.
void AdviseLargeBuffer(void* begin, size_t bytes) noexcept;

// AdviseSpareRoom - the request for the room past text's size (up to its capacity), which the
// caller writes next.
template <class Text>
void AdviseSpareRoom(Text& text) noexcept {
  using Unit = typename Text::value_type;
  AdviseLargeBuffer(text.data() + text.size(), (text.capacity() - text.size()) * sizeof(Unit));
}

// ReserveLarge - text.reserve(capacity) with the room past its size advised as above.
template <class Text>
void ReserveLarge(Text& text, size_t capacity) {
  text.reserve(capacity);
  AdviseSpareRoom(text);
}

}  // namespace drelm::platform::mailmsg
