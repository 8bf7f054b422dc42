// html_document.h - the complete HTML document built around a disclaimer's source text.
//
// The source text is the disclaimer's HTML without document wrapper. The builder declares the
// smallest character set that holds it (ISO-8859-1 unless a character is U+0100 or above, then
// UTF-8) and encodes the body in that set, so the bytes and the declaration always agree. The
// result is bytes, as they go into a file or to a browser.
#pragma once

#include <string>
#include <string_view>

namespace drelm::editor {

// HtmlDocumentCharset - the declared character set of a source text: "utf-8" or "iso-8859-1".
[[nodiscard]] std::string_view HtmlDocumentCharset(std::u16string_view source);

// BuildHtmlDocument - DOCTYPE, head with the character set and the generator ("LornHTML" and
// the editor's version text), and the body encoded in the declared set.
[[nodiscard]] std::string BuildHtmlDocument(std::u16string_view source,
                                            std::string_view version_text);

}  // namespace drelm::editor
