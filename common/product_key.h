// product_key.h - the product's key in the machine store, one spelling for every deliverable.
#pragma once

namespace drelm::common {

inline constexpr char16_t kProductKey[] = u"Software\\Hollinar\\Drelm Disclaimer";
inline constexpr char kProductKeyNarrow[] = "Software\\Hollinar\\Drelm Disclaimer";

}  // namespace drelm::common
