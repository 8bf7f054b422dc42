// tnef_edit.cpp - edits of the raw components: replacing indexed message property values,
// inserting components, and building property blocks.
//
// Contract: the property edits need a stream read in mode 2, whose index points into the raw
// message property component; a replacement keeps the index true by moving the positions of
// every later value. Components inserted or removed keep `indexedComponent` true as well.
#include <algorithm>
#include <cstring>
#include <new>

#include "engine/tnef/tnef.h"
#include "engine/tnef/tnef_internal.h"

namespace drelm::engine::tnef {

using detail::Pad4;
using detail::PutLe16;
using detail::PutLe32;

namespace {

TnefIndexEntry* FindEntry(TnefStream& stream, uint32_t tag) noexcept {
  if (stream.indexedComponent >= stream.components.size()) return nullptr;
  for (TnefIndexEntry& entry : stream.index)
    if (entry.tag == tag) return &entry;
  return nullptr;
}

// HeaderRun - the version and code page attributes that open the stream.
size_t HeaderRun(const TnefStream& stream) noexcept {
  size_t n = 0;
  while (n < stream.components.size() && (stream.components[n].id == attTnefVersion ||
                                          stream.components[n].id == attOemCodepage))
    ++n;
  return n;
}

}  // namespace

TnefComponent* TnefFindComponent(TnefStream& stream, uint32_t id) noexcept {
  for (TnefComponent& component : stream.components)
    if (component.id == id) return &component;
  return nullptr;
}

int TnefSetPropertyData(TnefStream& stream, uint32_t tag, const void* data, uint32_t length) {
  TnefIndexEntry* entry = FindEntry(stream, tag);
  if (!entry || !entry->variable || (!data && length)) return kTnefNoProperty;
  std::vector<uint8_t>& block = stream.components[stream.indexedComponent].data;
  const size_t start = entry->position + 4;
  const size_t oldPadded = Pad4(entry->size);
  const size_t newPadded = Pad4(length);
  if (start + oldPadded > block.size()) return kTnefNoProperty;
  try {
    if (newPadded > oldPadded)
      block.insert(block.begin() + static_cast<ptrdiff_t>(start + oldPadded), newPadded - oldPadded, 0);
    else if (newPadded < oldPadded)
      block.erase(block.begin() + static_cast<ptrdiff_t>(start + newPadded),
                  block.begin() + static_cast<ptrdiff_t>(start + oldPadded));
  } catch (const std::bad_alloc&) {
    return kTnefWriteMemory;
  }
  const ptrdiff_t shift = static_cast<ptrdiff_t>(newPadded) - static_cast<ptrdiff_t>(oldPadded);
  const size_t moved = entry->position;
  for (TnefIndexEntry& other : stream.index)
    if (other.position > moved) other.position = static_cast<size_t>(static_cast<ptrdiff_t>(other.position) + shift);
  PutLe32(&block[entry->position], length);
  if (length) std::memcpy(&block[start], data, length);
  std::fill(block.begin() + static_cast<ptrdiff_t>(start + length),
            block.begin() + static_cast<ptrdiff_t>(start + newPadded), 0);
  entry->size = length;
  if ((tag >> 16) == kPrHtmlId && (tag & 0xFFFF) != kPtUnicode)
    entry->kind = detail::HtmlTextKind(std::span(block).subspan(start, length));
  return kTnefOk;
}

int TnefSetPropertyLong(TnefStream& stream, uint32_t tag, uint32_t value) {
  TnefIndexEntry* entry = FindEntry(stream, tag);
  if (!entry || entry->variable || entry->size != 4) return kTnefNoProperty;
  std::vector<uint8_t>& block = stream.components[stream.indexedComponent].data;
  if (entry->position + 4 > block.size()) return kTnefNoProperty;
  PutLe32(&block[entry->position], value);
  return kTnefOk;
}

size_t TnefAddComponent(TnefStream& stream, int position, uint8_t level, uint32_t id,
                        const void* data, uint32_t length) {
  if (!data) return 0;
  size_t at = position < 0 ? stream.components.size()
                           : std::min<size_t>(static_cast<size_t>(position), stream.components.size());
  at = std::max(at, HeaderRun(stream));
  const auto* bytes = static_cast<const uint8_t*>(data);
  try {
    stream.components.insert(stream.components.begin() + static_cast<ptrdiff_t>(at),
                             TnefComponent{level, id, std::vector<uint8_t>(bytes, bytes + length)});
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (stream.indexedComponent != SIZE_MAX && stream.indexedComponent >= at) ++stream.indexedComponent;
  ++stream.componentCount;
  return at + 1;
}

int TnefAppendProperty(std::vector<uint8_t>* block, size_t* used, uint16_t type, uint16_t id,
                       const void* value, uint32_t size) {
  if (!block || !used) return kTnefAppendFailed;
  const auto* bytes = static_cast<const uint8_t*>(value);
  size_t need = 0;
  switch (type) {
    case kPtLong: case kPtBoolean:
      if (!bytes || size < (type == kPtLong ? 4u : 1u)) return kTnefAppendFailed;
      need = 8;
      break;
    case kPtSysTime:
      if (!bytes || size < 8) return kTnefAppendFailed;
      need = 12;
      break;
    case kPtUnicode: case kPtBinary:
      if (!bytes && size) return kTnefAppendFailed;
      need = 12 + Pad4(size);
      break;
    default:
      return kTnefAppendFailed;
  }
  try {
    if (block->size() < 4) {
      block->assign(4, 0);
      *used = 4;
    }
    if (*used < 4 || *used > block->size()) return kTnefAppendFailed;
    block->resize(std::max(block->size(), *used + size + 16));
  } catch (const std::bad_alloc&) {
    return kTnefAppendFailed;
  }
  uint8_t* p = block->data() + *used;
  PutLe16(p, type);
  PutLe16(p + 2, id);
  switch (type) {
    case kPtLong: std::memcpy(p + 4, bytes, 4); break;
    case kPtBoolean: PutLe32(p + 4, bytes[0]); break;
    case kPtSysTime: std::memcpy(p + 4, bytes, 8); break;
    default:
      PutLe32(p + 4, 1);
      PutLe32(p + 8, size);
      if (size) std::memcpy(p + 12, bytes, size);
      std::memset(p + 12 + size, 0, Pad4(size) - size);
      break;
  }
  uint8_t* count = block->data();
  PutLe32(count, detail::Le32(count) + 1);
  *used += need;
  return kTnefOk;
}

}  // namespace drelm::engine::tnef
