// tnef.h - the TNEF codec: decode a TNEF stream, edit it, and write it back.
//
// Use: `TnefInitMessage`, set the read mode and strictness (and hooks), `TnefReadStream`; then
// read the decoded fields (read modes 0 and 3) or edit the raw components (modes 1-3) and
// `TnefWrite`; `TnefFreeMessage` at the end (the records own their memory, so this only clears).
// Property edits through the index (`TnefSetPropertyData`, `TnefSetPropertyLong`) need read
// mode 2. Components that no edit touched are written back exactly as they were read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tnef/tnef_stream.h"

namespace drelm::engine::tnef {

// Result of an edit that names a property the index does not hold.
inline constexpr int kTnefNoProperty = -10;

// TnefInitMessage - clears every field; read mode 0, strictness 1, default hooks.
void TnefInitMessage(TnefStream& stream);
// TnefFreeMessage - frees everything the stream holds and clears it; the read mode, the
// strictness and the hooks stay, so the stream can read again.
void TnefFreeMessage(TnefStream& stream);

// TnefReadStream - decodes a memory block; 0 or a result code.
[[nodiscard]] int TnefReadStream(const void* data, size_t length, TnefStream& stream);
// TnefReadSource - decodes from a source of the caller's.
[[nodiscard]] int TnefReadSource(TnefSource* source, TnefStream& stream);
// TnefReadFile - decodes a file opened for binary reading; -9 when it cannot be opened.
[[nodiscard]] int TnefReadFile(const std::string& path, TnefStream& stream);

// TnefCheckSignature - 0 when value is the TNEF signature, else -2.
[[nodiscard]] constexpr int TnefCheckSignature(uint32_t value) noexcept {
  return value == kTnefSignature ? kTnefOk : kTnefNotTnef;
}

// TnefHandleAttribute - decodes one attribute into the fields; 0, 1 when the identifier is not
// one the codec keeps, or a negative code.
[[nodiscard]] int TnefHandleAttribute(TnefStream& stream, uint32_t id, const uint8_t* data,
                                      uint32_t length);
// TnefReadMapiProperties - decodes one property list from data; bound is the list's own length
// (0: it has none, as recipient rows). Never reads past data. Returns the bytes consumed, 0
// after an allocation failure or an over-long value.
uint32_t TnefReadMapiProperties(TnefStream& stream, std::span<const uint8_t> data, uint32_t bound,
                                TnefPropertyList& list);

// TnefFindMapiProperty - the values of the first unnamed property with exactly this tag.
[[nodiscard]] const std::vector<TnefValue>* TnefFindMapiProperty(const TnefPropertyList* list,
                                                                 uint32_t tag) noexcept;
// TnefFindNamedProperty - the same among named properties (numeric name as the tag's id).
[[nodiscard]] const std::vector<TnefValue>* TnefFindNamedProperty(const TnefPropertyList* list,
                                                                  uint32_t tag) noexcept;

// TnefFirstValue - the first value of a property of a list, by its tag or by its numeric name;
// null when there is none.
[[nodiscard]] const TnefValue* TnefFirstValue(const TnefPropertyList& list, uint32_t tag) noexcept;
// TnefNarrowText - 8-bit text of a value, up to its terminator.
[[nodiscard]] std::string TnefNarrowText(const TnefValue& value);
// TnefWideText - UTF-16LE text of a value, up to its terminator.
[[nodiscard]] std::u16string TnefWideText(const TnefValue& value);
// TnefTextProperty - a text property by its Unicode tag, then its 8-bit tag (read in the
// system's 8-bit code page); nullopt when the list holds neither.
[[nodiscard]] std::optional<std::u16string> TnefTextProperty(const TnefPropertyList& list,
                                                             uint32_t wide, uint32_t narrow);

// TnefFindComponent - the first raw component with that identifier, or null.
[[nodiscard]] TnefComponent* TnefFindComponent(TnefStream& stream, uint32_t id) noexcept;
// TnefFindProperty - the index entry of a message property, or null.
[[nodiscard]] const TnefIndexEntry* TnefFindProperty(const TnefStream& stream,
                                                     uint32_t tag) noexcept;
// TnefPropertyValue - the bytes of an indexed property's value (without padding).
[[nodiscard]] std::span<const uint8_t> TnefPropertyValue(const TnefStream& stream,
                                                         const TnefIndexEntry& entry) noexcept;

// TnefSetPropertyData - replaces one binary or string value in the message property block.
[[nodiscard]] int TnefSetPropertyData(TnefStream& stream, uint32_t tag, const void* data,
                                      uint32_t length);
// TnefSetPropertyLong - writes a 32-bit value over a property stored with four bytes.
[[nodiscard]] int TnefSetPropertyLong(TnefStream& stream, uint32_t tag, uint32_t value);

// TnefAddComponent - inserts a raw component at position (-1: the end) and returns its position
// plus one; 0 when data is missing. A message attribute is never put before the version and code
// page attributes that open a stream: a position inside them moves to just after them.
size_t TnefAddComponent(TnefStream& stream, int position, uint8_t level, uint32_t id,
                        const void* data, uint32_t length);

// TnefAppendProperty - appends one property to a property block under construction; used is
// the block's used length. 0, or -17 for a missing block or length or an unknown type.
[[nodiscard]] int TnefAppendProperty(std::vector<uint8_t>* block, size_t* used, uint16_t type,
                                     uint16_t id, const void* value, uint32_t size);

// TnefMimeType - the MIME type of an attachment by its file extension.
[[nodiscard]] std::u16string_view TnefMimeType(std::string_view extension) noexcept;

// TnefAddFileAttachment - adds the file as an attachment named name (plus the file's
// extension), or by its own file name when name is empty; non-negative on success.
[[nodiscard]] int TnefAddFileAttachment(TnefStream& stream, const std::string& path,
                                        std::u16string_view name, std::u16string_view contentId);

// TnefRemoveAttachments - removes attachments whose property block holds prefix as UTF-16
// text (case-insensitive); option 0 stops after the first. Returns the number removed.
int TnefRemoveAttachments(TnefStream& stream, std::u16string_view prefix, int option);

// TnefWrite - prefix, signature, key and every raw component with its checksum into out.
[[nodiscard]] int TnefWrite(std::vector<uint8_t>& out, const TnefStream& stream,
                            const void* prefix, size_t prefixLength);

// TnefCheckCounts - decodes data strictly and compares the counts; 0xFFFFFFFF is not compared.
[[nodiscard]] int TnefCheckCounts(const void* data, size_t length, uint32_t components,
                                  uint32_t attachments, uint32_t properties,
                                  const TnefHooks& hooks = {});

// TnefFindLineStartHazard - the byte after the first CR LF that starts a "." line (or, with
// withBegin, a "begin" followed by two spaces), which a mail transport would alter; none when
// the data is safe. Reads only: the bytes of a TNEF stream are never changed here.
[[nodiscard]] std::optional<uint8_t> TnefFindLineStartHazard(std::span<const uint8_t> data,
                                                            bool withBegin) noexcept;

}  // namespace drelm::engine::tnef
