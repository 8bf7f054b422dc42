// rtf_dictionary.cpp - the compressed-RTF dictionary and its two match finders.
#include "engine/rtf/rtf_dictionary.h"

#include <cstring>
#include <stdexcept>

namespace drelm::engine::rtf {

const std::string_view kRtfPrebuffer =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern "
    "\\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0"
    "\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";

static_assert(kRtfDictionarySize > 207);

// RtfDictionary - the prebuffer in place, writing at 207.
RtfDictionary::RtfDictionary() noexcept {
  std::memcpy(bytes_.data(), kRtfPrebuffer.data(), kRtfPrebuffer.size());
  write_ = kRtfPrebuffer.size();
}

// MatchLengthNearWrite - a byte at distance d < n past the write position is the match's own
// output, input[d]; every other position still holds what the decompressor has there now.
size_t RtfDictionary::MatchLengthNearWrite(size_t position, const uint8_t* input, size_t limit) const noexcept {
  size_t n = 0;
  while (n < limit && ViewAt(position, n, input) == input[n]) ++n;
  return n;
}

// ExhaustiveMatchFinder::Find - try every position from the oldest to the newest.
RtfMatch ExhaustiveMatchFinder::Find(const uint8_t* input, size_t limit) const noexcept {
  const size_t write = dict_.WritePosition();
  size_t position = dict_.Full() ? (write + 1) & RtfDictionary::kMask : 0;
  RtfMatch best;
  for (; position != write; position = (position + 1) & RtfDictionary::kMask) {
    const size_t length = dict_.MatchLength(position, input, limit);
    if (length > best.length) {
      best = {static_cast<uint16_t>(position), static_cast<uint16_t>(length)};
      if (length == limit) break;  // nothing later can be strictly longer
    }
  }
  return best;
}

// HashChainMatchFinder - chain every prebuffer position whose two bytes are both written.
HashChainMatchFinder::HashChainMatchFinder(const RtfDictionary& dictionary) noexcept
    : dict_(dictionary) {
  head_.fill(kNone);
  tail_.fill(kNone);
  next_.fill(kNone);
  const size_t write = dict_.WritePosition();
  for (size_t position = 0; position + 1 < write; ++position) Insert(position);
}

// Insert - add position as the newest of its prefix's chain.
void HashChainMatchFinder::Insert(size_t position) noexcept {
  const uint16_t key = KeyAt(position);
  const auto p = static_cast<uint16_t>(position);
  key_[position] = key;
  chained_[position] = 1;
  next_[position] = kNone;
  if (tail_[key] == kNone) {
    head_[key] = p;
  } else {
    next_[tail_[key]] = p;
  }
  tail_[key] = p;
}

// RemoveOldest - take position off its chain. Positions are overwritten oldest first, so the
// one being overwritten is always the oldest of its chain; anything else is a broken chain.
void HashChainMatchFinder::RemoveOldest(size_t position) {
  const uint16_t key = key_[position];
  if (head_[key] != position) throw std::logic_error("compressed RTF: hash chain out of order");
  head_[key] = next_[position];
  if (head_[key] == kNone) tail_[key] = kNone;
  chained_[position] = 0;
}

// Written - the byte at the old write position changed: that position leaves its chain (its
// prefix is gone) and the position before it, whose second byte this is, joins one.
void HashChainMatchFinder::Written() {
  const size_t written = (dict_.WritePosition() - 1) & RtfDictionary::kMask;
  if (chained_[written]) RemoveOldest(written);
  Insert((written - 1) & RtfDictionary::kMask);
}

// HashChainMatchFinder::Find - the chain of the input's first two bytes, oldest first, skipping
// the write position; then the newest position (write - 1), which is never chained because its
// second byte is the match's own first byte.
RtfMatch HashChainMatchFinder::Find(const uint8_t* input, size_t limit) const noexcept {
  RtfMatch best;
  if (limit < kRtfMinMatch) return best;
  const size_t write = dict_.WritePosition();
  const uint16_t key = static_cast<uint16_t>(input[0] << 8 | input[1]);
  for (uint16_t p = head_[key]; p != kNone; p = next_[p]) {
    if (p == write) continue;
    // Only a strictly longer match counts, so a position that differs at the best length's
    // byte is passed over without comparing the rest.
    if (best.length > 0 && dict_.ViewAt(p, best.length, input) != input[best.length]) continue;
    const size_t length = dict_.MatchLength(p, input, limit);
    if (length > best.length) {
      best = {p, static_cast<uint16_t>(length)};
      if (length == limit) return best;
    }
  }
  const size_t newest = (write - 1) & RtfDictionary::kMask;
  const size_t length = dict_.MatchLength(newest, input, limit);
  if (length > best.length) best = {static_cast<uint16_t>(newest), static_cast<uint16_t>(length)};
  return best;
}

}  // namespace drelm::engine::rtf
