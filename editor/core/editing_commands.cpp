// editing_commands.cpp - the command map, colour and block-format tables.
#include "editor/core/editing_commands.h"

#include <cstdio>
#include <iterator>

namespace drelm::editor {
namespace {

constexpr ElementType P = ElementType::kPlain;
constexpr ElementType C = ElementType::kCheckBox;

// Toolbar and menu style pairs of ids can share one row's meaning: 32601 and 32823 both give 52
// and "bold". The rows ending in true carry a kOwn name in place of a browser command name. No id
// occurs twice, so the order of rows does not affect a lookup.
constexpr EditingCommand kCommands[] = {
    {57635, 16, P, "cut"},
    {57634, 15, P, "copy"},
    {57637, 26, P, kOwnPaste, true},
    {57643, 43, P, "undo"},
    {57642, 31, P, "selectAll"},
    {57696, 90, P, kOwnFontDialog, true},
    {32604, 2186, P, "indent"},
    {32831, 2186, P, "indent"},
    {32605, 2187, P, "outdent"},
    {32830, 2187, P, "outdent"},
    {32612, 2150, P, "insertHorizontalRule"},
    {32838, 2150, P, "insertHorizontalRule"},
    {32613, 2151, P, "insertLineBreak"},
    {32832, 2151, P, "insertLineBreak"},
    {32614, 2124, P, kOwnLinkDialog, true},
    {32840, 2124, P, kOwnLinkDialog, true},
    {32601, 52, C, "bold"},
    {32823, 52, C, "bold"},
    {32602, 56, C, "italic"},
    {32824, 56, C, "italic"},
    {32603, 63, C, "underline"},
    {32825, 63, C, "underline"},
    {32606, 2185, C, "insertUnorderedList"},
    {32829, 2185, C, "insertUnorderedList"},
    {32607, 2184, C, "insertOrderedList"},
    {32828, 2184, C, "insertOrderedList"},
    {32608, 59, C, "justifyLeft"},
    {32833, 59, C, "justifyLeft"},
    {32609, 57, C, "justifyCenter"},
    {32834, 57, C, "justifyCenter"},
    {32610, 60, C, "justifyRight"},
    {32835, 60, C, "justifyRight"},
};
// Six commands with one id and thirteen with two make 32 rows; adding or dropping a row stops the
// build until this number follows.
static_assert(std::size(kCommands) == 32);

// Values are 0xRRGGBB, the layout ColourValue takes apart. "More..." holds 0 just as Black does,
// so only its name or its last place tells the two apart.
constexpr ColourEntry kColours[] = {
    {u"White", 0xFFFFFF}, {u"Silver", 0xC0C0C0}, {u"Gray", 0x808080},   {u"Black", 0x000000},
    {u"Red", 0xFF0000},   {u"Maroon", 0x800000}, {u"Yellow", 0xFFFF00}, {u"Olive", 0x808000},
    {u"Lime", 0x00FF00},  {u"Green", 0x008000},  {u"Cyan", 0x00FFFF},   {u"Teal", 0x008080},
    {u"Blue", 0x0000FF},  {u"Navy", 0x000080},   {u"Magenta", 0xFF00FF}, {u"Purple", 0x800080},
    {u"More...", 0},
};
static_assert(std::size(kColours) == kColourCount);

// The browser gives no list of block formats of its own: these are the formats its formatBlock
// makes, with the names people know them by.
constexpr BlockFormat kBlockFormats[] = {
    {u"Normal", "p"},          {u"Formatted", "pre"},   {u"Address", "address"},
    {u"Heading 1", "h1"},      {u"Heading 2", "h2"},    {u"Heading 3", "h3"},
    {u"Heading 4", "h4"},      {u"Heading 5", "h5"},    {u"Heading 6", "h6"},
    {u"Definition Term", "dt"}, {u"Definition", "dd"},  {u"Division", "div"},
};

}  // namespace

std::span<const EditingCommand> EditingCommandMap() { return kCommands; }

// Scans the table by id and returns a copy of the row, so 32823 yields the "bold" row; an id not
// listed yields nullopt.
std::optional<EditingCommand> GetEditingCommandMapping(uint32_t id) noexcept {
  for (const EditingCommand& command : kCommands) {
    if (command.id == id) return command;
  }
  return std::nullopt;
}

std::span<const ColourEntry> ColourTable() { return kColours; }

std::string ColourValue(uint32_t rgb) {
  // Exactly "#", six digits and the closing zero. The 0xFF masks below keep each part to two
  // digits, and bits above the low 24 are dropped.
  char text[8];
  // The .2 precision keeps leading zeros: 0x000080 becomes "#000080".
  std::snprintf(text, sizeof text, "#%.2x%.2x%.2x", (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
  return text;
}

// The span views a constant array that lives as long as the program, so callers may keep it.
std::span<const BlockFormat> BlockFormatTable() { return kBlockFormats; }

}  // namespace drelm::editor
