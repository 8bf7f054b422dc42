// directory_attributes.cpp - the directory-attribute list.
#include "editor/web/directory_attributes.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "common/log/daily_log.h"
#include "common/directory/directory_info.h"
#include "platform/directory/directory.h"
#include "platform/text/utf.h"

namespace drelm::editor::web {

// ReadDirectoryAttributeList - see the header.
DirectoryAttributeList ReadDirectoryAttributeList() {
  namespace dir = platform::directory;
  DirectoryAttributeList list;
  // Tested before the schema is read, so a machine without a directory gets a plain sentence
  // instead of an error code.
  if (!dir::DirectoryConfigured(dir::DirectoryOptionsFromEnvironment())) {
    list.error = "No directory server is configured.";
    return list;
  }
  std::vector<std::u16string> names;
  const auto hr = common::GetUserClassAttributes(nullptr, nullptr, nullptr, &names);
  if (hr < 0) {
    char text[96];
    // The cast prints a negative result as eight hex digits: -1 would show as 0xFFFFFFFF.
    std::snprintf(text, sizeof text, "The directory's user attributes could not be read (0x%08X).",
                  static_cast<unsigned>(hr));
    common::LogPrintf(2, "%s", text);
    list.error = text;
    return list;
  }
  // Names keep the order in which they were read.
  for (const std::u16string& name : names)
    if (!name.empty()) list.names.push_back(platform::text::Utf16ToUtf8(name));
  return list;
}

// AddDirectoryAttributeRoute - see the header.
void AddDirectoryAttributeRoute(platform::web::WebServer& server) {
  // The handler captures nothing and keeps no list between requests, so each GET runs the read
  // again.
  server.Get("/api/attributes", [](const platform::web::WebRequest&) {
    const DirectoryAttributeList list = ReadDirectoryAttributeList();
    // A failed read also goes out as ordinary JSON with both keys present, so the page has to look
    // at error to tell a failure from an empty list.
    return platform::web::WebResponse::Json(
        nlohmann::json{{"attributes", list.names}, {"error", list.error}}.dump());
  });
}

}  // namespace drelm::editor::web
