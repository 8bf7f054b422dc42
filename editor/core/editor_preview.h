// editor_preview.h - the disclaimer being edited, shown in a sample message.
//
// The editor has two previews: the HTML preview (HTML mode only) and the plain-text preview.
// Each is built from the text as it is now (never from the stored record): split at the
// markers, each part without its document wrapper, HTML parts converted to plain text for the
// plain-text preview, then placed in the sample message ("Preview.eml" of the installation, or
// the built-in letter). A part over the size limit is warned about but shown whole: the
// preview never changes the document. The result is HTML for a frame that runs no script.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drelm::editor {

// PreviewKind - the preview's kind, as its tab names it.
enum class PreviewKind : int { kHtml = 0, kPlainText = 1 };

struct EditorPreview {
  std::u16string html;
  std::vector<std::u16string> warnings;  // size warnings in the order top, signature, bottom
};

// BuildEditorPreview - the preview of text (the document's, CRLF line breaks); html_source
// says whether the disclaimer is HTML (HTML mode).
[[nodiscard]] EditorPreview BuildEditorPreview(PreviewKind kind, bool html_source,
                                               std::u16string_view text, size_t limit,
                                               std::optional<std::string_view> sample);

}  // namespace drelm::editor
