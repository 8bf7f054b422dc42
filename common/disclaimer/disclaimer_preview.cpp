// disclaimer_preview.cpp - the sample message that shows a disclaimer in place.
//
// The sample is taken from a "Preview.eml" file when one is given (its HTML for HTML
// disclaimers, else its first text part), otherwise it is a short built-in letter with a quoted
// reply. The result is always HTML for the preview frame; every piece of plain text in it is
// escaped, so neither the sample nor a disclaimer can add markup of its own.
#include <string>

#include "common/disclaimer/disclaimer_text.h"
#include "common/disclaimer/disclaimer_text_internal.h"
#include "platform/text/utf.h"

namespace drelm::common {
namespace {

using detail::FindNoCase;
using detail::MatchesTagAt;
using detail::TrimSpace;

constexpr size_t npos = std::u16string_view::npos;

constexpr std::u16string_view kSampleBody =
    u"Hello Sam,\r\n\r\n"
    u"Thank you for your question. This preview shows where your disclaimers\r\n"
    u"appear in a typical reply.\r\n\r\n"
    u"Best regards,\r\n\r\n"
    u"Alex Example\r\nSales Manager\r\nExample Trading Ltd.\r\n";

constexpr std::u16string_view kSampleQuote =
    u"  ----- Original Message -----\r\n"
    u"  From: Sam Sample\r\n"
    u"  To: Alex Example\r\n"
    u"  Sent: Monday, March 03, 2025 9:15 AM\r\n"
    u"  Subject: Product question\r\n\r\n"
    u"  Hello Alex,\r\n\r\n"
    u"  Could you tell me more about your products?\r\n\r\n"
    u"  Sam\r\n";

constexpr std::u16string_view kQuoteOpen =
    u"<BLOCKQUOTE dir=ltr style=\"PADDING-LEFT: 5px; MARGIN-LEFT: 5px; "
    u"BORDER-LEFT: #000000 2px solid; MARGIN-RIGHT: 0px\">";

// DecodeQuotedPrintable - soft line breaks removed, "=XX" turned into its byte.
std::string DecodeQuotedPrintable(std::string_view in) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '=') {
      out += in[i];
    } else if (in.substr(i + 1, 2) == "\r\n") {
      i += 2;
    } else if (in.substr(i + 1, 1) == "\n") {
      i += 1;
    } else if (i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
      out += static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2]));
      i += 2;
    } else {
      out += '=';
    }
  }
  return out;
}

// HeaderEnd - the position after the blank line that ends the header block at from; npos.
size_t HeaderEnd(std::u16string_view text, size_t from) {
  const size_t crlf = text.find(u"\r\n\r\n", from);
  const size_t lf = text.find(u"\n\n", from);
  if (crlf != npos && (lf == npos || crlf < lf)) return crlf + 4;
  return lf == npos ? npos : lf + 2;
}

// IsQuotedPrintable - whether a header block declares quoted-printable content.
bool IsQuotedPrintable(std::u16string_view headers) {
  return FindNoCase(headers, "quoted-printable") != npos;
}

// Decoded - a body as wide text, quoted-printable decoded when its headers say so.
std::u16string Decoded(std::u16string_view headers, std::u16string_view body) {
  if (!IsQuotedPrintable(headers)) return std::u16string(body);
  return platform::text::AnsiToWide(DecodeQuotedPrintable(platform::text::WideToAnsi(body)));
}

// BoundaryOf - the boundary parameter of the headers, or empty.
std::u16string BoundaryOf(std::u16string_view headers) {
  size_t at = FindNoCase(headers, "boundary=");
  if (at == npos) return {};
  at += 9;
  if (at < headers.size() && headers[at] == u'"') {
    const size_t end = headers.find(u'"', at + 1);
    return end == npos ? std::u16string() : std::u16string(headers.substr(at + 1, end - at - 1));
  }
  size_t end = at;
  while (end < headers.size() && !detail::IsSpace(headers[end]) && headers[end] != u';') ++end;
  return std::u16string(headers.substr(at, end - at));
}

// SampleHtml - the "<html" .. "</html>" part of the message, or empty.
std::u16string SampleHtml(std::u16string_view eml) {
  const size_t start = FindNoCase(eml, "<html");
  if (start == npos) return {};
  const size_t end = FindNoCase(eml, "</html>", start);
  if (end == npos) return {};
  // The headers of the part that holds the HTML: from its boundary line to the HTML.
  const size_t part = eml.rfind(u"\n--", start);
  const std::u16string_view headers =
      eml.substr(part == npos ? 0 : part, start - (part == npos ? 0 : part));
  return Decoded(headers, eml.substr(start, end + 7 - start));
}

// SamplePlain - the first text part of the message (the whole body when it is not multipart).
std::u16string SamplePlain(std::u16string_view eml) {
  const size_t header_end = HeaderEnd(eml, 0);
  if (header_end == npos) return {};
  const std::u16string_view headers = eml.substr(0, header_end);
  const std::u16string boundary = BoundaryOf(headers);
  if (boundary.empty()) return Decoded(headers, eml.substr(header_end));
  const std::u16string delimiter = u"--" + boundary;
  const size_t first = eml.find(delimiter, header_end);
  if (first == npos) return {};
  const size_t part_headers = first + delimiter.size();
  const size_t body = HeaderEnd(eml, part_headers);
  if (body == npos) return {};
  size_t end = eml.find(u"\n" + delimiter, body);
  if (end == npos)
    end = eml.size();
  else if (end > body && eml[end - 1] == u'\r')
    --end;
  return Decoded(eml.substr(part_headers, body - part_headers), eml.substr(body, end - body));
}

// DisclaimerHtml - one disclaimer as it stands in the preview.
std::u16string DisclaimerHtml(bool html, std::u16string_view text, size_t limit) {
  if (text.empty()) return {};
  if (html) return StripHtmlDocumentTags(text.substr(0, limit));
  std::u16string out;
  PlainTextToPreHtml(out, kPreHtmlPlain, text, limit);
  return out;
}

// TagAfter - the end of the first tag named open at or after from; npos.
size_t TagAfter(std::u16string_view html, std::string_view open, size_t from) {
  for (size_t at = FindNoCase(html, open, from); at != npos; at = FindNoCase(html, open, at + 1)) {
    if (!MatchesTagAt(html, at, open)) continue;
    const size_t end = html.find(u'>', at);
    return end == npos ? npos : end + 1;
  }
  return npos;
}

// TagStart - the start of the first tag named open at or after from; npos.
size_t TagStart(std::u16string_view html, std::string_view open, size_t from) {
  for (size_t at = FindNoCase(html, open, from); at != npos; at = FindNoCase(html, open, at + 1))
    if (MatchesTagAt(html, at, open) || html.substr(at + open.size(), 1) == u">") return at;
  return npos;
}

}  // namespace

// BuildPreviewMessage - see the header.
std::u16string BuildPreviewMessage(bool html, std::u16string_view top,
                                   std::u16string_view signature, std::u16string_view bottom,
                                   int positioning, std::optional<std::string_view> preview_eml,
                                   size_t limit) {
  const bool has_top = positioning == 1 || positioning == 3 || positioning == 4 || positioning == 6;
  const bool has_signature =
      positioning == 2 || positioning == 4 || positioning == 5 || positioning == 6;
  const bool has_bottom =
      positioning == 0 || positioning == 3 || positioning == 5 || positioning == 6;
  const std::u16string top_html = has_top ? DisclaimerHtml(html, top, limit) : std::u16string();
  const std::u16string signature_html =
      has_signature ? DisclaimerHtml(html, signature, limit) : std::u16string();
  const std::u16string bottom_html =
      has_bottom ? DisclaimerHtml(html, bottom, limit) : std::u16string();

  std::u16string eml;
  if (preview_eml) eml = platform::text::AnsiToWide(*preview_eml);
  std::u16string out;

  const std::u16string sample_html = html && preview_eml ? SampleHtml(eml) : std::u16string();
  if (!sample_html.empty()) {
    std::u16string_view s = sample_html;
    size_t top_at = TagAfter(s, "<body", 0);
    if (top_at == npos) top_at = TagAfter(s, "<html", 0);
    if (top_at == npos) top_at = 0;
    size_t bottom_at = TagStart(s, "</body", top_at);
    if (bottom_at == npos) bottom_at = TagStart(s, "</html", top_at);
    if (bottom_at == npos) bottom_at = s.size();
    size_t signature_at = TagStart(s, "<blockquote", top_at);
    if (signature_at == npos || signature_at > bottom_at) signature_at = bottom_at;
    out.append(s.substr(0, top_at)).append(top_html);
    out.append(s.substr(top_at, signature_at - top_at)).append(signature_html);
    out.append(s.substr(signature_at, bottom_at - signature_at)).append(bottom_html);
    out.append(s.substr(bottom_at));
  } else {
    std::u16string body(kSampleBody);
    std::u16string quote(kSampleQuote);
    if (preview_eml) {
      const std::u16string plain = SamplePlain(eml);
      size_t split = FindNoCase(plain, "----- original message -----");
      if (split == npos) split = FindNoCase(plain, "-----original message-----");
      if (split != npos)
        split = plain.rfind(u'\n', split) == npos ? 0 : plain.rfind(u'\n', split) + 1;
      body = plain.substr(0, split == npos ? plain.size() : split);
      quote = split == npos ? std::u16string() : plain.substr(split);
    }
    out += u"<html>\r\n<body style=\"border:none\">\r\n";
    out += top_html;
    out += u"<pre>" + EscapeHtmlText(body) + u"</pre>\r\n";
    out += signature_html;
    if (!quote.empty()) {
      out += kQuoteOpen;
      out += u"<pre>" + EscapeHtmlText(quote) + u"</pre></BLOCKQUOTE>\r\n";
    }
    out += bottom_html;
  }
  const std::u16string_view trimmed = TrimSpace(out);
  if (trimmed.size() < 7 || !detail::MatchesAt(trimmed, trimmed.size() - 7, "</html>"))
    out += u"\r\n</body></html>";
  return out;
}

}  // namespace drelm::common
