// header_params.cpp - Content-Type boundaries and Content-Disposition file names over GMime.
#include "engine/message/header_params.h"

#include "engine/message/gmime_support.h"
#include "engine/message/recent_parses.h"

namespace drelm::engine::message {

namespace {

// BoundaryOfValue - the boundary of one unfolded Content-Type value.
std::optional<std::string> BoundaryOfValue(const std::string& value) {
  thread_local RecentParses<std::optional<std::string>> recent;
  if (const std::optional<std::string>* kept = recent.Find(value)) return *kept;
  EnsureGMime();
  std::optional<std::string> found;
  GObjectPtr<GMimeContentType> type(g_mime_content_type_parse(nullptr, value.c_str()));
  if (type && g_mime_content_type_is_type(type.get(), "multipart", "*")) {
    const char* boundary = g_mime_content_type_get_parameter(type.get(), "boundary");
    if (boundary && *boundary) found = std::string(boundary);
  }
  recent.Keep(value, found);
  return found;
}

}  // namespace

std::optional<std::string> GetContentTypeBoundary(std::string_view text, bool findHeader) {
  if (!findHeader) return BoundaryOfValue(Unfold(text));
  const std::optional<std::string> value = GetHeaderValue(text, "Content-Type:");
  return value ? BoundaryOfValue(*value) : std::nullopt;
}

std::optional<std::string> GetPartBoundary(const HeaderList& list) {
  const std::optional<std::string> value = GetHeaderFromList(list, "Content-Type:");
  return value ? BoundaryOfValue(*value) : std::nullopt;
}

std::optional<std::string> GetContentDispositionFileName(const HeaderList& list) {
  const std::optional<std::string> value = GetHeaderFromList(list, "Content-Disposition:");
  if (!value) return std::nullopt;
  EnsureGMime();
  GObjectPtr<GMimeContentDisposition> disposition(
      g_mime_content_disposition_parse(nullptr, value->c_str()));
  if (!disposition) return std::nullopt;
  const char* name = g_mime_content_disposition_get_parameter(disposition.get(), "filename");
  if (!name) return std::nullopt;
  return std::string(name);
}

}  // namespace drelm::engine::message
