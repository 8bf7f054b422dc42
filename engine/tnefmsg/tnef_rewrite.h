// tnef_rewrite.h - disclaimers into the bodies that travel inside a message's TNEF part.
//
// Mail that Outlook sends through Exchange often carries its real body only inside an
// "application/ms-tnef" part (winmail.dat): a compressed RTF body, an HTML body and a plain
// body, each a MAPI property. RewriteTnefContent decodes that part, adds the disclaimer to each
// body it finds, embeds the HTML disclaimer's pictures as TNEF attachments, marks the stream as
// processed (a message attribute that a later pass recognises) and puts the new stream back
// into the same MIME part with the part's own transfer encoding.
//
// Every body keeps its own encoding: RTF bytes pass through the insertion one byte per
// character (no code page involved), PR_HTML is read and written back in the charset it
// declares (or the message's code page), characters that charset cannot hold going in as HTML
// character references, and an 8-bit plain body stays in the message's code page.
//
// Nothing is replaced unless everything checked out: the stream must decode strictly and
// completely, the rewritten RTF must decompress to exactly the new text, the new stream must
// decode again with the expected counts of attributes, attachments and properties, and the
// MIME structure must be one the message writer can reproduce. Any failure leaves the content
// as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/domains/disclaimer_choice.h"
#include "engine/insert/insert_types.h"
#include "engine/mime/mime_message.h"
#include "engine/tnef/tnef_stream.h"

namespace drelm::engine::tnefmsg {

using insert::HResult;

// The processed marker: a message-level string attribute whose text is kMarkerId followed by the
// message's recipient list text.
inline constexpr uint32_t kMarkerAttribute = 0x0001A809u;
inline constexpr std::string_view kMarkerId = "6F3B1D92C04E4A7B8E5D2A19C7F06B34";

// MAPI properties of the bodies.
inline constexpr uint32_t kPrRtfCompressed = 0x10090102u;
inline constexpr uint32_t kPrBodyA = 0x1000001Eu;
inline constexpr uint32_t kPrBodyW = 0x1000001Fu;
inline constexpr uint32_t kPrInternetCpid = 0x3FDE0003u;
inline constexpr uint32_t kPrMessageCodepage = 0x3FFD0003u;

// The name mark of the engine's own pictures.
inline constexpr char16_t kImagePrefix[] = u"qe4bf5401";

// Events of the rewrite.
inline constexpr uint32_t kEventBodyFailed = insert::kBodyPartFailureEvent;

// TnefRewriteSettings - the settings the rewrite reads beyond the insertion code's.
struct TnefRewriteSettings {
  uint32_t removeOldImages = insert::kYes;
  std::span<const domains::DisclaimerImageList> htmlImages;
  tnef::TnefHooks tnefHooks;  // the clock and UUIDs of added attachments; the sink is the context's
};

// TnefRewrite - the outcome: kDisclaimerAdded with the new message, kNothingAdded (already
// processed, or no body took a disclaimer), or kEFail (content left alone).
struct TnefRewrite {
  HResult result = insert::kNothingAdded;
  std::string content;
  int imagesAdded = 0;
  int imagesRemoved = 0;
};

// TnefPartData - the first application/ms-tnef part of a message, its bytes with the transfer
// encoding undone; nullopt when there is none or the MIME structure is damaged.
[[nodiscard]] std::optional<std::string> TnefPartData(std::string_view content);

// FindMarker - the recipient list text after kMarkerId when the stream carries the processed
// marker; nullopt when it does not. The stream must hold raw components (read modes 1-3).
[[nodiscard]] std::optional<std::string> FindMarker(tnef::TnefStream& stream);

// RewriteTnefContent - the message content with the disclaimers in its TNEF bodies; recipients
// is the recipient list text recorded in the marker.
[[nodiscard]] TnefRewrite RewriteTnefContent(std::string_view content,
                                             const insert::MailDetails& details,
                                             std::string_view recipients,
                                             const TnefRewriteSettings& settings,
                                             const insert::InsertContext& context);
// RewriteTnefContent - the same over content already parsed as message (null: it could not be
// parsed), which saves a second parse of a large message; message is changed only when the
// result is kDisclaimerAdded, and is not used again after a failure.
[[nodiscard]] TnefRewrite RewriteTnefContent(mime::MimeMessage* message, std::string_view content,
                                             const insert::MailDetails& details,
                                             std::string_view recipients,
                                             const TnefRewriteSettings& settings,
                                             const insert::InsertContext& context);

// CodePageCharset - the ICU name of a Windows code page, empty when ICU does not know it.
[[nodiscard]] std::string CodePageCharset(uint32_t codePage);

// HtmlCharset - the charset an HTML body's bytes are in: the one its text declares when ICU
// knows it, else the message's code page, else windows-1252; a declared "us-ascii" over 8-bit
// bytes is read as UTF-8 when valid, else windows-1252.
[[nodiscard]] std::string HtmlCharset(std::string_view html, uint32_t codePage);

// EncodeHtml - text in charset, characters the charset cannot hold as "&#N;"; nullopt for a
// charset ICU does not know.
[[nodiscard]] std::optional<std::string> EncodeHtml(std::u16string_view text,
                                                    std::string_view charset);

}  // namespace drelm::engine::tnefmsg
