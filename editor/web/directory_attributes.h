// directory_attributes.h - the list of the directory-attribute dialog, served to the page.
//
// "More..." of the field menus opens a dialog that lists every attribute of the directory's
// user class: what the class must carry, then what it may, its superior classes included. The
// class is the directory profile's user class, the one the engine reads at start to know which
// field names are attributes, so a name picked here is one the engine fills.
//
// GET /api/attributes answers {"attributes": [...], "error": text}: without a directory, or
// when its schema cannot be read, the list is empty and the error says why. The directory is
// asked on a request thread, never on the editor's UI thread (a slow server must not hold up
// the document).
#pragma once

#include <string>
#include <vector>

#include "platform/web/web_server.h"

namespace drelm::editor::web {

// DirectoryAttributeList - the dialog's names, or why there are none.
struct DirectoryAttributeList {
  std::vector<std::string> names;  // UTF-8, each once, no empty entries
  std::string error;               // empty when the directory answered
};

// ReadDirectoryAttributeList - the user class's attribute names from the directory's schema.
[[nodiscard]] DirectoryAttributeList ReadDirectoryAttributeList();

// AddDirectoryAttributeRoute - GET /api/attributes on server.
void AddDirectoryAttributeRoute(platform::web::WebServer& server);

}  // namespace drelm::editor::web
