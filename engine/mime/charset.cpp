// charset.cpp - ICU converters opened per call (they are not thread-safe to share); the names
// they go by kept per thread.
#include "engine/mime/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/util/uninitialised_resize.h"

namespace drelm::engine::mime {

// IsAscii - an OR over blocks of a fixed count (which the compiler does many bytes at a time),
// stopping at the first block with an 8-bit byte.
bool IsAscii(std::string_view bytes) noexcept {
  constexpr size_t kBlock = 64;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  size_t i = 0;
  for (; i + kBlock <= size; i += kBlock) {
    unsigned char all = 0;
    for (size_t k = 0; k < kBlock; ++k) all |= data[i + k];
    if (all & 0x80) return false;
  }
  unsigned char all = 0;
  for (; i < size; ++i) all |= data[i];
  return (all & 0x80) == 0;
}

namespace {

struct ConverterClose {
  void operator()(UConverter* c) const noexcept { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

// OpenStrict - a converter for charset whose callbacks stop at the first bad byte or character.
Converter OpenStrict(std::string_view charset) {
  const std::string name(charset);
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
  return U_FAILURE(status) ? nullptr : std::move(converter);
}

// ConverterName - the name of the converter ICU opens for charset, nullopt when it opens none.
// Each thread keeps the names of the labels it met last: opening a converter takes ICU's alias
// lookup and an allocation, and every message asks about the same few labels many times.
std::optional<std::string> ConverterName(std::string_view charset) {
  constexpr size_t kKept = 32;
  thread_local std::vector<std::pair<std::string, std::optional<std::string>>> kept;
  for (const auto& [label, name] : kept) {
    if (label == charset) return name;
  }
  std::optional<std::string> name;
  if (const Converter converter = OpenStrict(charset)) {
    UErrorCode status = U_ZERO_ERROR;
    const char* opened = ucnv_getName(converter.get(), &status);
    name = U_SUCCESS(status) && opened != nullptr ? opened : "";
  }
  if (kept.size() == kKept) kept.erase(kept.begin());
  kept.emplace_back(std::string(charset), name);
  return name;
}

}  // namespace

bool IsKnownCharset(std::string_view charset) {
  return !charset.empty() && ConverterName(charset).has_value();
}

// The buffers start at the size nearly every text needs (one UTF-16 unit per byte, one byte
// per UTF-16 unit) and are grown to ICU's count only when that is short: a worst-case buffer of
// a large part would be written through and cost several times the part's size. ICU writes
// them from the start, so they are not filled beforehand.
std::optional<std::u16string> DecodeCharset(std::string_view bytes, std::string_view charset,
                                            size_t room) {
  Converter converter = OpenStrict(charset);
  if (!converter) return std::nullopt;
  std::u16string out;
  out.reserve(bytes.size() + 16 + room);
  util::ResizeUninitialised(out, bytes.size() + 16);
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(out.data()),
                                    static_cast<int32_t>(out.size()), bytes.data(),
                                    static_cast<int32_t>(bytes.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.reserve(static_cast<size_t>(n) + 1 + room);
      util::ResizeUninitialised(out, static_cast<size_t>(n) + 1);
      ucnv_reset(converter.get());
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<size_t>(n));
    return out;
  }
}

std::optional<std::string> EncodeCharset(std::u16string_view text, std::string_view charset) {
  Converter converter = OpenStrict(charset);
  if (!converter) return std::nullopt;
  std::string out(text.size() + text.size() / 8 + 16, '\0');
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()),
                                      reinterpret_cast<const UChar*>(text.data()),
                                      static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n) + 1, '\0');
      ucnv_reset(converter.get());
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<size_t>(n));
    return out;
  }
}

bool SameCharset(std::string_view a, std::string_view b) {
  const std::optional<std::string> x = ConverterName(a), y = ConverterName(b);
  if (x && y) return *x == *y;
  const std::string nx(a), ny(b);
  return ucnv_compareNames(nx.c_str(), ny.c_str()) == 0;
}

}  // namespace drelm::engine::mime
