// related_parts.h - adding parts beside a body: related images and an HTML alternative.
//
// Both build the new parts whole and then put them into the tree in one replacement, so a
// failure leaves the message as it was.
#pragma once

#include <string>
#include <string_view>

#include "engine/mime/mime_message.h"

namespace drelm::engine::mime {

// RelatedPart - what a related part carries: its bytes, media type, content id (without the
// angle brackets) and file name.
struct RelatedPart {
  std::string_view bytes;
  std::string_view mediaType;
  std::string_view contentId;
  std::string_view fileName;
};

// AddRelatedPart - adds an inline part beside body inside a "multipart/related"; when body's
// parent is not one, body is wrapped in a new one first. Returns the new part (owned by the
// tree), null when body is not in the message.
GMimePart* AddRelatedPart(MimeMessage& message, GMimeObject* body, const RelatedPart& related);

// AddHtmlAlternative - replaces the plain-text part text with a "multipart/alternative" of text
// and a new HTML part holding html (UTF-8). False when text is not in the message.
[[nodiscard]] bool AddHtmlAlternative(MimeMessage& message, GMimePart* text,
                                      std::u16string_view html);

}  // namespace drelm::engine::mime
