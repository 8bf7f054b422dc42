// snapin_identity.h - who the console is: its class identifiers, its names and the about texts,
// the toolbar it puts in every view, and the resource numbers the nodes share.
//
// The console runs as its own program on this platform, so nothing here is registered with an
// outside console; the records are kept because the nodes, the about box and the host show
// them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "console/core/console_host.h"

namespace drelm::console {

inline constexpr char kSnapinClassId[] = "{47EF95CA-F24C-4BE9-A707-F799A0557EF0}";
inline constexpr char kAboutClassId[] = "{55984E37-76B2-4FE5-9FEE-FA5E50597451}";

inline constexpr char16_t kSnapinName[] = u"Drelm Disclaimer";
inline constexpr char16_t kAboutName[] =
    u"Drelm Disclaimer for Microsoft SMTP and Microsoft Exchange (part of the Drelm Mail Utilities)";
inline constexpr char16_t kSnapinDescription[] =
    u"The Drelm Disclaimer snap-in allows you to configure how Drelm Disclaimer is integrated into Microsoft SMTP "
    u"or Microsoft Exchange.";
inline constexpr char16_t kSnapinProvider[] = u"Hollinar";
inline constexpr char kLogApplicationName[] = "Drelm Disclaimer manager";

// GetSnapinVersion - "4.1.0" followed by " (a.b.c.d)", the program's file version.
[[nodiscard]] std::u16string GetSnapinVersion();
// ConsoleFileVersion - the program's file version, four numbers.
[[nodiscard]] std::array<int, 4> ConsoleFileVersion();

// Images: icon resources 102 to 144 are image positions 0 to 42; the about box's icon and
// bitmap; the toolbar's bitmap and mask colour.
inline constexpr int kFirstIcon = 102;
inline constexpr int kLastIcon = 144;
inline constexpr int kApplicationIcon = 102;
inline constexpr int kAboutBitmap = 157;
inline constexpr int kToolbarBitmap = 152;
inline constexpr uint32_t kMaskColour = 0x808000;

// Toolbar commands.
inline constexpr int kCommandStart = 40021;
inline constexpr int kCommandPause = 40022;
inline constexpr int kCommandStop = 40023;
inline constexpr int kCommandRestart = 40024;
inline constexpr int kCommandUpdate = 40025;
inline constexpr int kCommandRevert = 40026;

// ToolbarButtons - the seven entries of the toolbar, in order (a separator after Update).
[[nodiscard]] const std::vector<ToolbarButton>& ToolbarButtons();
// ToolbarImageCount - the images of the toolbar's bitmap (one per button image).
inline constexpr int kToolbarImageCount = 6;

}  // namespace drelm::console
