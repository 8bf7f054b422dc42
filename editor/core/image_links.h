// image_links.h - the check of the image links of an HTML disclaimer before it is saved.
//
// The engine embeds a disclaimer's images when it adds the disclaimer to mail, running as the
// mail host's account, whose group ("drelm") takes the place of the account a Windows mail
// service runs under ("NETWORK SERVICE"). A link that the engine cannot follow would leave a
// broken image in every message, so the editor warns on save: a local file that is missing or
// that the group cannot read, and a link that is neither a local file, a web address nor a
// field in braces. The save goes on either way.
//
// A local file is read the way the engine reads it (common::ImageLinkFilePath): "file:///abs"
// and "/abs", percent-decoded whole, however long. A drive path ("C:\x.png", or
// "file:///C:/...") names a file of another system and is reported as not found. A "data:"
// address has a message of its own: the engine does not embed such pictures.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace drelm::editor {

// CheckImageLinks - the text of the first problem among the "<img ... src=" links of one part
// of HTML, or nothing when every link is fine.
[[nodiscard]] std::optional<std::u16string> CheckImageLinks(std::u16string_view html);

}  // namespace drelm::editor
