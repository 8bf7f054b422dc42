// tnef_properties.cpp - MAPI property lists: the one walk of their layout, decoding a list into
// records, indexing the message property block in place, and looking properties up.
//
// Layout (MS-OXTNEF): a 32-bit count, then per property a 32-bit tag; a named property (id with
// bit 0x8000) adds a GUID and a name (numeric, or UTF-16 text padded to 4 bytes); multi-valued
// and variable-length types carry a value count; variable-length values are a 32-bit size and
// data padded to 4 bytes, fixed ones take 4 or 8 bytes. The walk never reads past its data and
// checks every count against the bytes that remain before a caller allocates for it.
#include <algorithm>
#include <new>

#include "engine/tnef/tnef.h"
#include "engine/tnef/tnef_internal.h"

namespace drelm::engine::tnef {

using detail::Le32;
using detail::Log;
using detail::Pad4;

namespace detail {

TnefTextKind HtmlTextKind(std::span<const uint8_t> text) noexcept {
  auto lower = [](uint8_t c) { return static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  auto matchAt = [&](size_t at, std::string_view word) {
    if (at + word.size() > text.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
      if (lower(text[at + i]) != static_cast<uint8_t>(word[i])) return false;
    return true;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (!matchAt(i, "charset")) continue;
    size_t at = i + 7;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' ||
                                text[at] == '\n' || text[at] == '=' || text[at] == '"'))
      ++at;
    if (matchAt(at, "utf-8")) return TnefTextKind::kHtmlUtf8;
    if (matchAt(at, "us-ascii")) return TnefTextKind::kAnsi;
  }
  return TnefTextKind::kHtmlNoCharset;
}

}  // namespace detail

namespace {

// How a walk ended.
enum class WalkEnd { kComplete, kTruncated, kOversize, kCountTooLarge, kPadding, kUnknown, kStopped };

// PropertyHead - what the walk knows of a property before its values.
struct PropertyHead {
  uint32_t tag = 0;
  uint16_t type = 0;
  bool named = false;
  std::array<uint8_t, 16> guid{};
  bool stringName = false;
  std::string name;
  uint32_t valueCount = 0;
};

// FixedSize - the stored size of a fixed-size value, 0 for variable-length, -1 for unknown.
// Types 0x0048 (a GUID) and 0x0001 (null) are not in the list the readers were written for; they
// are stepped over by their MS-OXTNEF sizes so the rest of the list still reads.
int FixedSize(uint16_t type) noexcept {
  switch (type) {
    case kPtI2: case kPtLong: case kPtR4: case kPtError: case kPtBoolean: case 0x0001:
      return 4;
    case kPtDouble: case kPtCurrency: case kPtAppTime: case kPtI8: case kPtSysTime:
      return 8;
    case kPtClsid:
      return 16;
    case kPtBinary: case kPtObject: case kPtString8: case kPtUnicode:
      return 0;
    default:
      return -1;
  }
}

// ValueSize - the size a decoded fixed value keeps (2 for a 16-bit value in its 4 bytes).
uint32_t KeptFixedSize(uint16_t type, int stored) noexcept {
  return type == kPtI2 ? 2u : static_cast<uint32_t>(stored);
}

struct WalkResult {
  size_t consumed = 0;
  WalkEnd end = WalkEnd::kComplete;
};

// WalkPropertyList - walks one list; onProperty(head) and onValue(head, position, size,
// variable) may return false to stop (allocation failure). forIndex picks the index wording.
template <class OnProperty, class OnValue>
WalkResult WalkPropertyList(const TnefStream& stream, std::span<const uint8_t> data,
                            bool forIndex, OnProperty onProperty, OnValue onValue) {
  size_t pos = 0;
  auto need = [&](uint64_t n) {
    if (pos + n <= data.size()) return true;
    Log(stream, 1,
        forIndex ? u"TN:End of index data found (possibly corrupt TNEF data) %d,%d"
                 : u"TN:End of data found (possibly corrupt TNEF data) %d,%d",
        static_cast<int>(pos + n), static_cast<int>(data.size()));
    return false;
  };
  auto countFits = [&](uint32_t count, uint64_t each) {
    if (uint64_t{count} * each <= data.size() - pos) return true;
    Log(stream, 1, u"TN:Object count (%d) is too large for the size %d (possible corruption)",
        static_cast<int>(count), static_cast<int>(data.size()));
    return false;
  };

  if (!need(4)) return {pos, WalkEnd::kTruncated};
  const uint32_t count = Le32(&data[pos]);
  pos += 4;
  // The smallest property is a tag and one 4-byte value (or an empty value count).
  if (!countFits(count, 8)) return {pos, WalkEnd::kCountTooLarge};

  for (uint32_t n = 0; n < count; ++n) {
    PropertyHead head;
    if (!need(4)) return {pos, WalkEnd::kTruncated};
    const uint32_t raw = Le32(&data[pos]);
    pos += 4;
    uint16_t type = static_cast<uint16_t>(raw & 0xFFFF);
    uint16_t id = static_cast<uint16_t>(raw >> 16);
    const bool multi = (type & kMultiValueBit) != 0;
    type = static_cast<uint16_t>(type & ~kMultiValueBit);
    if (id & 0x8000) {
      head.named = true;
      if (!need(20)) return {pos, WalkEnd::kTruncated};
      std::copy_n(&data[pos], 16, head.guid.begin());
      const uint32_t kind = Le32(&data[pos + 16]);
      pos += 20;
      if (!need(4)) return {pos, WalkEnd::kTruncated};
      const uint32_t value = Le32(&data[pos]);
      pos += 4;
      if (kind == 0) {
        id = static_cast<uint16_t>(value & 0xFFFF);
      } else if (kind == 1) {
        if (!need(Pad4(value))) return {pos, WalkEnd::kTruncated};
        head.stringName = true;
        for (uint32_t i = 0; i + 1 < value; i += 2) {
          if (data[pos + i] == 0 && data[pos + i + 1] == 0) break;
          head.name.push_back(static_cast<char>(data[pos + i]));
        }
        pos += Pad4(value);
      } else {
        Log(stream, 1, u"TN:Unknown kind %u of named property 0x%08X", kind, raw);
        return {pos, WalkEnd::kUnknown};
      }
    }
    head.type = type;
    head.tag = (static_cast<uint32_t>(id) << 16) | type;
    const int fixed = FixedSize(type);
    if (fixed < 0) {
      Log(stream, 1, u"TN:Unknown MAPI property type %04x", static_cast<unsigned>(type));
      return {pos, WalkEnd::kUnknown};
    }
    head.valueCount = 1;
    if (multi || fixed == 0) {
      if (!need(4)) return {pos, WalkEnd::kTruncated};
      head.valueCount = Le32(&data[pos]);
      pos += 4;
      if (!countFits(head.valueCount, 4)) return {pos, WalkEnd::kCountTooLarge};
    }
    if (!onProperty(head)) return {pos, WalkEnd::kStopped};

    for (uint32_t v = 0; v < head.valueCount; ++v) {
      if (fixed > 0) {
        if (!need(static_cast<uint64_t>(fixed))) return {pos, WalkEnd::kTruncated};
        if (!onValue(head, pos, KeptFixedSize(type, fixed), false)) return {pos, WalkEnd::kStopped};
        pos += static_cast<size_t>(fixed);
        continue;
      }
      if (!need(4)) return {pos, WalkEnd::kTruncated};
      const uint32_t size = Le32(&data[pos]);
      if (Pad4(size) > data.size() - pos - 4) {
        Log(stream, 1,
            forIndex ? u"TN:Object size (%d) is greater than the inexes data size %d"
                     : u"TN:Object size (%d) is greater than the data size %d",
            static_cast<int>(size), static_cast<int>(data.size()));
        return {pos, WalkEnd::kOversize};
      }
      if (stream.strictness >= 1) {
        for (uint64_t i = size; i < Pad4(size); ++i) {
          if (data[pos + 4 + i] == 0) continue;
          Log(stream, 1,
              forIndex ? u"TN:DWORD index alignment data is not clear (strict)"
                       : u"TN:DWORD alignment data is not clear (strict)");
          if (stream.strictness >= 2) return {pos, WalkEnd::kPadding};
          break;
        }
      }
      if (!onValue(head, pos, size, true)) return {pos, WalkEnd::kStopped};
      pos += 4 + Pad4(size);
    }
  }
  return {pos, WalkEnd::kComplete};
}

// LogShortfall - the consumed length differs from the list's own length.
void LogShortfall(const TnefStream& stream, bool forIndex, size_t consumed, size_t bound) {
  if (consumed == bound) return;
  const bool missing = consumed < bound;
  const int diff = static_cast<int>(missing ? bound - consumed : consumed - bound);
  Log(stream, 1,
      forIndex ? u"TN:MAPI indexes read error: Read %i bytes, expected %i bytes (%i bytes %s)"
               : u"TN:MAPI read error: Read %i bytes, expected %i bytes (%i bytes %s)",
      static_cast<int>(consumed), static_cast<int>(bound), diff, missing ? u"missing" : u"extra");
}

// ValueKind - the text kind of a variable-length value.
TnefTextKind ValueKind(uint32_t tag, uint16_t type, std::span<const uint8_t> value) noexcept {
  if (type == kPtUnicode) return TnefTextKind::kUtf16;
  if ((tag >> 16) == kPrHtmlId) return detail::HtmlTextKind(value);
  if (type == kPtString8) return TnefTextKind::kAnsi;
  return TnefTextKind::kNone;
}

const std::vector<TnefValue>* FindProperty(const TnefPropertyList* list, uint32_t tag,
                                           bool named) noexcept {
  if (!list) return nullptr;
  for (const TnefProperty& property : list->properties)
    if ((property.named != 0) == named && property.tag == tag) return &property.values;
  return nullptr;
}

}  // namespace

uint32_t TnefReadMapiProperties(TnefStream& stream, std::span<const uint8_t> data, uint32_t bound,
                                TnefPropertyList& list) {
  if (bound != 0 && bound < data.size()) data = data.first(bound);
  bool allocationFailed = false;
  auto onProperty = [&](const PropertyHead& head) {
    try {
      TnefProperty& property = list.properties.emplace_back();
      property.named = head.named ? 1 : 0;
      property.guid = head.guid;
      property.tag = head.tag;
      if (head.stringName) property.names.push_back(head.name);
      property.values.reserve(head.valueCount);
      return true;
    } catch (const std::bad_alloc&) {
      Log(stream, 1, u"TN:Failed to allocate the data for property type %04x (count %d)",
          static_cast<unsigned>(head.type), static_cast<int>(head.valueCount));
      allocationFailed = true;
      return false;
    }
  };
  auto onValue = [&](const PropertyHead& head, size_t pos, uint32_t size, bool variable) {
    try {
      TnefValue value;
      if (!variable) {
        value.data.assign(data.begin() + static_cast<ptrdiff_t>(pos),
                          data.begin() + static_cast<ptrdiff_t>(pos + size));
        value.size = size;
      } else {
        std::span<const uint8_t> bytes = data.subspan(pos + 4, size);
        value.kind = ValueKind(head.tag, head.type, bytes);
        if (head.type == kPtUnicode) bytes = bytes.first(size / 2 * 2);
        value.data.assign(bytes.begin(), bytes.end());
        value.data.resize(bytes.size() + (head.type == kPtUnicode ? 2 : 1), 0);
        value.size = static_cast<uint32_t>(bytes.size());
      }
      list.properties.back().values.push_back(std::move(value));
      return true;
    } catch (const std::bad_alloc&) {
      Log(stream, 1, u"TN:Failed to allocate an %d object", static_cast<int>(size));
      allocationFailed = true;
      return false;
    }
  };
  const WalkResult walk = WalkPropertyList(stream, data, false, onProperty, onValue);
  list.count = static_cast<uint32_t>(list.properties.size());
  if (allocationFailed || walk.end == WalkEnd::kOversize) return 0;
  if (bound != 0) LogShortfall(stream, false, walk.consumed, bound);
  return static_cast<uint32_t>(walk.consumed);
}

namespace detail {

bool IndexMessageProperties(TnefStream& stream, size_t componentIndex) {
  const std::vector<uint8_t>& block = stream.components[componentIndex].data;
  std::vector<TnefIndexEntry> index;
  auto onProperty = [](const PropertyHead&) { return true; };
  auto onValue = [&](const PropertyHead& head, size_t pos, uint32_t size, bool variable) {
    TnefIndexEntry entry{head.tag, pos, size, variable, TnefTextKind::kNone};
    if (variable) entry.kind = ValueKind(head.tag, head.type, std::span(block).subspan(pos + 4, size));
    index.push_back(entry);
    return true;
  };
  const WalkResult walk = WalkPropertyList(stream, block, true, onProperty, onValue);
  if (walk.end == WalkEnd::kPadding) return false;
  if (walk.end == WalkEnd::kCountTooLarge || walk.end == WalkEnd::kOversize) return true;  // no index
  LogShortfall(stream, true, walk.consumed, block.size());
  stream.index = std::move(index);
  stream.indexedComponent = componentIndex;
  stream.messageProperties.count = block.size() >= 4 ? Le32(block.data()) : 0;
  return true;
}

}  // namespace detail

const std::vector<TnefValue>* TnefFindMapiProperty(const TnefPropertyList* list,
                                                   uint32_t tag) noexcept {
  return FindProperty(list, tag, false);
}

const std::vector<TnefValue>* TnefFindNamedProperty(const TnefPropertyList* list,
                                                    uint32_t tag) noexcept {
  return FindProperty(list, tag, true);
}

const TnefIndexEntry* TnefFindProperty(const TnefStream& stream, uint32_t tag) noexcept {
  for (const TnefIndexEntry& entry : stream.index)
    if (entry.tag == tag) return &entry;
  return nullptr;
}

std::span<const uint8_t> TnefPropertyValue(const TnefStream& stream,
                                           const TnefIndexEntry& entry) noexcept {
  if (stream.indexedComponent >= stream.components.size()) return {};
  const std::vector<uint8_t>& block = stream.components[stream.indexedComponent].data;
  const size_t start = entry.position + (entry.variable ? 4 : 0);
  if (start + entry.size > block.size()) return {};
  return std::span(block).subspan(start, entry.size);
}

}  // namespace drelm::engine::tnef
