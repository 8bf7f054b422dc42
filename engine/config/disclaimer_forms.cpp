// disclaimer_forms.cpp - the rich-text form and the embedded image links.
#include "engine/config/disclaimer_forms.h"

#include <chrono>
#include <cstdint>

#include "common/codecs/checksum.h"
#include "common/disclaimer/image_link.h"
#include "engine/insert/insert_text.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::config {
namespace {

using platform::text::FormatString;

// TickCount - milliseconds since an arbitrary start, as a 32-bit count.
uint32_t TickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

// ParseFileLink - see the header.
std::optional<std::u16string> ParseFileLink(std::u16string_view quoted, size_t* consumed) {
  if (consumed != nullptr) *consumed = 0;
  if (quoted.empty() || (quoted[0] != u'"' && quoted[0] != u'\'')) return std::nullopt;
  const size_t close = quoted.find(quoted[0], 1);
  if (close == std::u16string_view::npos) return std::nullopt;
  if (consumed != nullptr) *consumed = close + 1;
  return common::ImageLinkFilePath(quoted.substr(1, close - 1));
}

// ConvertImagesToEmbeddedLinks - the "src" is looked for inside the <img> tag only, so a tag
// without one never takes the link of a later element.
void ConvertImagesToEmbeddedLinks(std::u16string& html, size_t limit,
                                  std::vector<EmbeddedImage>& images, insert::InsertSink& sink) {
  size_t number = 0;
  size_t at = 0;
  while ((at = insert::FindOpeningTag(html, u"<img", at)) != std::u16string::npos && at < limit) {
    const size_t tagEnd = html.find(u'>', at);
    const size_t src = insert::FindNoCase(html, u"src=", at);
    at += 4;
    if (src == std::u16string::npos || (tagEnd != std::u16string::npos && src > tagEnd)) continue;
    const size_t valueAt = src + 4;
    size_t consumed = 0;
    const std::u16string_view rest = std::u16string_view(html).substr(valueAt);
    if (auto path = ParseFileLink(rest, &consumed)) {
      const uint32_t crc = common::Crc32(path->data(), path->size() * sizeof(char16_t));
      std::u16string id =
          FormatString(u"qe4bf5401@%x%x-e%d", crc, TickCount(), static_cast<int>(number++));
      if (id.size() > kMaxContentIdChars) id.resize(kMaxContentIdChars);
      const char16_t quote = html[valueAt];
      html.replace(valueAt, consumed, std::u16string(1, quote) + u"cid:" + id + quote);
      images.push_back({std::move(*path), std::move(id)});
      at = valueAt;
    } else if (consumed > 2) {
      const std::u16string_view value = rest.substr(1, consumed - 2);
      if (value[0] != u'{' && insert::StartsWithNoCase(value, 0, u"http"))
        sink.LogMsg(2, FormatString(u"Failed to add the embedded image link '%ls'",
                                    std::u16string(value.substr(0, 63)).c_str()));
    }
  }
}

}  // namespace drelm::engine::config
