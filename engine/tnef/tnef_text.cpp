// tnef_text.cpp - the text of decoded property values.
#include <algorithm>

#include "engine/tnef/tnef.h"
#include "platform/text/utf.h"

namespace drelm::engine::tnef {

const TnefValue* TnefFirstValue(const TnefPropertyList& list, uint32_t tag) noexcept {
  const std::vector<TnefValue>* values = TnefFindMapiProperty(&list, tag);
  if (values == nullptr) values = TnefFindNamedProperty(&list, tag);
  return values != nullptr && !values->empty() ? &values->front() : nullptr;
}

std::string TnefNarrowText(const TnefValue& value) {
  const size_t size = std::min<size_t>(value.size, value.data.size());
  std::string text(reinterpret_cast<const char*>(value.data.data()), size);
  return text.substr(0, text.find('\0'));
}

std::u16string TnefWideText(const TnefValue& value) {
  std::u16string text;
  const size_t size = std::min<size_t>(value.size, value.data.size());
  for (size_t i = 0; i + 1 < size; i += 2)
    text.push_back(static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8)));
  return text.substr(0, text.find(u'\0'));
}

std::optional<std::u16string> TnefTextProperty(const TnefPropertyList& list, uint32_t wide,
                                               uint32_t narrow) {
  if (const TnefValue* value = TnefFirstValue(list, wide)) return TnefWideText(*value);
  if (const TnefValue* value = TnefFirstValue(list, narrow))
    return platform::text::AnsiToWide(TnefNarrowText(*value));
  return std::nullopt;
}

}  // namespace drelm::engine::tnef
