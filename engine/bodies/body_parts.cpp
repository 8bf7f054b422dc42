// body_parts.cpp - the media-type dispatch, the walk and the disclaimer into one part.
#include "engine/bodies/body_parts.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "common/strings/strings.h"
#include "engine/archive/plain_text_html.h"
#include "engine/bodies/disclaimer_images.h"
#include "engine/insert/body_insertion.h"
#include "engine/insert/disclaimer_text.h"
#include "engine/mime/charset.h"
#include "engine/mime/part_text.h"
#include "engine/mime/related_parts.h"
#include "engine/util/worker_control.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::bodies {
namespace {

using insert::kEFail;
using platform::text::FormatString;
using platform::text::Utf8ToUtf16;

constexpr HResult kSOk = platform::text::kSOk;
constexpr HResult kEAbort = static_cast<HResult>(0x80004004u);

// ForcedCharset - the charset a part read in charset is written back in for "Force character
// set" force: only US-ASCII and unlabelled parts change.
std::string ForcedCharset(const std::string& charset, uint32_t force) {
  const bool ascii = charset.empty() || mime::SameCharset(charset, "us-ascii");
  if (!ascii) return charset;
  if (force == 2) return "iso-8859-1";
  if (force == 3) return "utf-8";
  return charset;
}

// ReportPartFailure - the body-part failure event with its text.
void ReportPartFailure(const BodyContext& context, std::u16string_view text) {
  context.insert.sink.ReportEvent(insert::kBodyPartFailureEvent, 2, text);
}

// EmbedPictures - the HTML record's pictures, then the directory pictures of the message.
void EmbedPictures(MimeMessage& message, GMimeObject* htmlPart, const MailDetails& details,
                   int32_t index, BodyPass& pass, const BodyContext& context) {
  insert::InsertSink& sink = context.insert.sink;
  if (context.settings.removeOldImages == insert::kYes) RemoveEmbeddedImages(message, pass, sink);
  const auto& lists = context.settings.htmlImages;
  if (index >= 0 && static_cast<size_t>(index) < lists.size()) {
    for (const domains::DisclaimerImage& image : lists[static_cast<size_t>(index)])
      (void)EmbedImages(message, htmlPart, image.path, image.contentId, pass, sink);
  }
  for (const insert::DirectoryImage& image : details.directoryImages) {
    if (image.path.empty()) continue;
    (void)EmbedImages(message, htmlPart, image.path, image.contentId, pass, sink);
    std::remove(platform::text::Utf16ToUtf8(image.path).c_str());
  }
}

// LeftAlone - true (and a log line) for a part to be delivered as it came.
bool LeftAlone(GMimeObject* part, insert::InsertSink& sink) {
  if (!mime::IsLeftAlone(part)) return false;
  if (mime::StateOf(part) == mime::PartState::kNotThere) {
    sink.LogMsg(3, u"The empty remains after the last delimiter of an unclosed multipart are no part");
  } else {
    sink.LogMsg(2, u"The MIME structure of a body part is damaged; the part is left as it is");
  }
  return true;
}

// FirstBody - the first part of type that is no attachment, within the bounds.
GMimePart* FirstBody(MimeMessage& message, std::string_view type, insert::InsertSink& sink) {
  GMimePart* found = nullptr;
  mime::WalkParts(message.Root(), [&](GMimeObject* part, GMimeMultipart*, size_t) {
    if (GMIME_IS_PART(part) && mime::MediaType(part) == type && !IsAttachmentPart(part, sink)) {
      found = GMIME_PART(part);
      return false;
    }
    return true;
  });
  return found;
}

}  // namespace

std::u16string_view ForceCharsetLogName(uint32_t value) noexcept {
  switch (value) {
    case 1: return u"US-ASCII";
    case 2: return u"ISO-8859-1";
    case 3: return u"UTF8";
    default: return u"Auto";
  }
}

bool IsAttachmentPart(GMimeObject* part, insert::InsertSink& sink) {
  // "inline" alone marks a body shown in place; "attachment" or a file name marks a file,
  // whichever of the part's Content-Disposition fields says so, or a "name" on its
  // Content-Type (readers differ on which field counts, so any of them does).
  bool attachment = false;
  for (const std::string& value : mime::HeaderValues(part, "Content-Disposition")) {
    if (value.empty()) continue;
    sink.LogMsg(3, u"Content-Disposition: " + Utf8ToUtf16(value));
    attachment = attachment || common::StrFindNoCase(value.c_str(), "attachment") ||
                 common::StrFindNoCase(value.c_str(), "filename");
  }
  if (!attachment && !mime::ContentTypeParameter(part, "name").empty()) {
    sink.LogMsg(3, u"Content-Type names a file");
    attachment = true;
  }
  if (attachment) sink.LogMsg(3, u"Body part is an attachment");
  return attachment;
}

// The text length (code units) from which a rewritten body's storage is taken, not copied.
constexpr size_t kTakeStorageUnits = size_t{1} << 18;

namespace {

std::atomic<bool> narrowReading{true};

// WriteAdded - what follows the insertion into a part's text read in readCharset: the failure
// report, and when the disclaimer was added, write(charset) puts the new text into the part
// (false: it could not; length is its size, for the log line).
template <class Write>
PartOutcome WriteAdded(const insert::AddOutcome& added, const std::string& readCharset,
                       DisclaimerBodyType type, const BodyContext& context, const Write& write) {
  if (added.result < 0) {
    // The disclaimer was due but could not be built or placed (counted as failed already).
    ReportPartFailure(context, FormatString(u"The %ls body was left without its disclaimer (%X)",
                                            std::u16string(insert::BodyTypeLogName(type)).c_str(),
                                            static_cast<uint32_t>(added.result)));
  }
  if (added.result != insert::kDisclaimerAdded) return {insert::kNothingAdded, added.index};

  const std::string charset = ForcedCharset(readCharset, added.forceCharacterSet);
  if (charset != readCharset) {
    context.insert.sink.LogMsg(
        3, FormatString(u"Changing character set from USASCII to %ls",
                        std::u16string(ForceCharsetLogName(added.forceCharacterSet)).c_str()));
  }
  size_t length = 0;
  if (!write(charset, length)) {
    context.insert.sink.LogMsg(
        1, FormatString(u"Failed to write the new body after after appending a disclaimer (bl %d)",
                        static_cast<int>(length)));
    return {kEFail, added.index};
  }
  return {insert::kDisclaimerAdded, added.index};
}

// WriteText - a new UTF-16 text into the part. A large text's own storage becomes the part's
// content, so a big body is not held twice; a small one is copied, which costs less than the
// checks and the release of its storage.
bool WriteText(MimeMessage& message, GMimePart* part, std::u16string&& text, const std::string& charset,
               size_t& length) {
  length = text.size();
  return length >= kTakeStorageUnits
             ? mime::WritePartTextInPlace(message, part, std::move(text), charset).has_value()
             : mime::WritePartText(message, part, text, charset).has_value();
}

// AddDisclaimerToNarrowPart - AddDisclaimerToBodyPart for a text read as narrow bytes: the
// disclaimers are encoded and spliced into the bytes (or, where the narrow reading cannot
// settle the body, the text is widened and written as any other).
PartOutcome AddDisclaimerToNarrowPart(MimeMessage& message, GMimePart* part, const mime::PartBytes& read,
                                      const MailDetails& details, DisclaimerBodyType type,
                                      const BodyContext& context) {
  const std::u16string lineBreak = Utf8ToUtf16(read.lineBreak);
  // A disclaimer US-ASCII cannot hold makes the text UTF-8, as the UTF-16 path writes it: the
  // body's 7-bit bytes are the same in both.
  bool toUtf8 = false;
  const insert::NarrowBody body{read.bytes, read.utf8, [&](std::u16string_view text, uint32_t force) {
                                  const std::string charset = ForcedCharset(read.charset, force);
                                  std::optional<std::string> bytes = mime::PieceBytes(text, charset, lineBreak);
                                  if (!bytes && (charset.empty() || mime::SameCharset(charset, "us-ascii"))) {
                                    bytes = mime::PieceBytes(text, "utf-8", lineBreak);
                                    toUtf8 = toUtf8 || bytes.has_value();
                                  }
                                  return bytes;
                                }};
  insert::NarrowOutcome added = insert::CreateAndAddDisclaimerToNarrow(body, details, type, context.insert);
  return WriteAdded(added.outcome, read.charset, type, context, [&](const std::string& charset, size_t& length) {
    if (added.wide) return WriteText(message, part, std::move(*added.wide), charset, length);
    std::vector<mime::BytesPiece> pieces;
    length = read.bytes.size();
    for (insert::NarrowPiece& piece : added.pieces) {
      length += piece.bytes.size();
      pieces.push_back({piece.at, std::move(piece.bytes)});
    }
    return mime::WritePartSpliced(message, part, read, std::move(pieces), toUtf8 ? "utf-8" : charset).has_value();
  });
}

}  // namespace

PartOutcome AddDisclaimerToBodyPart(MimeMessage& message, GMimePart* part,
                                    const MailDetails& details, DisclaimerBodyType type,
                                    const BodyContext& context) {
  // A plain-text or HTML body in 8-bit text is read as it lies, not widened.
  const bool narrowType = type == DisclaimerBodyType::kPlainText || type == DisclaimerBodyType::kHtml;
  if (narrowType && narrowReading.load(std::memory_order_relaxed)) {
    if (const std::optional<mime::PartBytes> narrow = mime::ReadPartBytes(message, part))
      return AddDisclaimerToNarrowPart(message, part, *narrow, details, type, context);
  }
  std::optional<mime::PartText> read = mime::ReadPartText(part);
  if (!read) {
    ReportPartFailure(context, u"Failed to read the stream text");
    return {};
  }
  const insert::AddOutcome added =
      insert::CreateAndAddDisclaimer(read->text, details, type, context.insert);
  return WriteAdded(added, read->charset, type, context, [&](const std::string& charset, size_t& length) {
    return WriteText(message, part, std::move(read->text), charset, length);
  });
}

bool SetNarrowReading(bool narrow) noexcept { return narrowReading.exchange(narrow, std::memory_order_relaxed); }

HResult ProcessBodyPart(MimeMessage& message, GMimeObject* part, const MailDetails& details,
                        size_t depth, BodyPass& pass, const BodyContext& context) {
  insert::InsertSink& sink = context.insert.sink;
  const std::string type = mime::MediaType(part);
  sink.LogMsg(3, u"Body part media type: " + Utf8ToUtf16(type));
  if (type == "application/ms-tnef" || IsAttachmentPart(part, sink)) return kSOk;
  if (type == "multipart/alternative" || type == "multipart/related" || type == "multipart/mixed")
    return ProcessBodyParts(message, part, details, depth + 1, pass, context);
  if (LeftAlone(part, sink)) return kSOk;

  struct Body {
    const char* type;
    DisclaimerBodyType bodyType;
    const char16_t* failure;
  };
  static constexpr Body kBodies[] = {
      {"text/plain", DisclaimerBodyType::kPlainText, u"Failed to write the new plain text body"},
      {"text/html", DisclaimerBodyType::kHtml, u"Failed to write the new HTML body"},
      {"text/enriched", DisclaimerBodyType::kEnriched, u"Failed to write the new enriched body"},
  };
  for (const Body& body : kBodies) {
    if (type != body.type || !GMIME_IS_PART(part)) continue;
    const PartOutcome outcome =
        AddDisclaimerToBodyPart(message, GMIME_PART(part), details, body.bodyType, context);
    if (outcome.result < 0) ReportPartFailure(context, body.failure);
    if (outcome.result == insert::kDisclaimerAdded && body.bodyType == DisclaimerBodyType::kHtml)
      EmbedPictures(message, part, details, outcome.index, pass, context);
    return outcome.result;
  }
  return kSOk;
}

HResult ProcessBodyParts(MimeMessage& message, GMimeObject* part, const MailDetails& details,
                         size_t depth, BodyPass& pass, const BodyContext& context) {
  insert::InsertSink& sink = context.insert.sink;
  if (depth == 0 && message.Damaged()) {
    sink.LogMsg(2, u"The MIME structure of the message is damaged; its bodies are left as they are");
    return kSOk;
  }
  if (depth >= message::kMaxMimeDepth) {
    sink.LogMsg(2, u"Too many nested parts (invalid MIME)");
    return kEAbort;
  }
  util::CheckWorkerSuspension();
  if (LeftAlone(part, sink)) return kSOk;
  if (!GMIME_IS_MULTIPART(part)) {
    if (++pass.parts > message::kMaxMimeParts) return kSOk;
    const HResult result = ProcessBodyPart(message, part, details, depth, pass, context);
    if (result < 0)
      sink.LogMsg(3, FormatString(u"Check body (non MIME) has failed returning %X",
                                  static_cast<uint32_t>(result)));
    return result == kEAbort ? result : kSOk;
  }
  GMimeMultipart* multipart = GMIME_MULTIPART(part);
  const int count = g_mime_multipart_get_count(multipart);
  pass.parts += static_cast<size_t>(count);
  if (pass.parts > message::kMaxMimeParts) {
    sink.LogMsg(2, u"Too many body parts (invalid MIME)");
    return kSOk;
  }
  // Hold every sub-part before processing: pictures added beside one may reshape the multipart.
  std::vector<mime::GObjectPtr<GMimeObject>> parts;
  for (int i = 0; i < count; ++i) {
    GMimeObject* sub = g_mime_multipart_get_part(multipart, i);
    parts.emplace_back(GMIME_OBJECT(g_object_ref(sub)));
  }
  for (const auto& sub : parts) {
    util::CheckWorkerSuspension();
    const HResult result = ProcessBodyPart(message, sub.get(), details, depth, pass, context);
    if (result == kEAbort) return result;
    if (result < 0)
      sink.LogMsg(3, FormatString(u"Check body (MIME) has failed returning %X",
                                  static_cast<uint32_t>(result)));
  }
  return kSOk;
}

HResult ConvertPlainTextToHtml(MimeMessage& message, const BodyContext& context) {
  insert::InsertSink& sink = context.insert.sink;
  if (FirstBody(message, "text/html", sink)) {
    sink.LogMsg(3, u"Can not create HTML from plain text as HTML body already exists");
    return insert::kNothingAdded;
  }
  GMimePart* text = FirstBody(message, "text/plain", sink);
  if (!text) {
    sink.LogMsg(2, FormatString(u"Could not find the plain text to convert to HTML (%X)",
                                static_cast<uint32_t>(kEFail)));
    return kEFail;
  }
  const std::optional<mime::PartText> read = mime::ReadPartText(text);
  if (!read) {
    sink.LogMsg(1, FormatString(u"Failed to get the plain text body for converting to HTML (%X)",
                                static_cast<uint32_t>(kEFail)));
    return kEFail;
  }
  const std::u16string html = archive::CreateHTMLFromPlainText(read->text);
  if (!mime::AddHtmlAlternative(message, text, html)) {
    sink.LogMsg(1, FormatString(u"Failed to set the converted HTML (%X)",
                                static_cast<uint32_t>(kEFail)));
    sink.DumpBody(html, u"converted HTML");
    return kEFail;
  }
  return kSOk;
}

}  // namespace drelm::engine::bodies
