// about_info.h - the texts of the editor's about box.
//
// The product line, the editor's own version, the version of the service installed in the
// product's folder (empty when it cannot be read), the user and company the working copy was
// registered to, and a description of the operating system (its "PRETTY_NAME", the machine and
// the kernel release, at most 512 characters).
#pragma once

#include <string>

#include "editor/core/editor_app.h"

namespace drelm::editor {

struct AboutInfo {
  std::u16string product;
  std::u16string editor_version;
  std::u16string service_version;
  std::u16string user_name;
  std::u16string company_name;
  std::u16string system;
  // The two links, from the product key's "Product web page" and "Comments address"; an empty
  // one is shown as text.
  std::u16string product_page;
  std::u16string comments;
};

// ReadAboutInfo - the texts for an editor of version.
[[nodiscard]] AboutInfo ReadAboutInfo(const EditorVersion& version);

}  // namespace drelm::editor
