// tnef_rebuild.cpp - RebuildTnefMessageAsMime and its encoders.
#include "engine/archive/tnef_rebuild.h"

#include <time.h>

#include <algorithm>

#include "common/codecs/base64.h"
#include "engine/checks/tnef_content.h"
#include "engine/message/header_lines.h"
#include "engine/mime/charset.h"
#include "engine/report/engine_log.h"
#include "engine/rtf/compressed_rtf.h"
#include "engine/tnef/tnef.h"
#include "engine/tnefmsg/tnef_rewrite.h"
#include "engine/util/md5.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::archive {
namespace {

using report::LogLine;

constexpr uint32_t kPrDisplayNameW = 0x3001001Fu;
constexpr uint32_t kPrDisplayNameA = 0x3001001Eu;
constexpr size_t kLineLength = 76;

// The header lines that described the TNEF body and are written anew.
constexpr std::string_view kReplacedHeaders[] = {
    "X-MS-TNEF-Correlator:", "Content-Type:", "MIME-Version:", "X-Mailer:",
    "Content-Transfer-Encoding:", "Content-Disposition:"};

std::string_view ValueBytes(const tnef::TnefValue& value) {
  return {reinterpret_cast<const char*>(value.data.data()),
          std::min<size_t>(value.size, value.data.size())};
}

// Text - a string property as UTF-8 (the wide form first); nullopt when absent or empty.
std::optional<std::string> Text(const tnef::TnefPropertyList& list, uint32_t wide, uint32_t narrow) {
  const std::optional<std::u16string> text = tnef::TnefTextProperty(list, wide, narrow);
  if (!text || text->empty()) return std::nullopt;
  return platform::text::Utf16ToUtf8(*text);
}

std::string Trimmed(std::string_view bytes) {
  while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
  return std::string(bytes);
}

// Parameter - name="value", or the RFC 2231 form for a value that needs more than ASCII.
std::string Parameter(std::string_view name, std::string_view value) {
  const bool plain = mime::IsAscii(value) && value.find_first_of("\"\\\r\n") == std::string_view::npos;
  if (plain) return std::string(name) + "=\"" + std::string(value) + "\"";
  std::string out = std::string(name) + "*=utf-8''";
  for (unsigned char c : value) {
    if (std::isalnum(c) || std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) !=
                               std::string_view::npos)
      out += static_cast<char>(c);
    else
      out += platform::text::FormatString("%%%02X", static_cast<unsigned>(c));
  }
  return out;
}

// Boundary - "----_=_NextPart_001_" and 17 digits of the MD5 of the local time's text.
std::string Boundary() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char text[32] = {};
  ::asctime_r(&local, text);
  std::string digits = util::Md5HexOfString(text).substr(0, 17);
  digits[8] = '.';
  return "----_=_NextPart_001_" + digits;
}

void AppendTextPart(std::string& out, const std::string& boundary, const char* type,
                    std::string_view charset, std::string_view text) {
  out += "--" + boundary + "\r\nContent-Type: " + type + ";\r\n\tcharset=\"" +
         std::string(charset) + "\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
  out += QuotedPrintable(text);
  out += "\r\n\r\n";
}

}  // namespace

std::string QuotedPrintable(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  size_t column = 0;
  auto put = [&](std::string_view piece) {
    if (column + piece.size() > kLineLength - 1) {
      out += "=\r\n";
      column = 0;
    }
    out += piece;
    column += piece.size();
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      out += "\r\n";
      column = 0;
      ++i;
      continue;
    }
    const bool lineEnd = i + 1 == bytes.size() || (bytes[i + 1] == '\r' && i + 2 < bytes.size() &&
                                                   bytes[i + 2] == '\n');
    const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEnd);
    if (literal) {
      const char one[1] = {static_cast<char>(c)};
      put(std::string_view(one, 1));
    } else {
      put(platform::text::FormatString("=%02X", static_cast<unsigned>(c)));
    }
  }
  return out;
}

std::optional<std::string> RebuildTnefMessageAsMime(const insert::MailDetails& details) {
  const std::optional<checks::TnefPart> part = checks::FindTnefContent(details.content);
  if (!part) {
    LogLine(2, "TNEF attachment is not present");
    return std::nullopt;
  }
  if (part->correlator.size() < 3) {
    LogLine(2, "TNEF correlator is not present");
    return std::nullopt;
  }
  tnef::TnefStream stream;
  tnef::TnefInitMessage(stream);
  const int read = tnef::TnefReadStream(part->data.data(), part->data.size(), stream);
  if (read != tnef::kTnefOk || stream.partial) {
    LogLine(1, "Error processing TNEF mail message content%s", stream.partial ? " (partial)" : "");
    return std::nullopt;
  }
  const tnef::TnefPropertyList& properties = stream.messageProperties;
  const tnef::TnefValue* key = tnef::TnefFirstValue(properties, tnef::kPrTnefCorrelationKey);
  if (!key) {
    LogLine(2, "Did not find the TNEF correlation key");
    return std::nullopt;
  }
  if (Trimmed(ValueBytes(*key)) != part->correlator) {
    LogLine(2, "Did not find the TNEF correlator (%s) in the TNEF structure", part->correlator.c_str());
    return std::nullopt;
  }

  std::string out;
  out.reserve(details.content.size() + details.content.size() / 3);
  for (const message::HeaderLine& header : message::ParseHeaderList(details.content)) {
    const bool replaced = std::any_of(std::begin(kReplacedHeaders), std::end(kReplacedHeaders),
                                      [&](std::string_view name) {
                                        return message::StartsWithNoCase(header.line, name);
                                      });
    if (!replaced) out.append(header.line).append("\r\n");
  }
  const std::string boundary = Boundary();
  out += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"" + boundary +
         "\"\r\nX-MS-TNEF-Correlator:\r\nX-Mailer: Drelm Disclaimer 4.1.0\r\n\r\n"
         "This is a multi-part message in MIME format.\r\n\r\n";

  uint32_t codePage = 0;
  if (const tnef::TnefValue* page = tnef::TnefFirstValue(properties, tnefmsg::kPrInternetCpid)) {
    const std::string_view b = ValueBytes(*page);
    if (b.size() >= 4)
      codePage = static_cast<uint8_t>(b[0]) | (static_cast<uint8_t>(b[1]) << 8) |
                 (static_cast<uint8_t>(b[2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(b[3])) << 24);
  }
  if (const tnef::TnefValue* rtf = tnef::TnefFirstValue(properties, tnefmsg::kPrRtfCompressed)) {
    if (const std::optional<std::string> text = rtf::DecompressRtf(ValueBytes(*rtf))) {
      const std::string body = Trimmed(*text);
      AppendTextPart(out, boundary, "text/rtf", mime::IsAscii(body) ? "us-ascii" : "iso-8859-1", body);
    }
  }
  if (tnef::TnefFirstValue(properties, tnefmsg::kPrBodyW)) {
    if (const std::optional<std::string> text = Text(properties, tnefmsg::kPrBodyW, 0))
      AppendTextPart(out, boundary, "text/plain", "utf-8", *text);
  } else if (const tnef::TnefValue* narrow = tnef::TnefFirstValue(properties, tnefmsg::kPrBodyA)) {
    const std::string body = Trimmed(ValueBytes(*narrow));
    std::string charset = tnefmsg::CodePageCharset(codePage);
    if (mime::IsAscii(body)) charset = "us-ascii";
    if (charset.empty()) charset = "windows-1252";
    AppendTextPart(out, boundary, "text/plain", charset, body);
  }
  if (const tnef::TnefValue* html = tnef::TnefFirstValue(properties, tnef::kPrHtml)) {
    const std::string body = Trimmed(ValueBytes(*html));
    AppendTextPart(out, boundary, "text/html", tnefmsg::HtmlCharset(body, codePage), body);
  }

  int number = 0;
  for (const tnef::TnefAttachment& attachment : stream.attachments) {
    ++number;
    if (attachment.data.size == 0) {
      LogLine(2, "Invalid TNEF attachment");
      continue;
    }
    std::optional<std::string> file =
        Text(attachment.properties, tnef::kPrAttachLongFileNameW, tnef::kPrAttachLongFileNameA);
    if (!file && attachment.title.size > 0) file = Trimmed(ValueBytes(attachment.title));
    if (!file || file->empty()) {
      // The attachment is kept under a made-up name rather than left out of the archive.
      LogLine(2, "Did not find the TNEF attachment file name");
      file = platform::text::FormatString("attachment-%d.dat", number);
    }
    std::optional<std::string> display = Text(attachment.properties, kPrDisplayNameW, kPrDisplayNameA);
    if (!display) {
      LogLine(2, "Did not find the TNEF attachment display name");
      display = file;
    }
    const std::string encoded = common::Base64EncodeToString(ValueBytes(attachment.data));
    out += "--" + boundary + "\r\nContent-Type: application/octet-stream;\r\n\t" +
           Parameter("name", *display) + "\r\nContent-Disposition: attachment;\r\n\t" +
           Parameter("filename", *file) + "\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    for (size_t i = 0; i < encoded.size(); i += kLineLength)
      out.append(encoded, i, kLineLength).append("\r\n");
    out += "\r\n";
  }
  out += "--" + boundary + "--\r\n\r\n";
  return out;
}

}  // namespace drelm::engine::archive
