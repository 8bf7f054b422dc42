// export_buffer.h - how the exports of this folder hand text back in a caller's UTF-16 buffer.
//
// A path, an address or an HTML body that is cut short is a wrong value, not a shorter right
// one: a cut path names another file, a cut address another mailbox. So a text goes back whole
// or not at all; a buffer that is too small receives an empty string and the caller is told.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/disclaimer/disclaimer_text.h"

namespace drelm::engine::archive {

// CopyWhole - text and its terminator into out (size in characters, terminator counted); false,
// with an empty string in out when it has room for one, when out is null, size is 0 or the
// text does not fit whole.
inline bool CopyWhole(char16_t* out, uint32_t size, std::u16string_view text) noexcept {
  if (out == nullptr || size == 0) return false;
  if (text.size() >= size) {
    out[0] = 0;
    return false;
  }
  return common::CopyToBuffer(out, size, text, false);
}

// ClearBuffer - an empty string in out when it has room for one.
inline void ClearBuffer(char16_t* out, uint32_t size) noexcept {
  if (out != nullptr && size > 0) out[0] = 0;
}

}  // namespace drelm::engine::archive
