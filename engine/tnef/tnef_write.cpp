// tnef_write.cpp - writing the raw components back out, and the checks made on a written stream.
//
// The writer sizes its output once from the components, so a large attachment is copied one
// time; a component's checksum is always computed from the bytes written, never taken over.
#include <algorithm>
#include <new>

#include "engine/tnef/tnef.h"
#include "engine/tnef/tnef_internal.h"

namespace drelm::engine::tnef {

using detail::AppendLe16;
using detail::AppendLe32;
using detail::Log;

int TnefWrite(std::vector<uint8_t>& out, const TnefStream& stream, const void* prefix,
              size_t prefixLength) {
  if (stream.components.empty()) return kTnefNoComponents;
  size_t total = prefixLength + 6;
  for (const TnefComponent& component : stream.components) total += 11 + component.data.size();
  try {
    out.clear();
    out.reserve(total);
  } catch (const std::bad_alloc&) {
    Log(stream, 1, u"TN:Failed to allocate the new TNEF header");
    return kTnefWriteMemory;
  }
  const auto* head = static_cast<const uint8_t*>(prefix);
  if (head && prefixLength) out.insert(out.end(), head, head + prefixLength);
  AppendLe32(out, stream.signature ? stream.signature : kTnefSignature);
  AppendLe16(out, stream.key);
  for (const TnefComponent& component : stream.components) {
    if (component.data.size() > UINT32_MAX) {
      Log(stream, 1, u"TN:Failed to allocate the component");
      return kTnefWriteMemory;
    }
    out.push_back(component.level);
    AppendLe32(out, component.id);
    AppendLe32(out, static_cast<uint32_t>(component.data.size()));
    out.insert(out.end(), component.data.begin(), component.data.end());
    AppendLe16(out, detail::Checksum(component.data));
  }
  return kTnefOk;
}

int TnefCheckCounts(const void* data, size_t length, uint32_t components, uint32_t attachments,
                    uint32_t properties, const TnefHooks& hooks) {
  TnefStream stream;
  TnefInitMessage(stream);
  stream.readMode = 2;
  stream.strictness = 2;
  stream.hooks = hooks;
  int result = TnefReadStream(data, length, stream);
  constexpr uint32_t kAny = 0xFFFFFFFFu;
  if (result == kTnefOk && components != kAny && stream.componentCount != components) {
    Log(stream, 1, u"TN:Component count check failed (found %d, expected %d)",
        static_cast<int>(stream.componentCount), static_cast<int>(components));
    result = kTnefComponentCount;
  } else if (result == kTnefOk && attachments != kAny && stream.attachmentCount != attachments) {
    Log(stream, 1, u"TN:Attachment count check failed (found %d, expected %d)",
        static_cast<int>(stream.attachmentCount), static_cast<int>(attachments));
    result = kTnefAttachmentCount;
  } else if (result == kTnefOk && properties != kAny &&
             stream.messageProperties.count != properties) {
    Log(stream, 1, u"TN:MAPI property count check failed (found %d, expected %d)",
        static_cast<int>(stream.messageProperties.count), static_cast<int>(properties));
    result = kTnefPropertyCount;
  }
  TnefFreeMessage(stream);
  return result;
}

std::optional<uint8_t> TnefFindLineStartHazard(std::span<const uint8_t> data,
                                               bool withBegin) noexcept {
  static constexpr std::string_view kBegin = "begin  ";
  for (size_t i = 0; i + 2 < data.size(); ++i) {
    if (data[i] != '\r' || data[i + 1] != '\n') continue;
    const std::span<const uint8_t> rest = data.subspan(i + 2);
    if (rest[0] == '.') return rest[0];
    if (withBegin && rest.size() >= kBegin.size() &&
        std::equal(kBegin.begin(), kBegin.end(), rest.begin()))
      return rest[0];
  }
  return std::nullopt;
}

}  // namespace drelm::engine::tnef
