// editor_preview.cpp - the preview's steps.
#include "editor/core/editor_preview.h"

#include <algorithm>

#include "common/disclaimer/disclaimer_text.h"
#include "editor/core/editor_document.h"

namespace drelm::editor {

// Splits the text into local parts, rewrites and measures them in one loop, then hands them to the
// sample builder, so nothing outlives the call but the returned preview.
EditorPreview BuildEditorPreview(PreviewKind kind, bool html_source, std::u16string_view text,
                                 size_t limit, std::optional<std::string_view> sample) {
  common::DisclaimerParts parts = common::SplitDisclaimerAtMarkers(
      text, html_source ? common::kDisclaimerHtml : common::kDisclaimerPlainText);
  EditorPreview preview;
  const struct {
    const char16_t* name;
    // Points into parts, so the loop's rewrites reach BuildPreviewMessage; copies here would leave
    // it the unstripped text.
    std::u16string* text;
  } order[] = {{u"top", &parts.top}, {u"signature", &parts.signature}, {u"bottom", &parts.bottom}};
  size_t longest = limit;
  for (const auto& part : order) {
    if (html_source) {
      *part.text = common::StripHtmlDocumentTags(*part.text);
      if (kind == PreviewKind::kPlainText && !part.text->empty())
        *part.text = common::HtmlToPlainText(*part.text);
    }
    // Measured after stripping and conversion, in char16_t units; a part exactly at the limit
    // gives no warning.
    if (part.text->size() > limit)
      preview.warnings.push_back(PartSizeWarning(part.name, part.text->size() - limit));
    // With limit 1000 and parts of 1200, 300 and 1500, the warnings carry 200 and 500 and longest
    // ends at 1500.
    longest = std::max(longest, part.text->size());
  }
  // The sample takes the parts whole: the limit it is given is the longest part's length.
  preview.html = common::BuildPreviewMessage(kind == PreviewKind::kHtml, parts.top, parts.signature,
                                             parts.bottom, parts.positioning, sample, longest);
  return preview;
}

}  // namespace drelm::editor
