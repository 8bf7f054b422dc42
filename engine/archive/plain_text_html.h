// plain_text_html.h - a plain-text body as a minimal HTML document, for a message that is to
// carry an HTML body beside (or instead of) its plain one.
//
// The text is escaped ("&", "<", ">" and quotes become character references), so no text can
// open markup, and every line end - CR LF, a lone LF or a lone CR - is kept and preceded by
// "<BR>", so the lines stay lines in any reader. The document is UTF-8 by its META line; the
// text is wide and the caller encodes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace drelm::engine::archive {

// The document around the text.
inline constexpr std::u16string_view kPlainTextHtmlHead =
    u"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n"
    u"<HTML><HEAD><TITLE></TITLE>\r\n"
    u"<META http-equiv=Content-Type content=\"text/html; charset=utf-8\">\r\n"
    u"</HEAD><BODY><!-- Converted from text/plain format --><P><FONT size=2>\r\n";
inline constexpr std::u16string_view kPlainTextHtmlTail = u"</FONT></P></BODY></HTML>\r\n";

// CreateHTMLFromPlainText - the document for text.
[[nodiscard]] std::u16string CreateHTMLFromPlainText(std::u16string_view text);

// CreateHTMLFromPlainText - the export: the document for the terminated text into output (size
// in characters, terminator counted). 0; 1 when an argument is missing or the document does not
// fit whole (output then holds an empty string: a body is never cut short).
int32_t CreateHTMLFromPlainText(char16_t* output, uint32_t size, const char16_t* text);

}  // namespace drelm::engine::archive
