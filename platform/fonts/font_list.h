// font_list.h - the font families installed on this machine.
//
// The editor's font box lists what the machine can draw, as fontconfig knows it: each family
// once, by its first (usually English) name, sorted without regard to case.
#pragma once

#include <string>
#include <vector>

namespace drelm::platform::fonts {

// FontFamilies - the families' names (UTF-8); empty when fontconfig cannot start.
[[nodiscard]] std::vector<std::string> FontFamilies();

}  // namespace drelm::platform::fonts
