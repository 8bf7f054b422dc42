// image_links.cpp - the image-link check.
#include "editor/core/image_links.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/disclaimer/image_link.h"
#include "platform/security/security.h"
#include "platform/text/utf.h"

namespace drelm::editor {
namespace {

// Lower - ASCII case folding for the tag and prefix searches.
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// FindNoCase - first occurrence of an ASCII pattern at or after from, ignoring case.
size_t FindNoCase(std::u16string_view text, std::u16string_view pattern, size_t from) {
  if (pattern.size() > text.size()) return std::u16string_view::npos;
  for (size_t i = from; i + pattern.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < pattern.size() && Lower(text[i + k]) == pattern[k]) ++k;
    if (k == pattern.size()) return i;
  }
  return std::u16string_view::npos;
}

bool StartsNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && FindNoCase(text.substr(0, prefix.size()), prefix, 0) == 0;
}

bool IsDrivePath(std::u16string_view path) {
  return path.size() >= 2 && path[1] == u':' &&
         ((path[0] >= u'a' && path[0] <= u'z') || (path[0] >= u'A' && path[0] <= u'Z'));
}

// ReadableByServiceGroup - the mail host's account reads files that everyone may read, or that
// belong to its group with the group's read bit.
bool ReadableByServiceGroup(const struct stat& st) {
  if (st.st_mode & S_IROTH) return true;
  const auto group = platform::security::FindGroupId("drelm");
  return group && st.st_gid == *group && (st.st_mode & S_IRGRP);
}

// LocalFileProblem - the text for a local file that the engine could not read.
std::optional<std::u16string> LocalFileProblem(const std::u16string& path) {
  struct stat st {};
  if (IsDrivePath(path) || ::stat(platform::text::Utf16ToUtf8(path).c_str(), &st) != 0 ||
      S_ISDIR(st.st_mode))
    return u"The image '" + path + u"' could not be found.";
  if (!ReadableByServiceGroup(st))
    return u"Embedded image link '" + path +
           u"' cannot be read by the mail service: the file needs read permission for the group 'drelm' or for "
           u"everyone";
  return std::nullopt;
}

}  // namespace

// CheckImageLinks - the scan of "<img" tags and their quoted "src=" values.
std::optional<std::u16string> CheckImageLinks(std::u16string_view html) {
  size_t from = 0;
  for (;;) {
    const size_t img = FindNoCase(html, u"<img", from);
    if (img == std::u16string_view::npos) return std::nullopt;
    const size_t src = FindNoCase(html, u"src=", img + 4);
    if (src == std::u16string_view::npos) return std::nullopt;
    from = img + 4;
    const size_t open = src + 4;
    if (open >= html.size()) return std::nullopt;
    if (html[open] != u'"' && html[open] != u'\'') continue;
    const size_t close = html.find_first_of(u"\"'", open + 1);
    if (close == std::u16string_view::npos) return std::nullopt;
    const std::u16string_view value = html.substr(open + 1, close - open - 1);
    if (const std::optional<std::u16string> path = common::ImageLinkFilePath(value)) {
      if (auto problem = LocalFileProblem(*path)) return problem;
      continue;
    }
    if (StartsNoCase(value, u"{") || StartsNoCase(value, u"http")) continue;
    if (StartsNoCase(value, u"data:"))
      return u"Embedded image link '" + std::u16string(value.substr(0, 19)) +
             u"' holds the picture itself (a data: address), which many mail programs do not show; "
             u"link to an image file instead";
    return u"Embedded image link '" + std::u16string(value.substr(0, 19)) + u"' is incorrect";
  }
}

}  // namespace drelm::editor
