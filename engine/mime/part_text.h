// part_text.h - the decoded text of a leaf part in its character set, and replacing it.
//
// ReadPartText undoes the transfer encoding and decodes the bytes with the part's own charset.
// A part that names no charset, or "us-ascii", but holds 8-bit bytes (common in real mail) is
// read as UTF-8 when the bytes are valid UTF-8, else as windows-1252, and that is the charset it
// is written back in. 7-bit bytes under a charset label ICU does not know are US-ASCII. A part
// whose transfer encoding cannot be undone to the last byte, with 8-bit bytes in a charset ICU
// does not know, or whose bytes are invalid in its charset, cannot be read: rewriting it would
// damage the text.
//
// WritePartText builds the part's new content whole (charset conversion, line breaks, transfer
// encoding) before it touches the part, so a failure leaves the part as it was. Text the wanted
// charset cannot hold is written in UTF-8 instead, never with "?" in place of characters. The
// transfer encoding stays, but for a 7-bit part that now needs 8 bits, which becomes
// quoted-printable.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mime/mime_message.h"

namespace drelm::engine::mime {

// kTextRoom - the characters a text read from a part has room for beyond its own: enough for
// the disclaimers, so that they go into the text where it lies.
inline constexpr size_t kTextRoom = 64 * 1024;

// PartText - a part's text and the charset it was read in (the one to write it back in).
struct PartText {
  std::u16string text;
  std::string charset;
};

// ReadPartText - the decoded text of part; nullopt when it cannot be read faithfully.
[[nodiscard]] std::optional<PartText> ReadPartText(GMimePart* part);

// WritePartText - replaces the text of part with text in charset (UTF-8 when charset cannot
// hold it) and marks the message changed; line breaks follow the part's old text. Returns the
// charset written, nullopt (part unchanged) on failure or for a damaged message.
[[nodiscard]] std::optional<std::string> WritePartText(MimeMessage& message, GMimePart* part,
                                                       std::u16string_view text,
                                                       std::string_view charset);
// WritePartTextInPlace - WritePartText of a text the part may take: ASCII text in a charset
// that writes ASCII as it is becomes the part's content in its own storage (narrowed to bytes
// where it lies, the rest of the storage given back), so a large text is never held beside its
// encoded copy. text is left in an unspecified state.
[[nodiscard]] std::optional<std::string> WritePartTextInPlace(MimeMessage& message, GMimePart* part,
                                                              std::u16string&& text, std::string_view charset);

// PartBytes - a part's text as narrow bytes, each byte one character (U+0000-U+00FF) or, with
// utf8, valid UTF-8: the bytes, the charset ReadPartText would read them in (the one to write
// them back in), the line break WritePartText would write the text with (every line break of
// the bytes is that one), and what keeps the bytes.
struct PartBytes {
  std::string_view bytes;
  bool utf8 = false;
  std::string charset;
  std::string lineBreak;
  std::shared_ptr<const void> storage;
  bool ascii = false;  // every byte is 7-bit (false: not known)
};

// ReadPartBytes - the part's text as narrow bytes: 7-bit bytes in a charset that reads ASCII as
// itself (US-ASCII, UTF-8, the common ISO-8859 and windows sets, or an unknown label), any
// bytes in ISO-8859-1, or UTF-8 without a byte order mark that ReadPartText reads as UTF-8,
// when every line break is the part's own; nullopt otherwise (the text is then read by
// ReadPartText).
[[nodiscard]] std::optional<PartBytes> ReadPartBytes(MimeMessage& message, GMimePart* part);

// PieceBytes - the bytes WritePartText writes text as (line breaks made lineBreak) when it lies
// between narrow bytes of the same part written in charset; nullopt when charset cannot hold it
// or it begins with LF or ends with CR (its line breaks could join the bytes' own).
[[nodiscard]] std::optional<std::string> PieceBytes(std::u16string_view text, std::string_view charset,
                                                    std::u16string_view lineBreak);

// BytesPiece - bytes (from PieceBytes) that go into a part's narrow bytes at offset at.
struct BytesPiece {
  size_t at = 0;
  std::string bytes;
};

// WritePartSpliced - WritePartText of the part's narrow bytes read with the pieces (in order of
// offset) spliced in, the text in charset. The bytes read are not copied: the new content reads
// them where they lie, between the pieces.
[[nodiscard]] std::optional<std::string> WritePartSpliced(MimeMessage& message, GMimePart* part,
                                                          const PartBytes& read, std::vector<BytesPiece> pieces,
                                                          std::string_view charset);

// SetPartText - fills a new part with text in UTF-8 (quoted-printable when it needs 8 bits).
void SetPartText(GMimePart* part, std::u16string_view text, std::string_view lineBreak);

}  // namespace drelm::engine::mime
