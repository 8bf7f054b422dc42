// disclaimer_html_entities.h - lookup of HTML named character references ("&eacute;" and so on)
// for the conversion of HTML disclaimers to plain text.
#pragma once

#include <optional>
#include <string_view>

namespace drelm::common {

// HtmlEntityValue - the one or two code points a name stands for (second is 0 when unused).
struct HtmlEntityValue {
  char32_t first;
  char32_t second;
};

// LookupHtmlEntity - the code points of a reference name given without "&" and ";".
[[nodiscard]] std::optional<HtmlEntityValue> LookupHtmlEntity(std::string_view name) noexcept;

}  // namespace drelm::common
