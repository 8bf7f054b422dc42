// uninitialised_resize.h - growing a string that the caller writes right after, without the
// fill that resize does first.
//
// A message read from a descriptor, a converter's UTF-16 output or a widened text is written
// over in full as soon as its buffer exists; std::string::resize would write every character
// once more beforehand (for a 25 MB message a pass of its own over 25 or 50 MB). The
// characters past the old size are unspecified until the caller writes them, and the caller
// must write (or cut off with resize) every one of them before anything reads it. A large
// growth asks for huge pages over the new room (platform/mailmsg/large_buffer.h).
#pragma once

#include <cstddef>
#include <string>

namespace drelm::engine::util {

// ResizeUninitialised - text with size characters; those past its old size are not filled.
void ResizeUninitialised(std::string& text, size_t size);
void ResizeUninitialised(std::u16string& text, size_t size);

}  // namespace drelm::engine::util
