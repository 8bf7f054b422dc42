// Decompresses arbitrary bytes as a compressed RTF value; whatever decompresses must compress
// and decompress back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/rtf/compressed_rtf.h"

using namespace drelm::engine::rtf;

namespace {

void PutLe32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

void Decompress(std::string_view in) {
  (void)IsCompressedRtf(in);
  CompressedRtfError error = CompressedRtfError::kNone;
  auto text = DecompressRtf(in, &error);
  if (text && text->size() < (1u << 16)) {
    auto packed = CompressRtf(*text);
    if (!packed) std::abort();
    auto back = DecompressRtf(*packed);
    if (!back || *back != *text) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Decompress(in);
  // The same content behind a header whose size, magic and CRC fit, so the tokens are decoded.
  if (size >= 4) {
    std::string fixed(kCompressedRtfHeaderSize, '\0');
    fixed.append(in.substr(4));
    PutLe32(fixed, 0, static_cast<uint32_t>(fixed.size() - 4));
    PutLe32(fixed, 4, static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16 | (data[3] & 0x0F) << 24));
    PutLe32(fixed, 8, 0x75465A4C);
    PutLe32(fixed, 12, CompressedRtfCrc(std::string_view(fixed).substr(kCompressedRtfHeaderSize)));
    Decompress(fixed);
  }
  // The raw bytes as text to compress: it must come back, and on short texts (the exhaustive
  // search is slow) both finders must agree.
  if (size < 4096) {
    auto fast = CompressRtf(in, RtfMatchFinder::kHashChain);
    if (!fast) std::abort();
    if (size < 512) {
      auto slow = CompressRtf(in, RtfMatchFinder::kExhaustive);
      if (!slow || *fast != *slow) std::abort();
    }
    auto back = DecompressRtf(*fast);
    if (!back || *back != in) std::abort();
  }
  return 0;
}
