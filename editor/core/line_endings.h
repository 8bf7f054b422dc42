// line_endings.h - where the editor's text crosses between the store and the page.
//
// The store, the marker rules and the engine keep line breaks as CRLF, as the disclaimer
// records always had them. A browser's text area and DOM turn every CRLF and lone CR into LF.
// So text going to the page passes ScreenText, text coming from it passes StoredText, and
// nothing else in the editor converts line breaks: the document always holds the stored form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace drelm::editor {

// ScreenText - CRLF and lone CR become LF.
[[nodiscard]] std::u16string ScreenText(std::u16string_view stored);

// StoredText - every line break (LF, CR or CRLF) becomes CRLF.
[[nodiscard]] std::u16string StoredText(std::u16string_view screen);

// StoredOffset - the position in StoredText(screen) of position offset of screen (a caret);
// offsets past the end are held at the end.
[[nodiscard]] size_t StoredOffset(std::u16string_view screen, size_t offset) noexcept;

}  // namespace drelm::editor
