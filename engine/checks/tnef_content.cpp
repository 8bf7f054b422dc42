// tnef_content.cpp - the TNEF content check in its sink and text forms.
#include "engine/checks/tnef_content.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/messages/function_code.h"
#include "common/strings/strings.h"
#include "engine/checks/message_source.h"
#include "engine/message/gmime_support.h"
#include "engine/message/header_lines.h"
#include "engine/message/mail_details.h"
#include "engine/message/mime_parts.h"
#include "engine/report/message_files.h"
#include "engine/tnef/tnef.h"

namespace drelm::engine::checks {

namespace {

using message::GObjectPtr;
using tnef::kPrAttachLongFileNameA;
using tnef::kPrAttachLongFileNameW;
using tnef::kPrTnefCorrelationKey;

// MAPI properties the check reads.
constexpr uint32_t kPrMessageClassW = 0x001A001Fu;
constexpr uint32_t kPrMessageClassA = 0x001A001Eu;
constexpr uint32_t kPrOutlookForm = 0x850F0102u;
constexpr uint32_t kPrVotingButtons = 0x85200102u;
constexpr uint32_t kPrAttachDataObject = 0x3701000Du;
// An embedded message's object value: a 16-byte interface id, then its TNEF stream.
constexpr size_t kObjectIdBytes = 16;

// PartContent - the decoded bytes of a leaf part.
std::string PartContent(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return {};
  GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
  if (g_mime_data_wrapper_write_to_stream(content, out.get()) < 0) return {};
  const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// FindTnefLeaf - the first application/ms-tnef leaf under object, depth-first, within the
// engine's nesting bound.
GMimePart* FindTnefLeaf(GMimeObject* object, size_t depth) {
  if (object == nullptr || depth > message::kMaxMimeDepth) return nullptr;
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) {
      if (GMimePart* found = FindTnefLeaf(g_mime_multipart_get_part(multipart, i), depth + 1)) {
        return found;
      }
    }
    return nullptr;
  }
  if (!GMIME_IS_PART(object)) return nullptr;  // an attached message is another message
  GMimeContentType* type = g_mime_object_get_content_type(object);
  return type != nullptr && g_mime_content_type_is_type(type, "application", "ms-tnef")
             ? GMIME_PART(object)
             : nullptr;
}

using tnef::TnefNarrowText;

// MessageClass - the class property, or the class attribute of older streams.
std::string MessageClass(const tnef::TnefStream& stream) {
  const tnef::TnefPropertyList& properties = stream.messageProperties;
  if (const auto text = tnef::TnefTextProperty(properties, kPrMessageClassW, kPrMessageClassA)) {
    return platform::text::Utf16ToUtf8(*text);
  }
  return stream.messageClass;
}

// AttachmentName - the long file name, or the title of attachments without one.
std::u16string AttachmentName(const tnef::TnefAttachment& attachment) {
  if (auto name = tnef::TnefTextProperty(attachment.properties, kPrAttachLongFileNameW,
                               kPrAttachLongFileNameA)) {
    return std::move(*name);
  }
  return Wide(TnefNarrowText(attachment.title));
}

// KeyMatches - whether a correlation key holds the correlator (the key is stored with a
// terminator).
bool KeyMatches(const tnef::TnefValue& key, std::string_view correlator) {
  std::string_view bytes(reinterpret_cast<const char*>(key.data.data()),
                         std::min<size_t>(key.size, key.data.size()));
  while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
  return !correlator.empty() && bytes == correlator;
}

void Dump(std::string_view bytes, int32_t level) {
  (void)report::WriteMailDump(bytes, level, nullptr, nullptr);
}

bool Exempt(const CheckContext& context, int level, const char16_t* format, const char16_t* what) {
  Log(context, level, format, what);
  return true;
}

// ClassDecision - the exemptions of step five: the message's kind by its properties and class.
bool ClassDecision(const CheckContext& context, const tnef::TnefStream& stream) {
  const config::EngineSettings& settings = context.settings;
  const tnef::TnefPropertyList& properties = stream.messageProperties;
  if (tnef::TnefFirstValue(properties, kPrOutlookForm) != nullptr) {
    return Exempt(context, 2, u"Message is an %ls (ignoring)",
                  u"Outlook form and unsutable for a disclaimer");
  }
  const std::string kind = MessageClass(stream);
  const auto has = [&](const char* marker) { return ContainsNoCase(kind, marker); };
  if (has("OofTemplate")) {
    return Exempt(context, 2, u"Message is an %ls (ignoring)",
                  u"Out Of Office Assistant and unsutable for a disclaimer");
  }
  if (settings.addToCalendarMessages != insert::kYes && has("Meeting.Request")) {
    return Exempt(context, 3, u"Message is a %ls (ignoring)", u"meeting request");
  }
  if (settings.addToStatus == insert::kNo) {
    if (has("REPORT.IPM.NOTE.DR")) {
      return Exempt(context, 3, u"Message is a %ls (ignoring)", u"delivery receipt");
    }
    if (has("REPORT.IPM.NOTE.NDR")) {
      return Exempt(context, 3, u"Message is a %ls (ignoring)", u"non-delivery receipt");
    }
  }
  if (has("REPORT.IPM.NOTE.IPNRN")) {
    return Exempt(context, 3, u"Message is a %ls (ignoring)", u"read receipt");
  }
  if (has("REPORT.IPM.NOTE.IPNNRN")) {
    return Exempt(context, 3, u"Message is a %ls (ignoring)", u"not-read receipt");
  }
  if (has("IPM.Note.SMIME.MultipartSigned")) {
    return Exempt(context, 3, u"%ls message (ignoring)", u"Signed");
  }
  if (has("IPM.Note.SMIME")) return Exempt(context, 3, u"%ls message (ignoring)", u"Encrypted");
  if (settings.ignoreOutlookVoting == insert::kYes &&
      tnef::TnefFirstValue(properties, kPrVotingButtons) != nullptr) {
    return Exempt(context, 3, u"Message has an %ls (ignoring)", u"Outlook voting button");
  }
  if (!settings.ignoreTnefHtmlElement.empty()) {
    if (const tnef::TnefValue* html = tnef::TnefFirstValue(properties, tnef::kPrHtml)) {
      const std::string_view text(reinterpret_cast<const char*>(html->data.data()),
                                  std::min<size_t>(html->size, html->data.size()));
      if (text.find(settings.ignoreTnefHtmlElement) != std::string_view::npos) {
        return Exempt(context, 3, u"Message is an %ls (ignoring)", u"embedded Excel sheet");
      }
    }
  }
  return false;
}

// IsEmbeddedContact - whether an attachment's data object is a TNEF message of class
// "IPM.Contact".
bool IsEmbeddedContact(const CheckContext& context, const tnef::TnefAttachment& attachment) {
  const tnef::TnefValue* object = tnef::TnefFirstValue(attachment.properties, kPrAttachDataObject);
  const size_t size = object ? std::min<size_t>(object->size, object->data.size()) : 0;
  if (size <= kObjectIdBytes) return false;
  tnef::TnefStream embedded;
  tnef::TnefInitMessage(embedded);
  embedded.hooks.sink = &context.sink;
  if (tnef::TnefReadStream(object->data.data() + kObjectIdBytes, size - kObjectIdBytes,
                           embedded) != tnef::kTnefOk) {
    Log(context, 1, u"Failed to process the TNEF embedded attachment");
    return false;
  }
  return ContainsNoCase(MessageClass(embedded), "IPM.Contact");
}

// AttachmentDecision - the walk over the attachments: exempt attachments and embedded
// contacts, and the names, count and size of the others for the details.
bool AttachmentDecision(const CheckContext& context, const tnef::TnefStream& stream,
                        MailDetails& details) {
  const std::u16string& exemptName = context.settings.exemptTnefAttachment;
  std::u16string names;
  int count = 0;
  uint64_t size = 0;
  for (const tnef::TnefAttachment& attachment : stream.attachments) {
    const std::u16string name = AttachmentName(attachment);
    if (name.find(kOwnImageMark) != std::u16string::npos) continue;
    names += u'<';
    names += name;
    names += u'>';
    ++count;
    size += std::min<size_t>(attachment.data.size, attachment.data.data.size());
    if (!exemptName.empty() && name.find(exemptName) != std::u16string::npos) {
      return Exempt(context, 2, u"Message has an %ls (ignoring)", u"exempt attachment");
    }
    if (context.settings.addToContactMessages != insert::kYes &&
        IsEmbeddedContact(context, attachment)) {
      return Exempt(context, 2, u"Message has an %ls (ignoring)", u"embedded contact");
    }
  }
  if (count > 0) message::FormatSizeText(details, names, count, size);
  details.tnefAttachmentsRead = true;
  return false;
}

// TnefDecision - the decision over a message and its TNEF part.
bool TnefDecision(const CheckContext& context, std::string_view content, const TnefPart& part,
                  MailDetails& details) {
  const config::EngineSettings& settings = context.settings;
  if (settings.logLevel >= 3 && settings.dumpTnef == 1) Dump(part.data, 4);
  if (settings.logLevel >= 3 && settings.dumpTnef == 2) Dump(content, 4);
  tnef::TnefStream stream;
  tnef::TnefInitMessage(stream);
  stream.hooks.sink = &context.sink;
  const int result = tnef::TnefReadStream(part.data.data(), part.data.size(), stream);
  if (result != tnef::kTnefOk) {
    Log(context, 1, u"Error processing TNEF mail message content %d", result);
    Dump(content, 2);
    return false;
  }
  const tnef::TnefValue* key = tnef::TnefFirstValue(stream.messageProperties, kPrTnefCorrelationKey);
  if (key == nullptr) {
    Log(context, 2, u"Did not find the TNEF correlation key");
    return false;
  }
  if (!KeyMatches(*key, part.correlator)) {
    Log(context, 2, u"Did not find the TNEF correlator (%ls) in the TNEF structure",
        Wide(part.correlator));
    Dump(content, 2);
    return false;
  }
  details.tnefMatched = true;
  return ClassDecision(context, stream) || AttachmentDecision(context, stream, details);
}

// HoldsNoCase - whether content holds word (in lower case) in any case. The search skips ahead
// by up to the word's length at each step, over a table of the bytes (no hashing, no locale),
// so the test costs little on a large message without it.
bool HoldsNoCase(std::string_view content, std::string_view word) {
  const size_t last = word.size() - 1;
  const auto lower = [](unsigned char c) {
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  };
  std::array<uint8_t, 256> skip;
  skip.fill(static_cast<uint8_t>(word.size()));
  for (size_t i = 0; i < last; ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    skip[c] = static_cast<uint8_t>(last - i);
    if (c >= 'a' && c <= 'z') skip[c - ('a' - 'A')] = static_cast<uint8_t>(last - i);
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
  for (size_t at = 0; at + word.size() <= content.size();) {
    const unsigned char end = bytes[at + last];
    if (lower(end) == static_cast<unsigned char>(word[last])) {
      size_t i = 0;
      while (i < last && lower(bytes[at + i]) == static_cast<unsigned char>(word[i])) ++i;
      if (i == last) return true;
    }
    at += skip[end];
  }
  return false;
}

// HeaderBeforeEmptyLine - the bytes before the message's first empty line (an LF after an LF,
// or a CR LF after one): at least the header block GMime reads for the message's own entity.
std::string_view HeaderBeforeEmptyLine(std::string_view content) {
  for (size_t lf = 0;; ++lf) {
    lf = content.find('\n', lf);
    if (lf == std::string_view::npos) return content;
    const std::string_view next = content.substr(lf + 1);
    if (next.starts_with('\n') || next.starts_with("\r\n")) return content.substr(0, lf + 1);
  }
}

// MayHoldTnef - whether content may have an application/ms-tnef part: it names the type. A
// message whose header names no multipart has one entity, its own, and its header names the
// type when that is TNEF; only the header is read then (a large HTML or plain message is not
// searched whole).
bool MayHoldTnef(std::string_view content) {
  constexpr std::string_view kType = "application/ms-tnef";
  if (content.starts_with('\n') || content.starts_with("\r\n")) return HoldsNoCase(content, kType);
  const std::string_view header = HeaderBeforeEmptyLine(content);
  return HoldsNoCase(HoldsNoCase(header, "multipart") ? content : header, kType);
}

// Decide - the decision over a raw message; a message without a TNEF part is not exempt.
bool Decide(const CheckContext& context, std::string_view content, MailDetails& details) {
  const std::optional<TnefPart> part = FindTnefContent(content);
  return part && TnefDecision(context, content, *part, details);
}

}  // namespace

std::optional<TnefPart> FindTnefContent(std::string_view content) {
  // Most mail carries no TNEF: only a message that may hold it is parsed.
  if (!MayHoldTnef(content)) return std::nullopt;
  message::EnsureGMime();
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(content.data(), content.size()));
  GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GObjectPtr<GMimeMessage> parsed(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!parsed) return std::nullopt;
  GMimePart* leaf = FindTnefLeaf(g_mime_message_get_mime_part(parsed.get()), 0);
  if (leaf == nullptr) return std::nullopt;
  TnefPart part;
  part.data = PartContent(leaf);
  std::string correlator =
      message::GetHeaderValue(content.substr(0, message::FindHeaderEnd(content)),
                              "X-MS-TNEF-Correlator:")
          .value_or(std::string());
  const size_t first = correlator.find_first_not_of(" \t\r\n");
  if (first != std::string::npos) {
    part.correlator = correlator.substr(first, correlator.find_last_not_of(" \t\r\n") - first + 1);
  }
  return part;
}

bool IsUnsuitableMessage(const CheckContext& context, MailDetails& details) {
  const common::FunctionCodeGuard guard(code::kIsUnsuitableMessage);
  return Guarded(context, kEventTnefContent, false, [&] {
    if (context.settings.ignoreTnefMail == insert::kYes) return false;
    if (!ContentIsValid(context, details, u"TNEF attachment")) return false;
    return Decide(context, details.content, details);
  });
}

bool SinkIsUnsuitableMessage(const CheckContext& context, MailMsgProperties& message,
                             MailDetails& details) {
  const common::FunctionCodeGuard guard(code::kIsUnsuitableMessage);
  return Guarded(context, kEventTnefContent, false, [&] {
    // Read where it lies when the message object hands its bytes out; copied otherwise.
    if (const std::optional<std::string_view> view = message.ContentView())
      return Decide(context, *view, details);
    const std::optional<std::string> content = ReadWholeContent(message);
    return content && Decide(context, *content, details);
  });
}

}  // namespace drelm::engine::checks
