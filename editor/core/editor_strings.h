// editor_strings.h - the ids of the editor's string table and the texts built from them.
//
// The texts live in editor/scrivane_strings.txt, compiled into the program (and into each test
// program); a program linked without the table finds empty texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace drelm::editor {

inline constexpr uint32_t kIdsDocumentTemplate = 128;
inline constexpr uint32_t kIdsLoadSettingsFailed = 500;
inline constexpr uint32_t kIdsLoadDisclaimerFailed = 504;
inline constexpr uint32_t kIdsSaveHtmlFailed = 505;
inline constexpr uint32_t kIdsSavePlainTextFailed = 506;
inline constexpr uint32_t kIdsSaveNewFailed = 507;
inline constexpr uint32_t kIdsBodyMarkerPlace = 508;
inline constexpr uint32_t kIdsReplyMarkerPlace = 509;
inline constexpr uint32_t kIdsAppTitle = 57344;
inline constexpr uint32_t kIdsUntitled = 61443;
inline constexpr uint32_t kIdsInvalidFileName = 61696;
inline constexpr uint32_t kIdsOpenDocumentFailed = 61697;
inline constexpr uint32_t kIdsSaveDocumentFailed = 61698;
inline constexpr uint32_t kIdsAskSaveChanges = 61699;
inline constexpr uint32_t kIdsUnexpectedFormat = 61728;
inline constexpr uint32_t kIdsFileNotFound = 61729;
inline constexpr uint32_t kIdsDiskFull = 61730;
inline constexpr uint32_t kIdsSharingViolationRead = 61731;
inline constexpr uint32_t kIdsSharingViolationWrite = 61732;

// EditorString - the table's text of id (empty when the table has none).
[[nodiscard]] std::u16string EditorString(uint32_t id);

// EditorMessage - the table's text of id with "%1" replaced by insert.
[[nodiscard]] std::u16string EditorMessage(uint32_t id, std::u16string_view insert);

}  // namespace drelm::editor
