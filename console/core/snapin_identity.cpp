// snapin_identity.cpp - the toolbar table and the version text.
#include "console/core/snapin_identity.h"

#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::console {

// Holds the console's toolbar table and builds its version text from the compiled-in file version.
// The table is built on the first call and the same vector is handed out afterwards, so references
// to it stay valid.
const std::vector<ToolbarButton>& ToolbarButtons() {
  static const std::vector<ToolbarButton> buttons = {
      {0, kCommandRevert, u"Revert", u"Revert to the previous configuration data"},
      {1, kCommandUpdate, u"Update", u"Update the configuration data"},
      {-1, 0, u"", u""},
      {2, kCommandStart, u"Start", u"Start the disclaimer service"},
      {3, kCommandPause, u"Pause", u"Pause the disclaimer service"},
      {4, kCommandStop, u"Stop", u"Stop the disclaimer service"},
      {5, kCommandRestart, u"Restart", u"Restart the disclaimer service"},
  };
  return buttons;
}

std::array<int, 4> ConsoleFileVersion() { return {DRELM_CONSOLE_FILE_VERSION}; }

std::u16string GetSnapinVersion() {
  constexpr int kFileVersion[] = {DRELM_CONSOLE_FILE_VERSION};
  // Four numbers of at most 11 characters plus the fixed text need 56 bytes with the terminator,
  // so 64 hold any version.
  char text[64];
  (void)platform::text::Format(text, sizeof text, "%d.%d.%d (%d.%d.%d.%d)", 4, 1, 0, kFileVersion[0],
                               kFileVersion[1], kFileVersion[2], kFileVersion[3]);
  return platform::text::Utf8ToUtf16(text);
}

}  // namespace drelm::console
