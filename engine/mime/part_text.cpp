// part_text.cpp - decoding and re-encoding part texts.
#include "engine/mime/part_text.h"

#include <algorithm>
#include <cstdint>

#include "engine/mime/charset.h"
#include "platform/text/utf.h"

namespace drelm::engine::mime {
namespace {

constexpr size_t kLongestLine = 998;  // RFC 5322 line limit, line break excluded

// StreamBytes - what the GMime operation write puts into a new memory stream.
template <class Write>
std::optional<std::string> StreamBytes(Write write) {
  GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
  if (write(out.get()) < 0) return std::nullopt;
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Base64Value - the 6 bits of an alphabet character, -1 for any other.
int Base64Value(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// DecodeBase64Body - every byte of a base64 body, or nothing when it is not base64 through and
// through. Groups of four are decoded one by one, so a body whose lines were encoded one at a
// time ("=" inside it) is read whole, and a short last group of two or three characters gives
// its one or two bytes; white space and line ends are skipped. Any other character, "=" where
// no encoder puts one, data after "=" within a group, or a last group of one character makes
// the body one that cannot be read faithfully. (GMime's decoder stops at the first "=" and
// drops a short last group.)
std::optional<std::string> DecodeBase64Body(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t bits = 0;
  int count = 0;  // characters of the group so far, pads included
  int pads = 0;
  const auto flush = [&] {
    const int bytes = (count - pads) * 6 / 8;
    bits <<= 6 * (4 - count);
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>(bits >> (16 - 8 * k)));
    bits = 0;
    count = pads = 0;
  };
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      if (count < 2) return std::nullopt;
      ++pads;
      bits <<= 6;
    } else {
      const int value = Base64Value(c);
      if (value < 0 || pads > 0) return std::nullopt;
      bits = (bits << 6) | static_cast<uint32_t>(value);
    }
    if (++count == 4) flush();
  }
  if (count == 1) return std::nullopt;
  if (count > 0) flush();
  return out;
}

// DecodedBytes - the part's content with the transfer encoding undone; nothing when it cannot
// be undone faithfully.
std::optional<std::string> DecodedBytes(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return std::string();
  if (g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64) {
    GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
    g_mime_stream_reset(raw);
    const std::optional<std::string> encoded =
        StreamBytes([&](GMimeStream* out) { return g_mime_stream_write_to_stream(raw, out); });
    g_mime_stream_reset(raw);
    return encoded ? DecodeBase64Body(*encoded) : std::nullopt;
  }
  return StreamBytes(
      [&](GMimeStream* out) { return g_mime_data_wrapper_write_to_stream(content, out); });
}

bool HasLongLine(std::string_view bytes) {
  size_t start = 0;
  while (start <= bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    if (end - start > kLongestLine + 1) return true;
    start = end + 1;
  }
  return false;
}

// WithLineBreaks - text with every line break (CR LF, CR or LF) as lineBreak.
std::u16string WithLineBreaks(std::u16string_view text, std::u16string_view lineBreak) {
  std::u16string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' || text[i] == u'\n') {
      if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      out += lineBreak;
    } else {
      out += text[i];
    }
  }
  return out;
}

// NewContent - a data wrapper holding bytes as they are (no transfer encoding yet).
GObjectPtr<GMimeDataWrapper> NewContent(std::string_view bytes) {
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(
      bytes.data(), bytes.size()));
  return GObjectPtr<GMimeDataWrapper>(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
}

// EncodingFor - the transfer encoding to write bytes with, keeping current where it can carry
// them.
GMimeContentEncoding EncodingFor(GMimeContentEncoding current, std::string_view bytes) {
  switch (current) {
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
    case GMIME_CONTENT_ENCODING_UUENCODE:
    case GMIME_CONTENT_ENCODING_BINARY:
      return current;
    case GMIME_CONTENT_ENCODING_8BIT:
      return HasLongLine(bytes) ? GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE : current;
    default:
      return IsAscii(bytes) && !HasLongLine(bytes) ? current
                                                   : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
  }
}

bool IsUsAscii(std::string_view charset) {
  return charset.empty() || SameCharset(charset, "us-ascii");
}

}  // namespace

std::optional<PartText> ReadPartText(GMimePart* part) {
  const std::optional<std::string> bytes = DecodedBytes(part);
  if (!bytes) return std::nullopt;
  std::string charset = ContentTypeParameter(GMIME_OBJECT(part), "charset");
  if (IsUsAscii(charset)) {
    if (IsAscii(*bytes)) return PartText{platform::text::Utf8ToUtf16(*bytes), charset};
    charset = platform::text::IsValidUtf8(*bytes) ? "utf-8" : "windows-1252";
  } else if (IsAscii(*bytes) && !IsKnownCharset(charset)) {
    // A label nobody knows ("us-askey") over 7-bit bytes: they are US-ASCII, and that is the
    // label they are written back with. 8-bit bytes under such a label cannot be read.
    return PartText{platform::text::Utf8ToUtf16(*bytes), "us-ascii"};
  }
  std::optional<std::u16string> text = DecodeCharset(*bytes, charset);
  if (!text) return std::nullopt;
  return PartText{std::move(*text), charset};
}

std::optional<std::string> WritePartText(MimeMessage& message, GMimePart* part,
                                         std::u16string_view text, std::string_view charset) {
  if (message.Damaged() || IsLeftAlone(GMIME_OBJECT(part))) return std::nullopt;
  // The part's old text decides its line breaks; text without any takes the message's.
  std::u16string lineBreak = platform::text::Utf8ToUtf16(message.LineBreak());
  if (const std::optional<std::string> old = DecodedBytes(part)) {
    const size_t lf = old->find('\n');
    if (lf != std::string::npos) lineBreak = (lf > 0 && (*old)[lf - 1] == '\r') ? u"\r\n" : u"\n";
  }
  const std::u16string normalised = WithLineBreaks(text, lineBreak);

  std::string written(charset.empty() ? "us-ascii" : charset);
  std::optional<std::string> bytes = EncodeCharset(normalised, written);
  if (!bytes) {
    written = "utf-8";
    bytes = platform::text::Utf16ToUtf8(normalised);
  }
  GObjectPtr<GMimeDataWrapper> content = NewContent(*bytes);
  if (!content) return std::nullopt;
  const GMimeContentEncoding encoding =
      EncodingFor(g_mime_part_get_content_encoding(part), *bytes);

  // Everything is ready: swap it in.
  g_mime_part_set_content(part, content.get());
  if (encoding != g_mime_part_get_content_encoding(part))
    g_mime_part_set_content_encoding(part, encoding);
  const std::string declared = ContentTypeParameter(GMIME_OBJECT(part), "charset");
  if (declared.empty() ? !IsAscii(*bytes) || !IsUsAscii(written) : declared != written)
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", written.c_str());
  message.MarkChanged();
  return written;
}

void SetPartText(GMimePart* part, std::u16string_view text, std::string_view lineBreak) {
  const std::string bytes =
      platform::text::Utf16ToUtf8(WithLineBreaks(text, platform::text::Utf8ToUtf16(lineBreak)));
  GObjectPtr<GMimeDataWrapper> content = NewContent(bytes);
  g_mime_part_set_content(part, content.get());
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", "utf-8");
  g_mime_part_set_content_encoding(part, EncodingFor(GMIME_CONTENT_ENCODING_7BIT, bytes));
}

}  // namespace drelm::engine::mime
