// uninitialised_resize.cpp - built as C++23 (see CMakeLists.txt), whose resize_and_overwrite
// grows a string without filling it; the rest of the engine stays at C++20.
#include "engine/util/uninitialised_resize.h"

#include "platform/mailmsg/large_buffer.h"

namespace drelm::engine::util {
namespace {

template <class Text>
void Resize(Text& text, size_t size) {
  // The wanted size, not the one the call passes in: GCC 12's library passes the capacity it
  // grew to, which may be more.
  const size_t old = text.size();
  text.resize_and_overwrite(size, [size](auto*, size_t) noexcept { return size; });
  // The characters past the old size are written next: a large run of them on huge pages.
  if (size > old) {
    using Unit = typename Text::value_type;
    platform::mailmsg::AdviseLargeBuffer(text.data() + old, (text.capacity() - old) * sizeof(Unit));
  }
}

}  // namespace

void ResizeUninitialised(std::string& text, size_t size) { Resize(text, size); }

void ResizeUninitialised(std::u16string& text, size_t size) { Resize(text, size); }

}  // namespace drelm::engine::util
