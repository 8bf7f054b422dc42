// Decodes arbitrary bytes as a TNEF stream in every read mode, then walks, edits and writes
// back what was decoded: no input may read or write outside its buffers.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/tnef/tnef.h"

using namespace drelm::engine::tnef;

namespace {

void TouchList(const TnefPropertyList& list) {
  for (const TnefProperty& p : list.properties) {
    for (const TnefValue& v : p.values) {
      (void)TnefNarrowText(v);
      (void)TnefWideText(v);
    }
  }
  (void)TnefTextProperty(list, 0x0037001Fu, 0x0037001Eu);
  (void)TnefFirstValue(list, 0x10090102u);
}

// WithChecksums - the bytes with the signature put in front when missing and each whole
// attribute's checksum set, so mutations reach the decoders behind the checksum test.
std::vector<uint8_t> WithChecksums(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out(data, data + size);
  // The size test comes first, so a shorter input never has its missing bytes compared.
  if (size < 4 || out[0] != 0x78 || out[1] != 0x9F || out[2] != 0x3E || out[3] != 0x22)
    out.insert(out.begin(), {0x78, 0x9F, 0x3E, 0x22});
  // Attributes start after the 4-byte signature and the 2-byte key.
  size_t at = 6;
  // Nine bytes are an attribute's level (1), id (4) and length (4); the data follows, then a
  // 2-byte checksum.
  while (at + 9 <= out.size()) {
    // The top byte is widened to unsigned before its shift, since a value of 0x80 or more would
    // not fit a signed int.
    const uint32_t length = out[at + 5] | out[at + 6] << 8 | out[at + 7] << 16 | uint32_t{out[at + 8]} << 24;
    const size_t start = at + 9;
    // Comparing by subtraction keeps a huge length from wrapping. With 5 bytes left after the
    // header, length 3 leaves room for the checksum, while length 4 leaves 1 byte and ends the
    // walk with the rest unchanged.
    if (length > out.size() - start || out.size() - start - length < 2) break;
    // The checksum is the byte sum modulo 65536, stored low byte first: data FF FF sums to 0x01FE
    // and is stored as FE 01.
    uint16_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum = static_cast<uint16_t>(sum + out[start + i]);
    out[start + length] = static_cast<uint8_t>(sum);
    out[start + length + 1] = static_cast<uint8_t>(sum >> 8);
    at = start + length + 2;
  }
  return out;
}

// Decodes the input eight times, four read modes by two strictness levels, each into a fresh
// stream. The read's result is ignored, so a stream left by a failed decode is walked and written
// too.
void Exercise(const uint8_t* data, size_t size) {
  for (int mode = 0; mode <= 3; ++mode) {
    for (int strictness : {1, 2}) {
      TnefStream stream;
      TnefInitMessage(stream);
      stream.readMode = mode;
      stream.strictness = strictness;
      // A constant id keeps runs of the same input repeatable.
      stream.hooks.newUuid = [] { return std::array<uint8_t, 16>{}; };
      (void)TnefReadStream(data, size, stream);
      if (mode == 0 || mode == 3) {
        (void)TnefNarrowText(stream.body);
        (void)TnefNarrowText(stream.subject);
        TouchList(stream.messageProperties);
        for (const TnefPropertyList& r : stream.recipients) TouchList(r);
        for (const TnefAttachment& a : stream.attachments) TouchList(a.properties);
      }
      if (mode >= 1) {
        std::vector<uint8_t> out;
        (void)TnefWrite(out, stream, "x", 1);
      }
      if (mode == 2) {
        // Tags are copied out first, so the edits below don't run while stream.index is being
        // iterated.
        std::vector<uint32_t> tags;
        for (const TnefIndexEntry& e : stream.index) {
          (void)TnefPropertyValue(stream, e);
          tags.push_back(e.tag);
        }
        // Both setters run on each tag whatever its type, so mismatched types are tried as well.
        for (uint32_t tag : tags) {
          static const uint8_t kValue[] = {'a', 'b', 'c', 0};
          (void)TnefSetPropertyData(stream, tag, kValue, sizeof kValue);
          (void)TnefSetPropertyLong(stream, tag, 7);
        }
        (void)TnefRemoveAttachments(stream, u"qe4", 1);
        std::vector<uint8_t> out;
        if (TnefWrite(out, stream, nullptr, 0) == 0) {
          TnefStream again;
          TnefInitMessage(again);
          (void)TnefReadStream(out.data(), out.size(), again);
        }
      }
      TnefFreeMessage(stream);
    }
  }
  (void)TnefCheckCounts(data, size, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
  (void)TnefFindLineStartHazard(std::span<const uint8_t>(data, size), true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Exercise(data, size);
  // The raw bytes go first to exercise signature and checksum failures; the repaired copy then
  // gets past them.
  const std::vector<uint8_t> fixed = WithChecksums(data, size);
  Exercise(fixed.data(), fixed.size());
  return 0;
}
