// tnef_rewrite.cpp - the TNEF bodies, the pictures, the marker and the part written back.
#include "engine/tnefmsg/tnef_rewrite.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unordered_map>

#include "common/codecs/checksum.h"
#include "engine/insert/body_insertion.h"
#include "engine/mime/charset.h"
#include "engine/mime/mime_message.h"
#include "engine/report/message_files.h"
#include "engine/richtext/rich_text_placement.h"
#include "engine/rtf/compressed_rtf.h"
#include "engine/tnef/tnef.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::tnefmsg {
namespace {

using insert::DisclaimerBodyType;
using insert::kDisclaimerAdded;
using insert::kEFail;
using insert::kNothingAdded;
using platform::text::FormatString;

// Components TnefAddFileAttachment writes for one attachment.
constexpr uint32_t kComponentsPerAttachment = 6;

bool IsTnefType(GMimeObject* part) {
  return GMIME_IS_PART(part) && mime::MediaType(part) == "application/ms-tnef";
}

// FindTnefPart - the first application/ms-tnef leaf of the message, within the MIME bounds.
GMimePart* FindTnefPart(const mime::MimeMessage& message) {
  GMimePart* found = nullptr;
  mime::WalkParts(message.Root(), [&](GMimeObject* part, GMimeMultipart*, size_t) {
    if (!IsTnefType(part)) return true;
    found = GMIME_PART(part);
    return false;
  });
  return found;
}

std::optional<std::string> DecodedBytes(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return std::string();
  mime::GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
  if (g_mime_data_wrapper_write_to_stream(content, out.get()) < 0) return std::nullopt;
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// SetPartBytes - the part's content replaced by bytes in its own transfer encoding; a part that
// declared none (or 7bit, which cannot carry a TNEF stream) is written in base64. True when the
// new bytes travel as they are (binary or 8bit), where line starts matter to the transport.
bool SetPartBytes(GMimePart* part, std::string_view bytes) {
  mime::GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(),
                                                                         bytes.size()));
  mime::GObjectPtr<GMimeDataWrapper> content(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  GMimeContentEncoding encoding = g_mime_part_get_content_encoding(part);
  if (encoding == GMIME_CONTENT_ENCODING_DEFAULT || encoding == GMIME_CONTENT_ENCODING_7BIT)
    encoding = GMIME_CONTENT_ENCODING_BASE64;
  g_mime_part_set_content(part, content.get());
  g_mime_part_set_content_encoding(part, encoding);
  return encoding == GMIME_CONTENT_ENCODING_BINARY || encoding == GMIME_CONTENT_ENCODING_8BIT;
}

std::string_view Chars(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// PropertyBytes - an indexed message property's value, or nullopt.
std::optional<std::string> PropertyBytes(const tnef::TnefStream& stream, uint32_t tag) {
  const tnef::TnefIndexEntry* entry = tnef::TnefFindProperty(stream, tag);
  if (!entry) return std::nullopt;
  return std::string(Chars(tnef::TnefPropertyValue(stream, *entry)));
}

std::optional<uint32_t> PropertyLong(const tnef::TnefStream& stream, uint32_t tag) {
  const std::optional<std::string> bytes = PropertyBytes(stream, tag);
  if (!bytes || bytes->size() < 4) return std::nullopt;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes->data());
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

bool SetProperty(tnef::TnefStream& stream, uint32_t tag, std::string_view bytes) {
  return tnef::TnefSetPropertyData(stream, tag, bytes.data(), static_cast<uint32_t>(bytes.size())) ==
         tnef::kTnefOk;
}

// MessageCodePage - the code page the message's 8-bit texts are in.
uint32_t MessageCodePage(const tnef::TnefStream& stream) {
  if (const auto page = PropertyLong(stream, kPrInternetCpid)) return *page;
  if (const auto page = PropertyLong(stream, kPrMessageCodepage)) return *page;
  return stream.oemCodePage;
}

// DeclaredCharset - the charset name written after "charset" in html, empty when none.
std::string DeclaredCharset(std::string_view html) {
  constexpr std::string_view kWord = "charset";
  auto it = std::search(html.begin(), html.end(), kWord.begin(), kWord.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
  if (it == html.end()) return {};
  it += static_cast<std::ptrdiff_t>(kWord.size());
  while (it != html.end() && (std::isspace(static_cast<unsigned char>(*it)) || *it == '=' ||
                              *it == '"' || *it == '\''))
    ++it;
  std::string name;
  while (it != html.end() && name.size() < 40 &&
         (std::isalnum(static_cast<unsigned char>(*it)) || *it == '-' || *it == '_' ||
          *it == '.' || *it == ':'))
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(*it++)));
  return name;
}

// TrailingZeros - how many zero units end a string value (1 byte, or 2 for UTF-16).
size_t TrailingZeros(std::string_view bytes, size_t unit) {
  size_t n = 0;
  while (bytes.size() >= n + unit && bytes.substr(bytes.size() - n - unit, unit) ==
                                         std::string_view("\0\0", unit))
    n += unit;
  return n;
}

// Rewriter - one rewrite's state.
class Rewriter {
 public:
  Rewriter(const insert::MailDetails& details, const TnefRewriteSettings& settings,
           const insert::InsertContext& context)
      : details_(details), settings_(settings), context_(context), sink_(context.sink) {}

  TnefRewrite Run(mime::MimeMessage* message, std::string_view content,
                  std::string_view recipients);

 private:
  bool RichText(tnef::TnefStream& stream);
  bool Html(tnef::TnefStream& stream, int32_t* index);
  bool PlainText(tnef::TnefStream& stream);
  void Pictures(tnef::TnefStream& stream, int32_t index, TnefRewrite& out);
  void BodyFailed(std::u16string_view text) {
    sink_.ReportEvent(kEventBodyFailed, 2, text);
  }

  const insert::MailDetails& details_;
  const TnefRewriteSettings& settings_;
  const insert::InsertContext& context_;
  insert::InsertSink& sink_;
  uint32_t removedComponents_ = 0;
};

bool Rewriter::RichText(tnef::TnefStream& stream) {
  const std::optional<std::string> stored = PropertyBytes(stream, kPrRtfCompressed);
  if (!stored || !rtf::IsCompressedRtf(*stored)) return false;
  const std::optional<std::string> raw = rtf::DecompressRtf(*stored);
  if (!raw) {
    sink_.LogMsg(2, u"The TNEF RTF body could not be decompressed");
    return false;
  }
  // Trailing NULs some writers count into the raw size are not part of the document.
  const size_t zeros = TrailingZeros(*raw, 1);
  const std::string_view document(raw->data(), raw->size() - zeros);
  std::u16string body = richtext::RtfBytesToText(document);
  const insert::AddOutcome added =
      insert::CreateAndAddDisclaimer(body, details_, DisclaimerBodyType::kRichText, context_);
  if (added.result < 0) BodyFailed(u"Failed to write the new TNEF RTF body");
  if (added.result != kDisclaimerAdded) return false;
  std::optional<std::string> bytes = richtext::RtfTextToBytes(body);
  if (bytes) bytes->append(zeros, '\0');
  std::optional<std::string> compressed = bytes ? rtf::CompressRtf(*bytes) : std::nullopt;
  bool stored_ok = compressed && SetProperty(stream, kPrRtfCompressed, *compressed);
  if (stored_ok) {
    // The stored value must give back exactly the new text.
    const std::optional<std::string> back = PropertyBytes(stream, kPrRtfCompressed);
    const std::optional<std::string> check = back ? rtf::DecompressRtf(*back) : std::nullopt;
    stored_ok = check && *check == *bytes;
    if (!stored_ok) static_cast<void>(SetProperty(stream, kPrRtfCompressed, *stored));
  }
  if (!stored_ok) {
    sink_.LogMsg(1, u"Failed to store the new TNEF RTF body");
    if (bytes) static_cast<void>(report::WriteMailDump(*bytes, 2, "Dumping failed TNEF RTF body",
                                                       nullptr));
  }
  return stored_ok;
}

bool Rewriter::Html(tnef::TnefStream& stream, int32_t* index) {
  const tnef::TnefIndexEntry* entry = tnef::TnefFindProperty(stream, tnef::kPrHtml);
  if (!entry) return false;
  const std::string stored(Chars(tnef::TnefPropertyValue(stream, *entry)));
  const size_t zeros = TrailingZeros(stored, 1);
  const std::string_view html(stored.data(), stored.size() - zeros);
  const std::string charset = HtmlCharset(html, MessageCodePage(stream));
  std::optional<std::u16string> body = mime::DecodeCharset(html, charset);
  if (!body) {
    sink_.LogMsg(2, FormatString(u"The TNEF HTML body is not valid %ls text",
                                 platform::text::Utf8ToUtf16(charset).c_str()));
    return false;
  }
  const insert::AddOutcome added =
      insert::CreateAndAddDisclaimer(*body, details_, DisclaimerBodyType::kHtml, context_);
  *index = added.index;
  if (added.result < 0) BodyFailed(u"Failed to write the new TNEF HTML body");
  if (added.result != kDisclaimerAdded) return false;
  std::optional<std::string> bytes = EncodeHtml(*body, charset);
  if (!bytes) return false;
  bytes->append(zeros, '\0');
  if (!SetProperty(stream, tnef::kPrHtml, *bytes)) {
    BodyFailed(u"Failed to write the new TNEF HTML body");
    return false;
  }
  return true;
}

bool Rewriter::PlainText(tnef::TnefStream& stream) {
  const bool wide = tnef::TnefFindProperty(stream, kPrBodyW) != nullptr;
  const uint32_t tag = wide ? kPrBodyW : kPrBodyA;
  const std::optional<std::string> stored = PropertyBytes(stream, tag);
  if (!stored) return false;
  const size_t zeros = TrailingZeros(*stored, wide ? 2 : 1);
  const std::string_view text(stored->data(), stored->size() - zeros);
  std::string charset = wide ? "utf-16le" : CodePageCharset(MessageCodePage(stream));
  if (charset.empty() || (charset == "us-ascii" && !mime::IsAscii(text))) charset = "windows-1252";
  std::optional<std::u16string> body = mime::DecodeCharset(text, charset);
  if (!body) {
    sink_.LogMsg(2, u"The TNEF plain text body could not be read in its code page");
    return false;
  }
  const insert::AddOutcome added =
      insert::CreateAndAddDisclaimer(*body, details_, DisclaimerBodyType::kPlainText, context_);
  if (added.result < 0) BodyFailed(u"Failed to write the new TNEF plain text body");
  if (added.result != kDisclaimerAdded) return false;
  std::optional<std::string> bytes = mime::EncodeCharset(*body, charset);
  if (!bytes) {
    sink_.LogMsg(2, u"The disclaimer does not fit the TNEF plain text body's code page");
    return false;
  }
  bytes->append(zeros, '\0');
  return SetProperty(stream, tag, *bytes);
}

void Rewriter::Pictures(tnef::TnefStream& stream, int32_t index, TnefRewrite& out) {
  if (settings_.removeOldImages == insert::kYes) {
    const uint32_t before = stream.componentCount;
    out.imagesRemoved = tnef::TnefRemoveAttachments(stream, kImagePrefix, 1);
    if (out.imagesRemoved > 0) sink_.LogMsg(3, u"Removed embedded TNEF images");
    removedComponents_ = before - stream.componentCount;
  }
  int number = 0;
  auto embed = [&](std::u16string_view path, std::u16string_view contentId, bool directory) {
    const uint32_t crc = common::Crc32(path.data(), path.size() * sizeof(char16_t));
    const std::u16string name =
        FormatString(directory ? u"qe4bf5401%Xae%d" : u"qe4bf5401%Xte%d", crc, number++);
    const int added = tnef::TnefAddFileAttachment(stream, platform::text::Utf16ToUtf8(path), name,
                                                  contentId);
    const std::u16string p(path), id(contentId);
    if (added >= 0) {
      ++out.imagesAdded;
      sink_.LogMsg(3, FormatString(directory ? u"Embedded the AD/user TNEF image '%ls' %ls (%ls)"
                                             : u"Embedded the TNEF image '%ls' %ls (%ls)",
                                   p.c_str(), id.c_str(), name.c_str()));
    } else {
      sink_.LogMsg(1, FormatString(directory ? u"Failed to embed the AD/user image '%ls' %ls into "
                                               u"the TNEF message (%d,%d)"
                                             : u"Failed to embed the image '%ls' %ls into the "
                                               u"TNEF message (%d,%d)",
                                   p.c_str(), id.c_str(), added, number - 1));
    }
  };
  const auto& lists = settings_.htmlImages;
  if (index >= 0 && static_cast<size_t>(index) < lists.size()) {
    for (const domains::DisclaimerImage& image : lists[static_cast<size_t>(index)])
      embed(image.path, image.contentId, false);
  }
  for (const insert::DirectoryImage& image : details_.directoryImages) {
    if (image.path.empty()) continue;
    embed(image.path, image.contentId, true);
    std::remove(platform::text::Utf16ToUtf8(image.path).c_str());
  }
}


TnefRewrite Rewriter::Run(mime::MimeMessage* message, std::string_view content,
                          std::string_view recipients) {
  TnefRewrite out;
  out.result = kEFail;
  GMimePart* part = message && !message->Damaged() ? FindTnefPart(*message) : nullptr;
  std::optional<std::string> data = part ? DecodedBytes(part) : std::nullopt;
  if (!data) {
    sink_.LogMsg(1, u"Failed to find the TNEF content");
    return out;
  }
  tnef::TnefStream stream;
  tnef::TnefInitMessage(stream);
  stream.readMode = 2;
  stream.strictness = 2;
  stream.hooks = settings_.tnefHooks;
  stream.hooks.sink = &sink_;
  const int read = tnef::TnefReadStream(data->data(), data->size(), stream);
  const size_t oldSize = data->size();
  data.reset();  // the raw components hold every byte of it now
  if (read != tnef::kTnefOk || stream.partial) {
    // A stream read only in part is never rewritten: what was not read would be lost.
    sink_.LogMsg(1, FormatString(u"Error processing TNEF mail message content (%d)%ls", read,
                                 stream.partial ? u" (partial)" : u""));
    return out;
  }
  if (FindMarker(stream)) {
    sink_.LogMsg(3, u"TNEF message already processed (ignoring)");
    out.result = kNothingAdded;
    return out;
  }
  const uint32_t components = stream.componentCount;
  const uint32_t attachments = stream.attachmentCount;
  const uint32_t properties = stream.messageProperties.count;

  std::string marker(kMarkerId);
  marker += recipients;
  marker += '\0';
  if (tnef::TnefAddComponent(stream, 0, tnef::kLevelMessage, kMarkerAttribute, marker.data(),
                             static_cast<uint32_t>(marker.size())) == 0) {
    sink_.LogMsg(1, u"Failed to mark the TNEF message as processed (ignoring)");
    return out;
  }
  const bool richText = RichText(stream);
  int32_t index = -1;
  const bool html = Html(stream, &index);
  const bool plainText = PlainText(stream);
  if (html) Pictures(stream, index, out);
  if (!richText && !html && !plainText) {
    sink_.LogMsg(1, u"Failed to add the disclaimer to the TNEF message (ignoring)");
    out.result = kNothingAdded;
    return out;
  }

  std::vector<uint8_t> written;
  int result = tnef::TnefWrite(written, stream, nullptr, 0);
  const tnef::TnefHooks hooks = stream.hooks;
  tnef::TnefFreeMessage(stream);  // everything is in written now
  if (result == tnef::kTnefOk) {
    const uint32_t added = static_cast<uint32_t>(out.imagesAdded);
    const uint32_t removed = static_cast<uint32_t>(out.imagesRemoved);
    result = tnef::TnefCheckCounts(written.data(), written.size(),
                                   components + 1 + kComponentsPerAttachment * added -
                                       removedComponents_,
                                   attachments + added - removed, properties, hooks);
    if (result != tnef::kTnefOk) {
      sink_.LogMsg(1, FormatString(u"Error checking new TNEF message content (%d) [before %d,%d,%d "
                                   u"(added %d, removed %d)]",
                                   result, components, attachments, properties, out.imagesAdded,
                                   out.imagesRemoved));
    }
  }
  const std::string_view bytes(reinterpret_cast<const char*>(written.data()), written.size());
  if (result == tnef::kTnefOk && SetPartBytes(part, bytes) &&
      tnef::TnefFindLineStartHazard(written, false)) {
    sink_.LogMsg(3, u"Message requires TNEF conversion");
    result = kEFail;
  }
  const size_t newSize = written.size();
  std::vector<uint8_t>().swap(written);  // the part holds its own copy now
  if (result != tnef::kTnefOk) {
    sink_.LogMsg(1, FormatString(u"Failed to create the TNEF message %d %d/%d (ignoring)", result,
                                 static_cast<int>(newSize), static_cast<int>(oldSize)));
    static_cast<void>(report::WriteMailDump(content, 2, "Dumping the original TNEF message", nullptr));
    return out;
  }
  message->MarkChanged();
  out.content = message->Serialise();
  out.result = kDisclaimerAdded;
  return out;
}

}  // namespace

std::optional<std::string> TnefPartData(std::string_view content) {
  std::optional<mime::MimeMessage> message = mime::MimeMessage::Parse(content);
  if (!message || message->Damaged()) return std::nullopt;
  GMimePart* part = FindTnefPart(*message);
  return part ? DecodedBytes(part) : std::nullopt;
}

std::optional<std::string> FindMarker(tnef::TnefStream& stream) {
  for (const tnef::TnefComponent& component : stream.components) {
    if (component.id != kMarkerAttribute || component.level != tnef::kLevelMessage) continue;
    std::string_view text(reinterpret_cast<const char*>(component.data.data()),
                          component.data.size());
    text = text.substr(0, text.find('\0'));
    if (text.size() > kMarkerId.size() && text.substr(0, kMarkerId.size()) == kMarkerId)
      return std::string(text.substr(kMarkerId.size()));
    if (text == kMarkerId) return std::string();
  }
  return std::nullopt;
}

TnefRewrite RewriteTnefContent(std::string_view content, const insert::MailDetails& details,
                               std::string_view recipients, const TnefRewriteSettings& settings,
                               const insert::InsertContext& context) {
  std::optional<mime::MimeMessage> message = mime::MimeMessage::Parse(content);
  return RewriteTnefContent(message ? &*message : nullptr, content, details, recipients, settings,
                            context);
}

TnefRewrite RewriteTnefContent(mime::MimeMessage* message, std::string_view content,
                               const insert::MailDetails& details, std::string_view recipients,
                               const TnefRewriteSettings& settings,
                               const insert::InsertContext& context) {
  Rewriter rewriter(details, settings, context);
  return rewriter.Run(message, content, recipients);
}

std::string CodePageCharset(uint32_t codePage) {
  if (codePage == 0) return {};
  if (codePage == 65001) return "utf-8";
  if (codePage == 20127) return "us-ascii";
  if (codePage == 28591) return "iso-8859-1";
  for (const std::string& name : {FormatString("windows-%u", codePage),
                                  FormatString("cp%u", codePage)}) {
    if (mime::IsKnownCharset(name)) return name;
  }
  return {};
}

std::string HtmlCharset(std::string_view html, uint32_t codePage) {
  std::string charset = DeclaredCharset(html);
  if (charset.empty() || !mime::IsKnownCharset(charset)) charset = CodePageCharset(codePage);
  if (charset.empty()) charset = "windows-1252";
  if (mime::SameCharset(charset, "us-ascii") && !mime::IsAscii(html))
    charset = platform::text::IsValidUtf8(html) ? "utf-8" : "windows-1252";
  return charset;
}

std::optional<std::string> EncodeHtml(std::u16string_view text, std::string_view charset) {
  if (std::optional<std::string> whole = mime::EncodeCharset(text, charset)) return whole;
  if (!mime::IsKnownCharset(charset)) return std::nullopt;
  // Some characters do not fit: runs that fit go in as they are, the others as references.
  std::string out;
  std::unordered_map<char32_t, std::optional<std::string>> known;
  size_t i = 0;
  while (i < text.size()) {
    size_t n = 1;
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      n = 2;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      auto found = known.find(c);
      if (found == known.end())
        found = known.emplace(c, mime::EncodeCharset(text.substr(i, n), charset)).first;
      out += found->second ? *found->second : FormatString("&#%u;", static_cast<unsigned>(c));
    }
    i += n;
  }
  return out;
}

}  // namespace drelm::engine::tnefmsg
