// gmime_support.cpp - the one GMime initialisation and the header text decoder.
#include "engine/message/gmime_support.h"

#include <mutex>

namespace drelm::engine::message {

void EnsureGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string DecodeHeaderText(std::string_view raw) {
  EnsureGMime();
  const std::string text(raw);
  GText decoded(g_mime_utils_header_decode_text(nullptr, text.c_str()));
  return decoded ? std::string(decoded.get()) : text;
}

}  // namespace drelm::engine::message
