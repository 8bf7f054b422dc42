// disclaimer_forms.h - the forms of a disclaimer text made at load: the rich-text form of a
// plain-text disclaimer, and HTML whose local image links become embedded images.
//
// The rich-text form (CreateRtfDisclaimer) is the insertion code's, which prepares the texts of
// every body format; it is named here too for the load and the field values.
//
// ConvertImagesToEmbeddedLinks rewrites the "src" of each <img> that names a local file into
// "cid:<content id>" and lists the files, so the message carries the images as related parts
// (named by the "qe4bf5401" prefix that later passes recognise).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/domains/disclaimer_choice.h"
#include "engine/insert/disclaimer_text.h"
#include "engine/insert/insert_types.h"

namespace drelm::engine::config {

// The prefix of every content id (and image file name) the engine adds.
inline constexpr char16_t kEmbeddedImagePrefix[] = u"qe4bf5401";
// The longest content id, in characters.
inline constexpr size_t kMaxContentIdChars = 31;

// CreateRtfDisclaimer - the rich-text form of a plain text (made by the insertion code, which
// prepares every body format's texts).
using insert::CreateRtfDisclaimer;

// EmbeddedImage - one local image of a disclaimer and the content id its link now carries; the
// record that GetAttachmentListItem hands to the routing agent.
using EmbeddedImage = domains::DisclaimerImage;

// ParseFileLink - the local file a quoted "src" value names, or nullopt. quoted starts at the
// opening quote; consumed receives the length up to and including the closing quote (0 when
// there is none). The value is read as the editor's check reads it (common::ImageLinkFilePath):
// "file:///srv/x.png" and "/srv/x.png" name /srv/x.png, percent-decoded whole.
[[nodiscard]] std::optional<std::u16string> ParseFileLink(std::u16string_view quoted,
                                                          size_t* consumed);

// ConvertImagesToEmbeddedLinks - rewrites local image links of an HTML text whose "<img" lies
// within the first limit characters; appends one entry per image to images. Remote "http"
// links are logged at level 2 and left as they are.
void ConvertImagesToEmbeddedLinks(std::u16string& html, size_t limit,
                                  std::vector<EmbeddedImage>& images, insert::InsertSink& sink);

}  // namespace drelm::engine::config
