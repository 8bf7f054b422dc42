// gmime_support.h - GMime set up once per process, and owners for its objects.
//
// GMime keeps process-wide tables (charsets, parser defaults) that g_mime_init fills; calling
// it from two threads at once, or using GMime before it, is undefined. EnsureGMime runs it
// exactly once, whichever thread comes first, and every user of GMime in the engine calls it
// before touching GMime. GMime is never shut down: other threads may still hold its objects
// when the engine stops, and the process ends soon after.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gmime/gmime.h>

namespace drelm::engine::message {

// EnsureGMime - initialises GMime on first use; safe from any thread.
void EnsureGMime();

// GObjectUnref - the deleter of GObject owners.
struct GObjectUnref {
  void operator()(void* object) const noexcept {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// GFreeDeleter - the deleter of texts GLib allocated.
struct GFreeDeleter {
  void operator()(char* text) const noexcept { g_free(text); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

// StreamOver - a GMime memory stream that reads bytes where they lie, without a copy: the
// caller keeps them unchanged and in place while the stream or any substream of it lives.
// StreamHolding - the same over bytes the stream keeps (moved in, not copied). Both streams
// are for reading only: a write would make GLib grow a buffer it did not allocate.
[[nodiscard]] GMimeStream* StreamOver(std::string_view bytes);
[[nodiscard]] GMimeStream* StreamHolding(std::string bytes);
// StreamHoldingStorage - the same over the first size bytes of text's storage, which the stream
// keeps (a text whose storage was overwritten with its own bytes, see WritePartText).
[[nodiscard]] GMimeStream* StreamHoldingStorage(std::u16string text, size_t size);

// StreamAppending - a GMime stream that appends what is written to it to *target (which outlives
// the stream); it cannot be read or sought. With spill (which outlives the stream too), every
// write is followed by spill(*target), which may hand *target's bytes on and empty it; a false
// spill fails the write.
[[nodiscard]] GMimeStream* StreamAppending(std::string* target,
                                           const std::function<bool(std::string&)>* spill = nullptr);

// DecodeHeaderText - a human-facing header value with its encoded words (RFC 2047) decoded
// and 8-bit text outside them read by GMime's fallback charsets; the result is UTF-8.
[[nodiscard]] std::string DecodeHeaderText(std::string_view raw);

}  // namespace drelm::engine::message
