// part_text.cpp - decoding and re-encoding part texts.
#include "engine/mime/part_text.h"

#include <sys/mman.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/mime/charset.h"
#include "engine/util/uninitialised_resize.h"
#include "platform/text/utf.h"

namespace drelm::engine::mime {
namespace {

constexpr size_t kLongestLine = 998;  // RFC 5322 line limit, line break excluded
template <class Char>
constexpr Char kLf = Char('\n');

// StreamedBytes - what a GMime operation wrote into a memory stream, read in place.
class StreamedBytes {
 public:
  // Write - the bytes the GMime operation write puts into a new memory stream.
  template <class Operation>
  static std::optional<StreamedBytes> Write(Operation write) {
    StreamedBytes result;
    result.stream_.reset(g_mime_stream_mem_new());
    if (write(result.stream_.get()) < 0) return std::nullopt;
    return result;
  }
  [[nodiscard]] std::string_view View() const {
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream_.get()));
    return {reinterpret_cast<const char*>(bytes->data), bytes->len};
  }

 private:
  GObjectPtr<GMimeStream> stream_;
};

// DecodedContent - a part's content with its transfer encoding undone: the bytes where they lie
// (no transfer encoding to undo), those GMime's decoder wrote, or those of the base64 decoder
// below.
struct DecodedContent {
  std::optional<StreamedBytes> streamed;
  std::string decoded;
  std::optional<std::string_view> inPlace;
  GObjectPtr<GMimeStream> window;  // the stream inPlace lies in
  [[nodiscard]] std::string_view View() const {
    if (inPlace) return *inPlace;
    return streamed ? streamed->View() : std::string_view(decoded);
  }
};

// IsIdentity - a transfer encoding whose bytes are the content itself.
bool IsIdentity(GMimeContentEncoding encoding) noexcept {
  return encoding == GMIME_CONTENT_ENCODING_DEFAULT || encoding == GMIME_CONTENT_ENCODING_7BIT ||
         encoding == GMIME_CONTENT_ENCODING_8BIT || encoding == GMIME_CONTENT_ENCODING_BINARY;
}

// BytesInPlace - the bytes of a memory stream (or a window of one) where they lie.
std::optional<std::string_view> BytesInPlace(GMimeStream* stream) {
  if (!stream || !GMIME_IS_STREAM_MEM(stream)) return std::nullopt;
  const GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  if (!array) return std::nullopt;
  const gint64 size = array->len;
  const gint64 start = std::clamp<gint64>(stream->bound_start, 0, size);
  const gint64 end = stream->bound_end < 0 ? size : std::clamp<gint64>(stream->bound_end, start, size);
  return std::string_view(reinterpret_cast<const char*>(array->data) + start,
                          static_cast<size_t>(end - start));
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
std::optional<DecodedContent> DecodedBytes(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return DecodedContent{};
  // Nothing to undo: the bytes are read where they lie, in the message or the new content.
  if (IsIdentity(g_mime_data_wrapper_get_encoding(content))) {
    GMimeStream* stream = g_mime_data_wrapper_get_stream(content);
    if (std::optional<std::string_view> bytes = BytesInPlace(stream))
      return DecodedContent{std::nullopt, {}, bytes, GObjectPtr<GMimeStream>(GMIME_STREAM(g_object_ref(stream)))};
  }
  if (g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64) {
    GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
    g_mime_stream_reset(raw);
    std::optional<StreamedBytes> encoded = StreamedBytes::Write(
        [&](GMimeStream* out) { return g_mime_stream_write_to_stream(raw, out); });
    g_mime_stream_reset(raw);
    if (!encoded) return std::nullopt;
    std::optional<std::string> decoded = DecodeBase64Body(encoded->View());
    if (!decoded) return std::nullopt;
    return DecodedContent{std::nullopt, std::move(*decoded), std::nullopt, {}};
  }
  std::optional<StreamedBytes> streamed = StreamedBytes::Write(
      [&](GMimeStream* out) { return g_mime_data_wrapper_write_to_stream(content, out); });
  if (!streamed) return std::nullopt;
  return DecodedContent{std::move(streamed), {}, std::nullopt, {}};
}

// HasLongLine - whether a line of bytes (its CR counted, its LF not) is longer than
// kLongestLine + 1. From each line start the search looks for the last LF among the bytes a line
// may take: the lines before it are short, and a line start without one begins a long line (one
// search for many short lines, not one for each).
bool HasLongLine(std::string_view bytes) {
  constexpr size_t kReach = kLongestLine + 2;
  for (size_t start = 0; bytes.size() - start >= kReach;) {
    const void* lf = memrchr(bytes.data() + start, '\n', kReach);
    if (lf == nullptr) return true;
    start = static_cast<size_t>(static_cast<const char*>(lf) - bytes.data()) + 1;
  }
  return false;
}

// HasOnlyLineBreak - true when every line break in text (CR LF, CR or LF) is lineBreak already.
// The loops carry no branch, so the compiler checks many characters at a time.
template <class Char>
bool HasOnlyLineBreak(std::basic_string_view<Char> text, std::basic_string_view<Char> lineBreak) noexcept {
  const std::basic_string_view<Char> lf(&kLf<Char>, 1);
  if (lineBreak == lf) {
    bool cr = false;
    for (const Char c : text) cr |= c == Char('\r');
    return !cr;
  }
  if (lineBreak.size() != 2 || lineBreak[0] != Char('\r') || lineBreak[1] != Char('\n')) return false;
  if (text.empty()) return true;
  if (text.front() == Char('\n') || text.back() == Char('\r')) return false;
  // Every CR has an LF after it and every LF a CR before it: the CRs of a block and the LFs of
  // the block one unit on stand at the same places.
  size_t i = 0;
#if defined(__SSE2__)
  constexpr size_t kLanes = 16 / sizeof(Char);
  const auto* data = reinterpret_cast<const char*>(text.data());
  for (; i + kLanes < text.size(); i += kLanes) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i * sizeof(Char)));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + (i + 1) * sizeof(Char)));
    const __m128i cr = sizeof(Char) == 1 ? _mm_cmpeq_epi8(here, _mm_set1_epi8('\r')) : _mm_cmpeq_epi16(here, _mm_set1_epi16('\r'));
    const __m128i lf = sizeof(Char) == 1 ? _mm_cmpeq_epi8(next, _mm_set1_epi8('\n')) : _mm_cmpeq_epi16(next, _mm_set1_epi16('\n'));
    if (_mm_movemask_epi8(_mm_xor_si128(cr, lf)) != 0) return false;
  }
#endif
  bool stray = false;
  for (; i + 1 < text.size(); ++i) stray |= (text[i] == Char('\r')) != (text[i + 1] == Char('\n'));
  return !stray;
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

// NewContent - a data wrapper holding bytes as they are (no transfer encoding yet), moved in.
GObjectPtr<GMimeDataWrapper> NewContent(std::string bytes) {
  GObjectPtr<GMimeStream> stream(message::StreamHolding(std::move(bytes)));
  return GObjectPtr<GMimeDataWrapper>(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
}

// EncodingFor - the transfer encoding to write text with, keeping current where it can carry
// it: ascii says whether the text is 7-bit, longLine() whether a line is too long.
template <class LongLine>
GMimeContentEncoding EncodingFor(GMimeContentEncoding current, bool ascii, const LongLine& longLine) {
  switch (current) {
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
    case GMIME_CONTENT_ENCODING_UUENCODE:
    case GMIME_CONTENT_ENCODING_BINARY:
      return current;
    case GMIME_CONTENT_ENCODING_8BIT:
      return longLine() ? GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE : current;
    default:
      return ascii && !longLine() ? current : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
  }
}

// EncodingFor - the same for bytes.
GMimeContentEncoding EncodingFor(GMimeContentEncoding current, std::string_view bytes) {
  return EncodingFor(current, IsAscii(bytes), [&] { return HasLongLine(bytes); });
}

// Widened - 7-bit bytes as UTF-16, with kTextRoom to spare. The bytes go 16 at a time through
// the vector registers; the storage is written once, by this copy.
std::u16string Widened(std::string_view ascii) {
  std::u16string text;
  text.reserve(ascii.size() + kTextRoom);
  util::ResizeUninitialised(text, ascii.size());
  const auto* from = reinterpret_cast<const unsigned char*>(ascii.data());
  char16_t* to = text.data();
  const size_t size = ascii.size();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= size; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 8), _mm_unpackhi_epi8(bytes, zero));
  }
#endif
  for (; i < size; ++i) to[i] = from[i];
  return text;
}

bool IsUsAscii(std::string_view charset) {
  return charset.empty() || SameCharset(charset, "us-ascii");
}

}  // namespace

std::optional<PartText> ReadPartText(GMimePart* part) {
  const std::optional<DecodedContent> content = DecodedBytes(part);
  if (!content) return std::nullopt;
  const std::string_view bytes = content->View();
  std::string charset = ContentTypeParameter(GMIME_OBJECT(part), "charset");
  if (IsUsAscii(charset)) {
    if (IsAscii(bytes)) return PartText{Widened(bytes), charset};
    charset = platform::text::IsValidUtf8(bytes) ? "utf-8" : "windows-1252";
  } else if (IsAscii(bytes) && !IsKnownCharset(charset)) {
    // A label nobody knows ("us-askey") over 7-bit bytes: they are US-ASCII, and that is the
    // label they are written back with. 8-bit bytes under such a label cannot be read.
    return PartText{Widened(bytes), "us-ascii"};
  }
  std::optional<std::u16string> text = DecodeCharset(bytes, charset, kTextRoom);
  if (!text) return std::nullopt;
  return PartText{std::move(*text), charset};
}

namespace {

// OldLineBreak - the line break the part's old text uses; text without any takes the message's.
std::u16string OldLineBreak(MimeMessage& message, GMimePart* part) {
  std::u16string lineBreak = platform::text::Utf8ToUtf16(message.LineBreak());
  if (const std::optional<DecodedContent> content = DecodedBytes(part)) {
    const std::string_view old = content->View();
    const size_t lf = old.find('\n');
    if (lf != std::string::npos) lineBreak = (lf > 0 && old[lf - 1] == '\r') ? u"\r\n" : u"\n";
  }
  return lineBreak;
}

// NewPartContent - the transfer encoding and charset label a part's new bytes need.
struct NewPartContent {
  GMimeContentEncoding encoding;
  bool ascii;
  std::string written;
};

NewPartContent ContentFor(GMimePart* part, std::string_view bytes, std::string written) {
  return {EncodingFor(g_mime_part_get_content_encoding(part), bytes), IsAscii(bytes), std::move(written)};
}

// SwapInContent - the stream's bytes become the part's content. Everything is ready when it is
// called: a failure before it leaves the part as it was.
std::optional<std::string> SwapInContent(MimeMessage& message, GMimePart* part,
                                         GObjectPtr<GMimeStream> stream, const NewPartContent& fresh) {
  if (!stream) return std::nullopt;
  GObjectPtr<GMimeDataWrapper> content(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  if (!content) return std::nullopt;
  g_mime_part_set_content(part, content.get());
  if (fresh.encoding != g_mime_part_get_content_encoding(part))
    g_mime_part_set_content_encoding(part, fresh.encoding);
  const std::string declared = ContentTypeParameter(GMIME_OBJECT(part), "charset");
  if (declared.empty() ? !fresh.ascii || !IsUsAscii(fresh.written) : declared != fresh.written)
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", fresh.written.c_str());
  message.MarkChanged();
  return fresh.written;
}

// IsAsciiText - no code unit outside ASCII: an OR over blocks of a fixed size, which the
// compiler widens (it leaves a loop of unknown length a unit at a time).
bool IsAsciiText(std::u16string_view text) noexcept {
  constexpr size_t kBlock = 64;
  size_t i = 0;
  for (; i + kBlock <= text.size(); i += kBlock) {
    char16_t all = 0;
    for (size_t k = 0; k < kBlock; ++k) all |= text[i + k];
    if (all >= 0x80) return false;
  }
  char16_t all = 0;
  for (; i < text.size(); ++i) all |= text[i];
  return all < 0x80;
}

// WritesAsciiAsItself - a charset whose bytes for ASCII characters are those characters.
bool WritesAsciiAsItself(std::string_view charset) {
  std::u16string ascii(128, u'\0');
  std::string bytes(128, '\0');
  for (size_t c = 0; c < 128; ++c) {
    ascii[c] = static_cast<char16_t>(c);
    bytes[c] = static_cast<char>(c);
  }
  const std::optional<std::string> encoded = EncodeCharset(ascii, charset);
  return encoded && *encoded == bytes;
}

// NarrowInPlace - ASCII text overwritten with its own bytes from the start of its storage (each
// byte lands at or before the code unit it comes from, so nothing is overwritten before it is
// read); the storage behind the bytes is handed back to the system, so a large text then holds
// half the memory it did. Returns the number of bytes.
size_t NarrowInPlace(std::u16string& text) {
  char* bytes = reinterpret_cast<char*>(text.data());
  const size_t size = text.size();
  constexpr size_t kBlock = 256;
  char block[kBlock];
  // Whole blocks in a loop of fixed length, which the compiler widens; then the rest.
  size_t from = 0;
  for (; from + kBlock <= size; from += kBlock) {
    for (size_t i = 0; i < kBlock; ++i) block[i] = static_cast<char>(text[from + i]);
    std::memcpy(bytes + from, block, kBlock);
  }
  for (size_t i = 0; from + i < size; ++i) block[i] = static_cast<char>(text[from + i]);
  std::memcpy(bytes + from, block, size - from);
  // Whole pages between the bytes and the end of the storage: nothing reads them again.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(bytes) + size + page - 1) / page * page;
  const uintptr_t end = reinterpret_cast<uintptr_t>(text.data() + text.capacity() + 1) / page * page;
  if (end > start) static_cast<void>(madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED));
  return size;
}

// SwapInBytes - bytes in the charset written become the part's content.
std::optional<std::string> SwapInBytes(MimeMessage& message, GMimePart* part, std::string bytes,
                                       std::string written) {
  const NewPartContent fresh = ContentFor(part, bytes, std::move(written));
  GObjectPtr<GMimeStream> stream(message::StreamHolding(std::move(bytes)));
  return SwapInContent(message, part, std::move(stream), fresh);
}

// WriteEncoded - WritePartText of a copy of the text in its charset.
std::optional<std::string> WriteEncoded(MimeMessage& message, GMimePart* part, std::u16string_view text,
                                        std::string_view charset, std::u16string_view lineBreak) {
  // A large text nearly always has the line breaks it is to be written with: it is not copied.
  std::u16string rewritten;
  if (!HasOnlyLineBreak<char16_t>(text, lineBreak)) rewritten = WithLineBreaks(text, lineBreak);
  const std::u16string_view normalised = rewritten.empty() ? text : std::u16string_view(rewritten);

  std::string written(charset.empty() ? "us-ascii" : charset);
  std::optional<std::string> bytes = EncodeCharset(normalised, written);
  if (!bytes) {
    written = "utf-8";
    bytes = platform::text::Utf16ToUtf8(normalised);
  }
  return SwapInBytes(message, part, std::move(*bytes), std::move(written));
}

}  // namespace

std::optional<std::string> WritePartText(MimeMessage& message, GMimePart* part,
                                         std::u16string_view text, std::string_view charset) {
  if (message.Damaged() || IsLeftAlone(GMIME_OBJECT(part))) return std::nullopt;
  return WriteEncoded(message, part, text, charset, OldLineBreak(message, part));
}

std::optional<std::string> WritePartTextInPlace(MimeMessage& message, GMimePart* part,
                                                std::u16string&& text, std::string_view charset) {
  if (message.Damaged() || IsLeftAlone(GMIME_OBJECT(part))) return std::nullopt;
  const std::u16string lineBreak = OldLineBreak(message, part);
  const std::string written(charset.empty() ? "us-ascii" : charset);
  if (!HasOnlyLineBreak<char16_t>(text, lineBreak) || !IsAsciiText(text) || !WritesAsciiAsItself(written))
    return WriteEncoded(message, part, text, charset, lineBreak);
  // ASCII text in a charset that writes it as it is: the text's storage becomes the content.
  const size_t size = NarrowInPlace(text);
  const std::string_view bytes(reinterpret_cast<const char*>(text.data()), size);
  const NewPartContent fresh = ContentFor(part, bytes, written);
  GObjectPtr<GMimeStream> stream(message::StreamHoldingStorage(std::move(text), size));
  return SwapInContent(message, part, std::move(stream), fresh);
}

void SetPartText(GMimePart* part, std::u16string_view text, std::string_view lineBreak) {
  std::string bytes =
      platform::text::Utf16ToUtf8(WithLineBreaks(text, platform::text::Utf8ToUtf16(lineBreak)));
  const GMimeContentEncoding encoding = EncodingFor(GMIME_CONTENT_ENCODING_7BIT, bytes);
  GObjectPtr<GMimeDataWrapper> content = NewContent(std::move(bytes));
  g_mime_part_set_content(part, content.get());
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", "utf-8");
  g_mime_part_set_content_encoding(part, encoding);
}

namespace {

// ReadsAsciiAsItself - the charsets whose bytes for ASCII characters are those characters and
// that read any byte in one place as they would anywhere else.
bool ReadsAsciiAsItself(std::string_view charset) {
  static constexpr std::string_view kCharsets[] = {
      "us-ascii", "utf-8", "iso-8859-1", "iso-8859-15", "iso-8859-2", "windows-1252", "windows-1250"};
  for (const std::string_view known : kCharsets) {
    if (SameCharset(charset, known)) return true;
  }
  return false;
}

}  // namespace

std::optional<PartBytes> ReadPartBytes(MimeMessage& message, GMimePart* part) {
  std::optional<DecodedContent> content = DecodedBytes(part);
  if (!content) return std::nullopt;
  const auto held = std::make_shared<const DecodedContent>(std::move(*content));
  const std::string_view bytes = held->View();
  // The charset as ReadPartText settles it.
  std::string charset = ContentTypeParameter(GMIME_OBJECT(part), "charset");
  const bool ascii = IsAscii(bytes);
  // UTF-8 read as it is: valid, and without the byte order mark a decoder may drop.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  const auto utf8 = [&] { return platform::text::IsValidUtf8(bytes) && !bytes.starts_with(kByteOrderMark); };
  bool wide = false;
  if (IsUsAscii(charset)) {
    if (!ascii) {
      if (!platform::text::IsValidUtf8(bytes)) return std::nullopt;  // windows-1252
      charset = "utf-8";
      if (bytes.starts_with(kByteOrderMark)) return std::nullopt;
      wide = true;
    }
  } else if (ascii && !IsKnownCharset(charset)) {
    charset = "us-ascii";
  } else if (ascii) {
    if (!ReadsAsciiAsItself(charset)) return std::nullopt;
  } else if (SameCharset(charset, "utf-8")) {
    if (!(wide = utf8())) return std::nullopt;
  } else if (!SameCharset(charset, "iso-8859-1")) {
    return std::nullopt;
  }
  // The line break as OldLineBreak finds it.
  std::string lineBreak(message.LineBreak());
  if (const size_t lf = bytes.find('\n'); lf != std::string_view::npos)
    lineBreak = lf > 0 && bytes[lf - 1] == '\r' ? "\r\n" : "\n";
  if (!HasOnlyLineBreak<char>(bytes, lineBreak)) return std::nullopt;
  return PartBytes{bytes, wide, std::move(charset), std::move(lineBreak), held, ascii};
}

std::optional<std::string> PieceBytes(std::u16string_view text, std::string_view charset,
                                      std::u16string_view lineBreak) {
  if (!text.empty() && (text.front() == u'\n' || text.back() == u'\r')) return std::nullopt;
  std::u16string rewritten;
  if (!HasOnlyLineBreak<char16_t>(text, lineBreak)) rewritten = WithLineBreaks(text, lineBreak);
  return EncodeCharset(rewritten.empty() ? text : std::u16string_view(rewritten),
                       charset.empty() ? "us-ascii" : charset);
}

namespace {

// HasLongLine - HasLongLine of the bytes the pieces make up, one after the other.
bool HasLongLine(std::span<const std::string_view> pieces) {
  constexpr size_t kReach = kLongestLine + 2;
  size_t line = 0;  // the bytes of the line so far, its LF not counted (less than kReach)
  for (const std::string_view piece : pieces) {
    for (size_t from = 0; from < piece.size();) {
      const size_t room = kReach - line;  // the bytes that may come before the line's LF
      const size_t rest = piece.size() - from;
      const void* found = memrchr(piece.data() + from, '\n', std::min(room, rest));
      if (found == nullptr && rest >= room) return true;
      if (found == nullptr) {
        line += rest;
        break;
      }
      line = 0;
      from = static_cast<size_t>(static_cast<const char*>(found) - piece.data()) + 1;
    }
  }
  return false;
}

// The largest spliced text copied into one stream rather than laid over the old bytes.
constexpr size_t kSplicedCopyLimit = 64 * 1024;

// DeleteHeldBytes - frees the holder of the bytes a stream lies over.
void DeleteHeldBytes(gpointer held) { delete static_cast<std::shared_ptr<const void>*>(held); }

}  // namespace

std::optional<std::string> WritePartSpliced(MimeMessage& message, GMimePart* part, const PartBytes& read,
                                            std::vector<BytesPiece> pieces, std::string_view charset) {
  if (message.Damaged() || IsLeftAlone(GMIME_OBJECT(part))) return std::nullopt;
  // The new text in order: runs of the old bytes and the pieces between them.
  std::vector<std::string_view> order;
  size_t from = 0;
  for (const BytesPiece& piece : pieces) {
    order.push_back(read.bytes.substr(from, piece.at - from));
    order.push_back(piece.bytes);
    from = piece.at;
  }
  order.push_back(read.bytes.substr(from));
  // The old bytes read as 7-bit are not looked at again: only the pieces can hold more.
  bool ascii = true;
  const size_t step = read.ascii ? 2 : 1;
  for (size_t i = step - 1; i < order.size() && ascii; i += step) ascii = IsAscii(order[i]);
  std::string written(charset.empty() ? "us-ascii" : charset);
  const GMimeContentEncoding encoding =
      EncodingFor(g_mime_part_get_content_encoding(part), ascii, [&] { return HasLongLine(order); });
  const NewPartContent fresh{encoding, ascii, std::move(written)};

  // A small text is copied into one stream: a window for each run and a stream for each piece
  // would be more GMime objects, each freed under GLib's process-wide locks, than the copy costs.
  size_t total = 0;
  for (const std::string_view run : order) total += run.size();
  if (total <= kSplicedCopyLimit) {
    std::string text;
    text.reserve(total);
    for (const std::string_view run : order) text.append(run);
    return SwapInContent(message, part, GObjectPtr<GMimeStream>(message::StreamHolding(std::move(text))),
                         fresh);
  }
  // The old bytes of a large text are not copied: the runs are windows of one stream over
  // them, which keeps what holds them.
  GObjectPtr<GMimeStream> old(message::StreamOver(read.bytes));
  static const GQuark kHeldBytes = g_quark_from_static_string("drelm-part-bytes");
  g_object_set_qdata_full(G_OBJECT(old.get()), kHeldBytes, new std::shared_ptr<const void>(read.storage),
                          DeleteHeldBytes);
  GObjectPtr<GMimeStream> cat(g_mime_stream_cat_new());
  from = 0;
  const auto addRun = [&](size_t end) {
    if (end == from) return;
    GObjectPtr<GMimeStream> run(g_mime_stream_substream(old.get(), static_cast<gint64>(from), static_cast<gint64>(end)));
    g_mime_stream_cat_add_source(GMIME_STREAM_CAT(cat.get()), run.get());
    from = end;
  };
  for (BytesPiece& piece : pieces) {
    addRun(piece.at);
    if (piece.bytes.empty()) continue;
    GObjectPtr<GMimeStream> added(message::StreamHolding(std::move(piece.bytes)));
    g_mime_stream_cat_add_source(GMIME_STREAM_CAT(cat.get()), added.get());
  }
  addRun(read.bytes.size());
  return SwapInContent(message, part, std::move(cat), fresh);
}

}  // namespace drelm::engine::mime
