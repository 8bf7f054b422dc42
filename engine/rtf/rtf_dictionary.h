// rtf_dictionary.h - the 4096-byte sliding dictionary of compressed RTF and its match finders.
//
// Compressor and decompressor keep the same dictionary: it starts with the fixed 207-byte
// prebuffer and every byte of output is written at the write position, which wraps at 4096.
// A reference names a dictionary position and a length of 2 to 17; the decompressor copies byte
// by byte, so a reference may run into the bytes it is producing itself (a run).
//
// The compressor picks, at each input position, the longest match among the dictionary
// positions in search order: from the oldest byte to the newest, which is from 0 up while the
// dictionary has not wrapped and from the write position + 1 round to the write position - 1
// once it has; the earliest of equal matches wins. The write position itself is never a
// candidate: a reference to it is the end marker. Matches are compared against the dictionary
// as the decompressor will see it, so a reference always decodes to the bytes it stands for.
//
// Two finders give the same answer: `ExhaustiveMatchFinder`, which tries every position in
// search order (the reference, kept for tests), and `HashChainMatchFinder`, which keeps the
// positions of each two-byte prefix in a first-in first-out chain (oldest first, as the search
// order wants) and only visits positions that can match at all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace drelm::engine::rtf {

inline constexpr size_t kRtfDictionarySize = 4096;
inline constexpr size_t kRtfMinMatch = 2;
inline constexpr size_t kRtfMaxMatch = 17;

// The prebuffer every compressed-RTF dictionary starts with (207 bytes).
extern const std::string_view kRtfPrebuffer;

// RtfMatch - a dictionary position and a length; a length below 2 means "write a literal".
struct RtfMatch {
  uint16_t offset = 0;
  uint16_t length = 0;
};

// RtfDictionary - the dictionary bytes, the write position and whether it has wrapped.
class RtfDictionary {
 public:
  RtfDictionary() noexcept;

  // Put - write one byte at the write position and advance it.
  void Put(uint8_t byte) noexcept {
    bytes_[write_] = byte;
    write_ = (write_ + 1) & kMask;
    if (write_ == 0) full_ = true;
  }
  [[nodiscard]] uint8_t At(size_t position) const noexcept { return bytes_[position & kMask]; }
  [[nodiscard]] size_t WritePosition() const noexcept { return write_; }
  [[nodiscard]] bool Full() const noexcept { return full_; }

  // MatchLength - how many of the input's bytes (at most limit) the dictionary repeats from
  // position, reading the bytes the match itself has produced where it runs into them.
  // ViewAt - the byte a match from position reads at its n-th step: the match's own output
  // where it has run into the write position, the dictionary otherwise.
  [[nodiscard]] uint8_t ViewAt(size_t position, size_t n, const uint8_t* input) const noexcept {
    const size_t q = (position + n) & kMask;
    const size_t d = (q - write_) & kMask;
    return d < n ? input[d] : bytes_[q];
  }

  [[nodiscard]] size_t MatchLength(size_t position, const uint8_t* input, size_t limit) const noexcept {
    // A match that starts at least limit bytes before the write position never reaches it.
    if (((write_ - position) & kMask) >= limit) {
      size_t n = 0;
      while (n < limit && bytes_[(position + n) & kMask] == input[n]) ++n;
      return n;
    }
    return MatchLengthNearWrite(position, input, limit);
  }

  static constexpr size_t kMask = kRtfDictionarySize - 1;

 private:
  [[nodiscard]] size_t MatchLengthNearWrite(size_t position, const uint8_t* input,
                                            size_t limit) const noexcept;

  std::array<uint8_t, kRtfDictionarySize> bytes_{};
  size_t write_ = 0;
  bool full_ = false;
};

// ExhaustiveMatchFinder - every position in search order; slow, obviously right.
class ExhaustiveMatchFinder {
 public:
  explicit ExhaustiveMatchFinder(const RtfDictionary& dictionary) noexcept : dict_(dictionary) {}
  // Find - the longest match of input[0, limit) (limit at most 17).
  [[nodiscard]] RtfMatch Find(const uint8_t* input, size_t limit) const noexcept;
  // Written - the dictionary has just received a byte (nothing to keep here).
  void Written() noexcept {}

 private:
  const RtfDictionary& dict_;
};

// HashChainMatchFinder - the same answers through per-prefix chains of positions.
class HashChainMatchFinder {
 public:
  // The dictionary must hold the prebuffer and nothing more when the finder is made.
  explicit HashChainMatchFinder(const RtfDictionary& dictionary) noexcept;
  [[nodiscard]] RtfMatch Find(const uint8_t* input, size_t limit) const noexcept;
  // Written - after each RtfDictionary::Put: the chains follow the new byte.
  void Written();

 private:
  static constexpr uint16_t kNone = 0xFFFF;
  [[nodiscard]] uint16_t KeyAt(size_t position) const noexcept {
    return static_cast<uint16_t>(dict_.At(position) << 8 | dict_.At(position + 1));
  }
  void Insert(size_t position) noexcept;
  void RemoveOldest(size_t position);

  const RtfDictionary& dict_;
  std::array<uint16_t, 65536> head_;   // oldest position of each two-byte prefix
  std::array<uint16_t, 65536> tail_;   // newest position of each prefix
  std::array<uint16_t, kRtfDictionarySize> next_;  // the next newer position, same prefix
  std::array<uint16_t, kRtfDictionarySize> key_{};  // the prefix a chained position is under
  std::array<uint8_t, kRtfDictionarySize> chained_{};  // 1 while a position is in a chain
};

}  // namespace drelm::engine::rtf
