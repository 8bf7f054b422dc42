// html_document.cpp - the document builder.
#include "editor/core/html_document.h"

#include "common/disclaimer/disclaimer_text.h"
#include "platform/text/utf.h"

namespace drelm::editor {

// HtmlDocumentCharset - the classification of the character-set prompt, without asking.
std::string_view HtmlDocumentCharset(std::u16string_view source) {
  const int charset = common::PromptForceCharacterSet(source, 0, false, nullptr);
  return charset == common::kForceCharsetUtf8 ? "utf-8" : "iso-8859-1";
}

// BuildHtmlDocument - every character of an ISO-8859-1 body is below U+0100, so each one is
// one byte.
std::string BuildHtmlDocument(std::u16string_view source, std::string_view version_text) {
  const std::string_view charset = HtmlDocumentCharset(source);
  std::string body;
  if (charset == "utf-8") {
    body = platform::text::Utf16ToUtf8(source);
  } else {
    body.reserve(source.size());
    for (char16_t c : source) body.push_back(static_cast<char>(c));
  }
  std::string out;
  out.reserve(body.size() + 256);
  out += "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n";
  out += "<HTML><HEAD>\r\n";
  out += "<META http-equiv=Content-Type content=\"text/html; charset=";
  out += charset;
  out += "\">\r\n";
  out += "<META content=\"LornHTML ";
  out += version_text;
  out += "\" name=generator>\r\n";
  out += "</HEAD>\r\n";
  out += "<BODY>\r\n";
  out += body;
  out += "</BODY>\r\n";
  out += "</HTML>\r\n";
  return out;
}

}  // namespace drelm::editor
