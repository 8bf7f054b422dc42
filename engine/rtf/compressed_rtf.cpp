// compressed_rtf.cpp - header checks, the "LZFu" token decoder and the compressor.
#include "engine/rtf/compressed_rtf.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "common/codecs/checksum.h"
#include "engine/rtf/rtf_dictionary.h"

namespace drelm::engine::rtf {
namespace {

constexpr uint32_t kMagicCompressed = 0x75465A4C;    // "LZFu"
constexpr uint32_t kMagicUncompressed = 0x414C454D;  // "MELA"

// The most raw bytes one content byte can stand for: a control byte and eight references of
// two bytes give 8 * 17 bytes for 17 content bytes.
constexpr uint64_t kMaxExpansion = 8;

uint32_t ReadLe32(std::string_view data, size_t at) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at);
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void WriteLe32(std::string& out, size_t at, uint32_t value) noexcept {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

std::optional<std::string> Refuse(CompressedRtfError reason, CompressedRtfError* error) {
  if (error) *error = reason;
  return std::nullopt;
}

// DecodeTokens - run the tokens of content until raw bytes are produced.
std::optional<std::string> DecodeTokens(std::string_view content, size_t raw,
                                        CompressedRtfError* error) {
  const auto* in = reinterpret_cast<const unsigned char*>(content.data());
  const size_t end = content.size();
  RtfDictionary dict;
  std::string out(raw, '\0');
  size_t produced = 0;
  size_t at = 0;
  while (produced < raw) {
    if (at >= end) return Refuse(CompressedRtfError::kTruncated, error);
    const unsigned control = in[at++];
    for (int bit = 0; bit < 8 && produced < raw; ++bit) {
      if ((control >> bit & 1) == 0) {
        if (at >= end) return Refuse(CompressedRtfError::kTruncated, error);
        const uint8_t byte = in[at++];
        dict.Put(byte);
        out[produced++] = static_cast<char>(byte);
        continue;
      }
      if (end - at < 2) return Refuse(CompressedRtfError::kTruncated, error);
      const unsigned token = unsigned{in[at]} << 8 | in[at + 1];
      at += 2;
      size_t offset = token >> 4;
      // A reference to the write position is the end marker: the content stops short.
      if (offset == dict.WritePosition()) return Refuse(CompressedRtfError::kTruncated, error);
      for (size_t n = (token & 0xF) + kRtfMinMatch; n > 0 && produced < raw; --n) {
        const uint8_t byte = dict.At(offset++);
        dict.Put(byte);
        out[produced++] = static_cast<char>(byte);
      }
    }
  }
  return out;
}

// TokenWriter - groups of eight tokens, each behind its control byte.
class TokenWriter {
 public:
  explicit TokenWriter(std::string& out) : out_(out) {}
  void Literal(uint8_t byte) {
    Begin();
    out_.push_back(static_cast<char>(byte));
    ++count_;
  }
  void Reference(size_t offset, size_t length) {
    Begin();
    out_[control_] = static_cast<char>(out_[control_] | 1 << count_);
    const auto token = static_cast<unsigned>(offset << 4 | (length - kRtfMinMatch));
    out_.push_back(static_cast<char>(token >> 8));
    out_.push_back(static_cast<char>(token & 0xFF));
    ++count_;
  }

 private:
  void Begin() {
    if (count_ < 8) return;
    control_ = out_.size();
    out_.push_back('\0');
    count_ = 0;
  }
  std::string& out_;
  size_t control_ = 0;
  int count_ = 8;  // no group open yet
};

// Compress - the token stream for text with one match finder.
template <class Finder>
void CompressWith(std::string_view text, std::string& out) {
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  RtfDictionary dict;
  // The hash chains are a few hundred kilobytes: on the heap, not a worker thread's stack.
  auto finder = std::make_unique<Finder>(dict);
  TokenWriter writer(out);
  size_t at = 0;
  while (at < size) {
    const size_t limit = std::min(kRtfMaxMatch, size - at);
    const RtfMatch match = finder->Find(in + at, limit);
    size_t taken = 1;
    if (match.length >= kRtfMinMatch) {
      writer.Reference(match.offset, match.length);
      taken = match.length;
    } else {
      writer.Literal(in[at]);
    }
    for (size_t i = 0; i < taken; ++i) {
      dict.Put(in[at + i]);
      finder->Written();
    }
    at += taken;
  }
  // The end marker: a reference to the write position (length field 0).
  writer.Reference(dict.WritePosition(), kRtfMinMatch);
}

}  // namespace

bool IsCompressedRtf(std::string_view data) noexcept {
  if (data.size() < kCompressedRtfHeaderSize) return false;
  const uint32_t magic = ReadLe32(data, 8);
  return magic == kMagicCompressed || magic == kMagicUncompressed;
}

// CompressedRtfCrc - the shared CRC-32 runs pre- and post-inverted; starting it from all ones
// and inverting its result gives the plain table run from 0 that this format uses.
uint32_t CompressedRtfCrc(std::string_view data) noexcept {
  return common::UpdateCrc32(0xFFFFFFFFu, data.data(), data.size()) ^ 0xFFFFFFFFu;
}

std::optional<std::string> DecompressRtf(std::string_view data, CompressedRtfError* error) {
  if (error) *error = CompressedRtfError::kNone;
  if (data.size() < kCompressedRtfHeaderSize)
    return Refuse(CompressedRtfError::kShortHeader, error);
  if (uint64_t{ReadLe32(data, 0)} + 4 != data.size())
    return Refuse(CompressedRtfError::kSizeMismatch, error);
  const size_t raw = ReadLe32(data, 4);
  const uint32_t magic = ReadLe32(data, 8);
  const std::string_view content = data.substr(kCompressedRtfHeaderSize);
  if (magic == kMagicUncompressed) {
    if (raw > content.size()) return Refuse(CompressedRtfError::kRawSizeTooLarge, error);
    return std::string(content.substr(0, raw));
  }
  if (magic != kMagicCompressed) return Refuse(CompressedRtfError::kUnknownMagic, error);
  if (CompressedRtfCrc(content) != ReadLe32(data, 12))
    return Refuse(CompressedRtfError::kCrcMismatch, error);
  if (raw > content.size() * kMaxExpansion)
    return Refuse(CompressedRtfError::kRawSizeTooLarge, error);
  return DecodeTokens(content, raw, error);
}

std::optional<std::string> CompressRtf(std::string_view text, RtfMatchFinder finder) {
  // Worst case: a control byte per eight literals, the end marker and its control byte.
  const uint64_t worst = kCompressedRtfHeaderSize + text.size() + text.size() / 8 + 3;
  if (worst - 4 > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  std::string out(kCompressedRtfHeaderSize, '\0');
  out.reserve(static_cast<size_t>(worst));
  if (finder == RtfMatchFinder::kExhaustive) {
    CompressWith<ExhaustiveMatchFinder>(text, out);
  } else {
    CompressWith<HashChainMatchFinder>(text, out);
  }
  WriteLe32(out, 0, static_cast<uint32_t>(out.size() - 4));
  WriteLe32(out, 4, static_cast<uint32_t>(text.size()));
  WriteLe32(out, 8, kMagicCompressed);
  WriteLe32(out, 12,
            CompressedRtfCrc(std::string_view(out).substr(kCompressedRtfHeaderSize)));
  return out;
}

}  // namespace drelm::engine::rtf
