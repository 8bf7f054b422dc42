// mail_details.cpp - InitMailDetails, ParseMailHeaders, FreeMailDetails, FormatSizeText.
#include "engine/message/mail_details.h"

#include <exception>
#include <new>

#include "engine/message/gmime_support.h"
#include "engine/message/header_address.h"
#include "engine/message/header_lines.h"
#include "engine/message/header_params.h"
#include "engine/message/mime_parts.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::message {

using platform::text::AnsiToWide;
using platform::text::FormatString;
using platform::text::Utf8ToUtf16;

bool InitMailDetails(std::unique_ptr<MailDetails>& details, std::string_view content) {
  if (details) return true;
  try {
    details = std::make_unique<MailDetails>();
  } catch (const std::bad_alloc&) {
    return false;
  }
  details->content = content;
  return true;
}

void FreeMailDetails(std::unique_ptr<MailDetails>& details) noexcept { details.reset(); }

void FormatSizeText(MailDetails& details, std::u16string_view names, int count, uint64_t size) {
  details.attachmentNames = names;
  details.attachmentCount = FormatString(u"%d", count);
  if (size > (1u << 20))
    details.attachmentSize = FormatString(u"%I64u MB", size >> 20);
  else if (size > (1u << 10))
    details.attachmentSize = FormatString(u"%I64u KB", size >> 10);
  else
    details.attachmentSize = FormatString(u"%I64u B", size);
}

uint32_t ImportanceOf(std::string_view value) noexcept {
  if (StartsWithNoCase(value, "High")) return 2;
  if (StartsWithNoCase(value, "Low")) return 1;
  return 0;
}

uint32_t SensitivityOf(std::string_view value) noexcept {
  if (StartsWithNoCase(value, "Personal")) return 1;
  if (StartsWithNoCase(value, "Private")) return 2;
  if (StartsWithNoCase(value, "Company-Confidential")) return 3;
  return 0;
}

namespace {

// Wide - a raw 8-bit value as wide text (UTF-8 where valid, else windows-1252).
std::u16string Wide(const std::optional<std::string>& value) {
  return value ? AnsiToWide(*value) : std::u16string();
}

// CountAttachments - the named top-level parts of a multipart message.
void CountAttachments(MailDetails& details, std::string_view content) {
  const std::optional<std::string> boundary = GetContentTypeBoundary(content, true);
  if (!boundary) return;
  const size_t body = FindBody(content);
  const MimeWalk walk = WalkMimeParts(content.substr(body), *boundary, false, false);
  std::u16string names;
  int count = 0;
  uint64_t size = 0;
  for (const MimePart& part : walk.parts) {
    const std::optional<std::string> name = GetContentDispositionFileName(part.headers);
    if (!name || name->empty() || name->find(kEngineImagePrefix) != std::string::npos) continue;
    names += u"<" + Utf8ToUtf16(*name) + u">";
    ++count;
    size += part.length;
  }
  if (count > 0) FormatSizeText(details, names, count, size);
}

}  // namespace

void ParseMailHeaders(MailDetails& details, InsertSink& sink) {
  const std::string_view content = details.content;
  if (content.empty()) {
    sink.LogMsg(1, u"Message content is invalid for mail details");
    return;
  }
  try {
    const std::string_view headers = content.substr(0, FindHeaderEnd(content));
    const std::optional<std::string> to = GetHeaderAddressList(headers, "To:");
    const std::optional<std::string> cc = GetHeaderAddressList(headers, "Cc:");
    const std::optional<std::string> bcc = GetHeaderAddressList(headers, "Bcc:");
    const std::optional<std::string> from = GetHeaderAddress(headers, "From:");
    const std::optional<std::string> subject = GetHeaderValue(headers, "Subject:");
    const std::optional<std::string> importance = GetHeaderValue(headers, "Importance:");
    const std::optional<std::string> sensitivity = GetHeaderValue(headers, "Sensitivity:");

    details.from = Wide(from);
    details.subject = subject ? Utf8ToUtf16(DecodeHeaderText(*subject)) : std::u16string();
    details.to = Wide(to);
    details.cc = Wide(cc);
    details.bcc = Wide(bcc);
    details.recipients = details.to;
    if (!details.to.empty() && !details.cc.empty()) details.recipients += u",";
    details.recipients += details.cc;
    details.importance = importance ? ImportanceOf(*importance) : 0;
    details.sensitivity = sensitivity ? SensitivityOf(*sensitivity) : 0;

    if (!details.tnefMatched) CountAttachments(details, content);
  } catch (const std::exception&) {
    sink.LogMsg(1, u"Failed to create the mail details");
  }
}

}  // namespace drelm::engine::message
