// disclaimer_images.h - pictures of HTML disclaimers as related parts of the message.
//
// An HTML disclaimer refers to its pictures by content id ("cid:"). EmbedImages adds one picture
// file beside the HTML part in a "multipart/related" with that content id and a generated file
// name that starts with kEngineImagePrefix; RemoveEmbeddedImages takes out, anywhere in the tree
// (within the walk's bounds), the parts an earlier pass added, recognised by that prefix in their
// Content-Type or Content-Disposition.
#pragma once

#include <string>
#include <string_view>

#include "engine/bodies/body_context.h"

namespace drelm::engine::bodies {

// EmbeddedImageName - "qe4bf5401%Xie%d" from the CRC-32 of path's UTF-16 text and 0, followed by
// the extension of the path's file name (from its last ".") or the whole file name.
[[nodiscard]] std::u16string EmbeddedImageName(std::u16string_view path);

// ImageMediaType - the media type of a picture file by its extension.
[[nodiscard]] std::string_view ImageMediaType(std::u16string_view path) noexcept;

// EmbedImages - adds the picture at path with contentId beside htmlPart; kSOk, or kEFail when
// the file cannot be read or the part is no longer in the message (nothing is changed then).
[[nodiscard]] HResult EmbedImages(MimeMessage& message, GMimeObject* htmlPart,
                                  std::u16string_view path, std::u16string_view contentId,
                                  BodyPass& pass, insert::InsertSink& sink);

// RemoveEmbeddedImages - removes the pictures of earlier passes; true when one was removed.
bool RemoveEmbeddedImages(MimeMessage& message, const BodyPass& pass, insert::InsertSink& sink);

}  // namespace drelm::engine::bodies
