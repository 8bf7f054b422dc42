// preview_host.h - a browser surface in a page that shows HTML and never runs its scripts.
//
// The disclaimer pages preview a disclaimer as HTML. The surface is a preview control of the
// page (ControlKind::kPreview); the host shows its HTML in a sandboxed frame that allows no
// script, served with a policy that allows no script either, so a disclaimer (or an imported
// settings file) holding script shows its text and nothing runs. The four functions keep
// their return codes:
//   EmbedBrowserObject   0; -1 without a surface
//   UnEmbedBrowserObject closes the browser; nothing on a surface without one
//   DisplayHtmlPage      0; -5 without a browser; -6 when the page cannot be read
//   DisplayHtmlString    0; -1 on any failure (no browser among them)
#pragma once

#include <string_view>

#include "console/core/dialog_page.h"

namespace drelm::console {

// The largest file DisplayHtmlPage shows.
inline constexpr size_t kPreviewFileLimit = 8u << 20;

int EmbedBrowserObject(Control* window);
void UnEmbedBrowserObject(Control* window);
// DisplayHtmlPage - a file (a path, or a "file://" URL) shown in the surface.
int DisplayHtmlPage(Control* window, std::u16string_view url);
int DisplayHtmlString(Control* window, std::u16string_view html);

}  // namespace drelm::console
