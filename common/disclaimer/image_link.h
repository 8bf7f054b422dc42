// image_link.h - the local file that an image link of an HTML disclaimer names.
//
// The editor checks a disclaimer's image links before it saves, and the engine embeds the
// files they name when it loads the configuration: both must read a link the same way, or the
// editor passes a link that the engine then leaves broken in every message. On this system a
// local file is "file:///abs/path" or "/abs/path"; a Windows drive path ("C:\x.png",
// "file:///C:/x.png") is still recognised (stored disclaimers may carry one) and keeps its
// Windows form, which names no file here. The whole value is percent-decoded (as UTF-8, bytes
// that are not UTF-8 as windows-1252), with no cap on its length; CR and LF are dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace drelm::common {

// ImageLinkFilePath - the local file the link value (without its quotes) names, or nothing
// for a web address, a "data:" address, a field, a network path ("//host/..."), a relative
// link or an empty value.
[[nodiscard]] std::optional<std::u16string> ImageLinkFilePath(std::u16string_view value);

// PercentDecode - "%XX" sequences as bytes, the result read as UTF-8 (else windows-1252); a
// "%" that does not open two hex digits stays as it is.
[[nodiscard]] std::u16string PercentDecode(std::u16string_view value);

}  // namespace drelm::common
