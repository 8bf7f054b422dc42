// header_params.h - the parameters of Content-Type and Content-Disposition.
//
// Parameters are parsed by GMime as RFC 2045 and RFC 2231 define them: quoted values with
// their escapes, values split over "name*0", "name*1", ... and values in a charset
// ("name*=utf-8''..."); a parameter name never matches inside another one ("xboundary"), and
// a parameter is found wherever it stands. Values come back as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/message/header_lines.h"

namespace drelm::engine::message {

// GetContentTypeBoundary - the boundary of a multipart Content-Type. With findHeader, text is
// a header block whose "Content-Type:" is looked up; without, text is the header's value.
// Null for another media type, a missing or empty boundary, or no header.
[[nodiscard]] std::optional<std::string> GetContentTypeBoundary(std::string_view text,
                                                                bool findHeader);

// GetPartBoundary - the boundary of the list's multipart "Content-Type:", or null.
[[nodiscard]] std::optional<std::string> GetPartBoundary(const HeaderList& list);

// GetContentDispositionFileName - the "filename" parameter of the list's
// "Content-Disposition:", encoded words decoded; null when there is none.
[[nodiscard]] std::optional<std::string> GetContentDispositionFileName(const HeaderList& list);

}  // namespace drelm::engine::message
