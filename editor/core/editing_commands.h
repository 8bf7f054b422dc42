// editing_commands.h - the HTML editing view's commands: what each menu and toolbar id does to
// the editing surface.
//
// The page's editing surface is a browser document in design mode. One dispatcher in the page
// runs every command of the view, and it reads what to run from these tables, so the ids, the
// surface's commands and the values passed live in one place:
//   - EditingCommandMap: the 32 menu and toolbar ids of the editing commands, each with the
//     HTML editing command it stood for (kept for the record), whether it is a check box (also
//     checked while the selection has the format), and the surface's command. Most are the
//     browser's own editing commands; Paste, Font, and Hyperlink have paths of the page's own
//     (the browser offers no menu paste, and the two dialogs are the editor's).
//   - ColourTable: the 16 named colours and "More..." of the text (1101-1117) and highlight
//     (1118-1134) colour menus; the value passed is "#" and the colour as "%.2x%.2x%.2x".
//   - BlockFormatTable: the block formats (ids 200 up) with the element each one makes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace drelm::editor {

// ElementType - how a command shows in the menus and bars.
enum class ElementType : uint8_t {
  kPlain = 0,     // enabled from the command's state
  kCheckBox = 1,  // also checked while the command is latched at the selection
};

// EditingCommand - one entry of the command map.
struct EditingCommand {
  uint32_t id;
  uint32_t idm;  // the HTML editing command the id stood for
  ElementType type;
  std::string_view surface;  // the browser's editing command, or the page's own path below
  bool own = false;          // true: a path of the page's own, not a browser command
};

// The page's own paths.
inline constexpr std::string_view kOwnPaste = "paste";
inline constexpr std::string_view kOwnFontDialog = "font-dialog";
inline constexpr std::string_view kOwnLinkDialog = "link-dialog";

// EditingCommandMap - the 32 entries, in lookup order.
[[nodiscard]] std::span<const EditingCommand> EditingCommandMap();

// GetEditingCommandMapping - the entry of a command id; nothing when the id is not in the map.
[[nodiscard]] std::optional<EditingCommand> GetEditingCommandMapping(uint32_t id) noexcept;

// Colour commands.
inline constexpr uint32_t kFirstTextColour = 1101;
inline constexpr uint32_t kFirstHighlightColour = 1118;
inline constexpr uint32_t kColourCount = 17;  // 16 named colours and "More..."

struct ColourEntry {
  std::u16string_view name;
  uint32_t rgb;  // 0xRRGGBB; unused for "More..."
};

// ColourTable - the rows of both colour menus, "More..." last.
[[nodiscard]] std::span<const ColourEntry> ColourTable();

// ColourValue - "#rrggbb" (lower-case) of a colour.
[[nodiscard]] std::string ColourValue(uint32_t rgb);

// Block formats.
inline constexpr uint32_t kFirstBlockFormat = 200;

struct BlockFormat {
  std::u16string_view name;
  std::string_view tag;  // the element the surface's formatBlock makes
};

[[nodiscard]] std::span<const BlockFormat> BlockFormatTable();

// Other commands of the view.
inline constexpr uint32_t kBlockFormatMenu = 32822;
inline constexpr uint32_t kTextColourMenu = 32826;
inline constexpr uint32_t kHighlightColourMenu = 32827;
inline constexpr uint32_t kInsertImageMenu = 32611;
inline constexpr uint32_t kInsertImageBar = 32839;
inline constexpr uint32_t kParagraphMarks = 32818;

}  // namespace drelm::editor
