// body_parts.h - disclaimers into the body parts of a MIME message.
//
// ProcessBodyParts walks the tree from a part (bounded: kMaxMimeDepth levels, kMaxMimeParts
// parts); ProcessBodyPart decides by media type (compared without case) what one part gets:
// plain-text, HTML and enriched bodies get their disclaimer, HTML bodies then their pictures,
// the multiparts that hold bodies are walked one level deeper, and attachments, TNEF and every
// other type are left alone, as are damaged parts (and all inside them) and the empty remains
// after the last delimiter of a multipart never closed (see mime_message.h). Each multipart's parts are taken before any of them is processed,
// so pictures added beside an HTML part never disturb the walk.
//
// A part's text is read in its own charset; the disclaimer's "Force character set" then only
// decides the charset the text is written back in (a US-ASCII or unlabelled part becomes
// ISO-8859-1 or UTF-8), and text that charset cannot hold is written in UTF-8. A failure on one
// part leaves that part as it was and the walk goes on. A plain-text or HTML part whose text
// ReadPartBytes gives as 8-bit bytes is not widened to UTF-16: its disclaimers are spliced into
// its bytes (CreateAndAddDisclaimerToNarrow), with the same result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/bodies/body_context.h"

namespace drelm::engine::bodies {

// Log names of "Force character set".
[[nodiscard]] std::u16string_view ForceCharsetLogName(uint32_t value) noexcept;

// IsAttachmentPart - true when any of the part's Content-Disposition fields says "attachment"
// or names a file, or its Content-Type names one.
[[nodiscard]] bool IsAttachmentPart(GMimeObject* part, insert::InsertSink& sink);

// PartOutcome - AddDisclaimerToBodyPart's result (0 added, 1 nothing written, negative: the
// write failed) and the chosen record's index.
struct PartOutcome {
  HResult result = insert::kNothingAdded;
  int32_t index = -1;
};

// AddDisclaimerToBodyPart - the disclaimer for type into the text of part.
[[nodiscard]] PartOutcome AddDisclaimerToBodyPart(MimeMessage& message, GMimePart* part,
                                                  const MailDetails& details,
                                                  DisclaimerBodyType type,
                                                  const BodyContext& context);

// ProcessBodyPart - one part by its media type; returns the result of the step it ran.
[[nodiscard]] HResult ProcessBodyPart(MimeMessage& message, GMimeObject* part,
                                      const MailDetails& details, size_t depth, BodyPass& pass,
                                      const BodyContext& context);

// ProcessBodyParts - the walk from part at depth: a leaf is processed itself, each part of a
// multipart in turn (one part is enough). E_ABORT past kMaxMimeDepth levels; past
// kMaxMimeParts parts nothing more is processed.
[[nodiscard]] HResult ProcessBodyParts(MimeMessage& message, GMimeObject* part,
                                       const MailDetails& details, size_t depth, BodyPass& pass,
                                       const BodyContext& context);

// SetNarrowReading - whether plain-text and HTML parts in 8-bit text are read as they lie (the
// default) or widened to UTF-16 like every other part; returns the setting before the call.
// Tests compare the two.
bool SetNarrowReading(bool narrow) noexcept;

// ConvertPlainTextToHtml - gives a message whose body has no HTML form an HTML alternative of
// its first plain-text body.
[[nodiscard]] HResult ConvertPlainTextToHtml(MimeMessage& message, const BodyContext& context);

}  // namespace drelm::engine::bodies
