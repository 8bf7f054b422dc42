// image_link.cpp - reading a local image link.
#include "common/disclaimer/image_link.h"

#include "platform/text/utf.h"

namespace drelm::common {
namespace {

int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only the text is folded to lower case, so the prefix must be passed in lower case or it cannot
// match.
bool StartsNoCase(std::u16string_view text, std::u16string_view prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool IsDrivePath(std::u16string_view path) noexcept {
  return path.size() >= 2 && path[1] == u':' &&
         ((path[0] >= u'a' && path[0] <= u'z') || (path[0] >= u'A' && path[0] <= u'Z'));
}

}  // namespace

// PercentDecode - see the header.
std::u16string PercentDecode(std::u16string_view value) {
  const std::string in = platform::text::Utf16ToUtf8(value);
  std::string bytes;
  bytes.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // The bound keeps both digits inside the text, and a bad first digit stops the second from
    // being read. "%41" gives 4 * 16 + 1 = 65, the letter A, while "%4" at the end is copied
    // unchanged.
    const int high = in[i] == '%' && i + 2 < in.size() ? HexValue(in[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(in[i + 2]) : -1;
    if (low >= 0) {
      bytes += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      bytes += in[i];
    }
  }
  return platform::text::AnsiToWide(bytes);
}

// ImageLinkFilePath - see the header.
std::optional<std::u16string> ImageLinkFilePath(std::u16string_view value) {
  std::u16string link;
  link.reserve(value.size());
  for (char16_t c : value)
    if (c != u'\r' && c != u'\n') link += c;
  std::u16string_view rest = link;
  bool file_scheme = false;
  if (StartsNoCase(rest, u"file://")) {
    rest.remove_prefix(7);
    // "file:///C:/x" names a drive; "file://host/x" a file of another computer.
    if (rest.empty() || rest[0] != u'/') return std::nullopt;
    if (IsDrivePath(rest.substr(1))) rest.remove_prefix(1);
    file_scheme = true;
  }
  std::u16string path = PercentDecode(rest);
  if (IsDrivePath(path)) {
    if (file_scheme)
      for (char16_t& c : path)
        if (c == u'/') c = u'\\';
    return path;
  }
  // An absolute path; "//host/..." is a network reference, not a file here.
  if (path.size() >= 2 && path[0] == u'/' && path[1] != u'/') return path;
  return std::nullopt;
}

}  // namespace drelm::common
