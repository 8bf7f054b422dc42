// uninitialised_resize.cpp - built as C++23 (see CMakeLists.txt), whose resize_and_overwrite
// grows a string without filling it; the rest of the engine stays at C++20.
#include "engine/util/uninitialised_resize.h"

namespace drelm::engine::util {
namespace {

template <class Text>
void Resize(Text& text, size_t size) {
  // The wanted size, not the one the call passes in: GCC 12's library passes the capacity it
  // grew to, which may be more.
  text.resize_and_overwrite(size, [size](auto*, size_t) noexcept { return size; });
}

}  // namespace

void ResizeUninitialised(std::string& text, size_t size) { Resize(text, size); }

void ResizeUninitialised(std::u16string& text, size_t size) { Resize(text, size); }

}  // namespace drelm::engine::util
