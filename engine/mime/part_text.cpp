// part_text.cpp - decoding and re-encoding part texts.
#include "engine/mime/part_text.h"

#include <algorithm>

#include "engine/mime/charset.h"
#include "platform/text/utf.h"

namespace drelm::engine::mime {
namespace {

constexpr size_t kLongestLine = 998;  // RFC 5322 line limit, line break excluded

// DecodedBytes - the part's content with the transfer encoding undone.
std::optional<std::string> DecodedBytes(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return std::string();
  GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
  if (g_mime_data_wrapper_write_to_stream(content, out.get()) < 0) return std::nullopt;
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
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
  }
  std::optional<std::u16string> text = DecodeCharset(*bytes, charset);
  if (!text) return std::nullopt;
  return PartText{std::move(*text), charset};
}

std::optional<std::string> WritePartText(MimeMessage& message, GMimePart* part,
                                         std::u16string_view text, std::string_view charset) {
  if (message.Damaged()) return std::nullopt;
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
