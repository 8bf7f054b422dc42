// preview_host.cpp - the preview surface's four functions.
#include "console/core/preview_host.h"

#include <fstream>
#include <sstream>

#include "platform/text/utf.h"

namespace drelm::console {

// Keeps a preview control's embedded flag, HTML and revision in step. Embedding has to come first,
// because both display calls refuse a control without the flag. Each successful change raises the
// revision, while a refused call leaves the control as it was.
int EmbedBrowserObject(Control* window) {
  if (window == nullptr || window->kind != ControlKind::kPreview) return -1;
  window->embedded = true;
  window->html.reset();
  ++window->revision;
  return 0;
}

void UnEmbedBrowserObject(Control* window) {
  if (window == nullptr || !window->embedded) return;
  window->embedded = false;
  window->html.reset();
  ++window->revision;
}

int DisplayHtmlPage(Control* window, std::u16string_view url) {
  if (window == nullptr || !window->embedded) return -5;
  std::string path = platform::text::Utf16ToUtf8(url);
  if (path.rfind("file://", 0) == 0) path.erase(0, 7);
  std::ifstream in(path, std::ios::binary);
  if (!in) return -6;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // A file of exactly the limit still passes.
  if (bytes.str().size() > kPreviewFileLimit) return -6;
  window->html = platform::text::AnsiToWide(bytes.str());
  ++window->revision;
  return 0;
}

int DisplayHtmlString(Control* window, std::u16string_view html) {
  if (window == nullptr || !window->embedded) return -1;
  window->html = std::u16string(html);
  ++window->revision;
  return 0;
}

}  // namespace drelm::console
