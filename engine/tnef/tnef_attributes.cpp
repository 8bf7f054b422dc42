// tnef_attributes.cpp - decoding one attribute into the fields of a decoded message.
//
// Every read stays inside the attribute's data. A field whose attribute is shorter than the
// field (a date, the rendering data, the code pages, the version, a 16-bit number) is left as
// it was; the attribute still counts as decoded.
#include <algorithm>
#include <new>

#include "engine/tnef/tnef.h"
#include "engine/tnef/tnef_internal.h"

namespace drelm::engine::tnef {

using detail::Le16;
using detail::Le32;
using detail::Log;

namespace {

TnefValue Copy(const uint8_t* data, uint32_t length) {
  TnefValue value;
  value.data.assign(data, data + length);
  value.size = length;
  return value;
}

std::string Clipped(const uint8_t* data, uint32_t length, size_t limit) {
  return std::string(reinterpret_cast<const char*>(data), std::min<size_t>(length, limit));
}

void ReadDate(TnefDate& date, const uint8_t* data, uint32_t length) {
  if (length < 14) return;
  for (size_t i = 0; i < date.size(); ++i) date[i] = Le16(data + 2 * i);
}

// ReadFrom - a one-off TRP: type 4, then the name and address lengths in words 3 and 4.
void ReadFrom(TnefStream& stream, const uint8_t* data, uint32_t length) {
  if (length < 9 || Le16(data) != 4) return;
  const uint32_t nameLength = Le16(data + 4);
  const uint32_t addressLength = Le16(data + 6);
  if (uint64_t{8} + nameLength + addressLength > length) return;
  stream.senderName = Copy(data + 8, nameLength);
  stream.senderAddress = Copy(data + 8 + nameLength, addressLength);
}

// ReadRecipientTable - a row count, then one property list per row, each where the last ended.
void ReadRecipientTable(TnefStream& stream, const uint8_t* data, uint32_t length) {
  if (length < 4) return;
  const uint32_t rows = Le32(data);
  // Every row holds at least its own 4-byte property count.
  if (uint64_t{rows} * 4 > length - 4) {
    Log(stream, 1, u"TN:Object count (%d) is too large for the size %d (possible corruption)",
        static_cast<int>(rows), static_cast<int>(length));
    return;
  }
  stream.recipients.reserve(rows);
  size_t pos = 4;
  for (uint32_t row = 0; row < rows; ++row) {
    TnefPropertyList& list = stream.recipients.emplace_back();
    const uint32_t used =
        TnefReadMapiProperties(stream, std::span(data + pos, length - pos), 0, list);
    pos += used;
    if (used == 0) break;
  }
  stream.recipientRows = static_cast<uint32_t>(stream.recipients.size());
  if (pos != length)
    Log(stream, 1, u"TN:Error during MAPI recipient read (read %i bytes, expected %i bytes)",
        static_cast<int>(pos), static_cast<int>(length));
}

bool IsAttachmentAttribute(uint32_t id) noexcept {
  switch (id) {
    case attAttachTitle: case attAttachCreateDate: case attAttachModifyDate:
    case attAttachData: case attAttachMetaFile: case attAttachment:
      return true;
    default:
      return false;
  }
}

}  // namespace

int TnefHandleAttribute(TnefStream& stream, uint32_t id, const uint8_t* data, uint32_t length) {
  return detail::HandleAttribute(stream, id, data, length, nullptr);
}

namespace detail {

int HandleAttribute(TnefStream& stream, uint32_t id, const uint8_t* data, uint32_t length,
                    std::vector<uint8_t>* owned) {
  if (!data && length) return kTnefDecodeFailed;
  // whole - the attribute's data as a value, taken over from the reader when it owns it.
  auto whole = [&] {
    if (!owned || owned->size() != length) return Copy(data, length);
    TnefValue value;
    value.data = std::move(*owned);
    value.size = length;
    owned = nullptr;
    return value;
  };
  if (IsAttachmentAttribute(id) && stream.attachments.empty()) return kTnefNoAttachment;
  try {
    switch (id) {
      case attNull: return 0;
      case attFrom: ReadFrom(stream, data, length); return 0;
      case attSubject: stream.subject = whole(); return 0;
      case attMessageID: stream.messageId = Clipped(data, length, 50); return 0;
      case attParentID: stream.parentId = Clipped(data, length, 50); return 0;
      case attConversationID: stream.conversationId = Clipped(data, length, 50); return 0;
      case attAttachTitle: stream.attachments.back().title = whole(); return 0;
      case attBody: stream.body = whole(); return 0;
      case attDateStart: ReadDate(stream.dateStart, data, length); return 0;
      case attDateEnd: ReadDate(stream.dateEnd, data, length); return 0;
      case attDateSent: ReadDate(stream.dateSent, data, length); return 0;
      case attDateRecd: ReadDate(stream.dateReceived, data, length); return 0;
      case attDateModified: ReadDate(stream.dateModified, data, length); return 0;
      case attAttachCreateDate: ReadDate(stream.attachments.back().created, data, length); return 0;
      case attAttachModifyDate: ReadDate(stream.attachments.back().modified, data, length); return 0;
      case attRequestRes:
        if (length >= 2) stream.requestResponse = Le16(data);
        return 0;
      case attPriority:
        if (length >= 2) stream.priority = Le16(data);
        return 0;
      case attAidOwner: stream.aidOwner = whole(); return 0;
      case attOwner: stream.owner = whole(); return 0;
      case attDelegate: stream.delegate = whole(); return 0;
      case attSentFor: {
        // Pairs of texts with 16-bit lengths; walked, nothing kept.
        size_t pos = 0;
        while (pos + 2 <= length) pos += 2 + Le16(data + pos);
        return 0;
      }
      case attMessageStatus:
        if (length == 1) stream.messageStatus = data[0];
        else if (length == 2) stream.messageStatus = Le16(data);
        else if (length >= 4) stream.messageStatus = Le32(data);
        return 0;
      case attAttachData: stream.attachments.back().data = whole(); return 0;
      case attAttachMetaFile: stream.attachments.back().metafile = whole(); return 0;
      case attAttachTransportFilename:
        stream.transportFileName = Clipped(data, length, 260);
        return 0;
      case attAttachRendData: {
        TnefAttachment& attachment = stream.attachments.emplace_back();
        if (length >= 14) {
          attachment.rendering.type = Le16(data);
          attachment.rendering.position = Le32(data + 2);
          attachment.rendering.width = Le16(data + 6);
          attachment.rendering.height = Le16(data + 8);
          attachment.rendering.flags = Le32(data + 10);
        }
        return 0;
      }
      case attMsgProps:
        if (stream.messageProperties.count == 0) {
          stream.messageProperties = {};
          (void)TnefReadMapiProperties(stream, std::span(data, length), length,
                                       stream.messageProperties);
        }
        return 0;
      case attRecipTable: ReadRecipientTable(stream, data, length); return 0;
      case attAttachment: {
        TnefPropertyList& list = stream.attachments.back().properties;
        list = {};
        (void)TnefReadMapiProperties(stream, std::span(data, length), length, list);
        return 0;
      }
      case attOemCodepage:
        if (length >= 4) stream.oemCodePage = Le32(data);
        if (length >= 8) stream.secondaryCodePage = Le32(data + 4);
        return 0;
      case attOriginalMessageClass: stream.originalMessageClass = whole(); return 0;
      case attMessageClass: stream.messageClass = Clipped(data, length, 50); return 0;
      case attTnefVersion:
        if (length >= 4) {
          const uint32_t version = Le32(data);
          stream.versionHigh = static_cast<uint16_t>(version >> 16);
          stream.versionLow = static_cast<uint16_t>(version & 0xFFFF);
        }
        return 0;
      default:
        return 1;
    }
  } catch (const std::bad_alloc&) {
    Log(stream, 1, u"TN:Failed to allocate the data of attribute 0x%X (%u bytes)", id, length);
    return kTnefReadMemory;
  }
}

}  // namespace detail
}  // namespace drelm::engine::tnef
