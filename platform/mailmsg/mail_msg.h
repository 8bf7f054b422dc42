// mail_msg.h - the mail server's message object and recipient list, as the engine calls them.
//
// The engine was written against the SMTP service's message object: a bag of properties by
// numeric id (DWORDs and 8-bit strings), the message content read and written at an offset,
// and a recipient list that is never edited in place but rebuilt whole - a new list is
// allocated, filled with AddPrimary, and swapped in with WriteList. These interfaces keep that
// shape, so the engine's code reads the same on both sides of the seam. Host adapters (the
// milter host, the file host) and the in-memory object of memory_mail_msg.h implement them.
//
// Contract shared by every implementation:
//   - results are HRESULTs (kSOk on success); a property that was never put answers
//     kMailMsgPropNotFound; a string buffer that is too small answers kInsufficientBuffer and
//     holds an empty string;
//   - strings are 8-bit and stored without their terminator; GetStringA writes the terminator;
//   - ReadContent and WriteContent work at an offset and report the bytes moved; writing past
//     the end grows the content; Commit makes the content and properties durable for the host;
//   - one message is used by one thread at a time; the host owns the objects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/text/hresult.h"

namespace drelm::platform::mailmsg {

// The shared codes (platform/text/hresult.h), then the message object's own.
using text::HResult;
using text::kEFail;
using text::kEInvalidArg;
using text::kENotImpl;
using text::kEOutOfMemory;
using text::kSFalse;
using text::kSOk;
inline constexpr HResult kInsufficientBuffer = text::kEInsufficientBuffer;
inline constexpr HResult kMailMsgPropNotFound = static_cast<HResult>(0x800300FDu);

// Message properties.
inline constexpr uint32_t kPropSenderAddressSmtp = 0x1002;  // 8-bit: the envelope sender
inline constexpr uint32_t kPropMessageStatus = 0x1014;      // DWORD: kStatus* below

// DWORD 1 when the mail host received the message on its reinjection listener (the loopback
// listener that takes the engine's own resends); absent otherwise.
inline constexpr uint32_t kPropReceivedOnReinjection = 0x1F01;

// Values of kPropMessageStatus.
inline constexpr uint32_t kStatusAbortDelivery = 2;  // the message as received is not delivered
inline constexpr uint32_t kStatusBadMail = 3;        // moved to bad mail

// Recipient properties.
inline constexpr uint32_t kPropRecipientAddressSmtp = 0x2009;   // 8-bit: SMTP address
inline constexpr uint32_t kPropRecipientAddressX500 = 0x200C;   // 8-bit: X.500-style address
inline constexpr uint32_t kPropRecipientFlags = 0x200D;         // DWORD: recipient flags
inline constexpr uint32_t kPropRecipientAddressLegacy = 0x2013; // 8-bit: a third address kind

// The engine's private message properties.
inline constexpr uint32_t kPropMessageStage = 0x92C501A7u;           // DWORD: 0x92C501A7 + stage
inline constexpr uint32_t kPropTrackedEntries = 0x92C501AAu;         // 8-bit: stored entries
inline constexpr uint32_t kPropTrackedEntriesLength = 0x92C501ABu;   // DWORD: their length
inline constexpr uint32_t kPropTrackedLines = 0x92C501ACu;           // 8-bit: the TR lines
inline constexpr uint32_t kPropTrackedLinesLength = 0x92C501ADu;     // DWORD: their length

class MailMsgRecipients;

// PieceWrite - takes the next piece of a content written out in order; false stops the writing.
using PieceWrite = std::function<bool(std::string_view)>;

// ContentSource - a content made as it is written out: WriteTo hands it to write in pieces, in
// order, each time the same bytes, and is false when write stopped it or it could not be made.
class ContentSource {
 public:
  virtual ~ContentSource() = default;
  [[nodiscard]] virtual bool WriteTo(const PieceWrite& write) const = 0;
};

// MailMsgProperties - the message object: properties by id and the content.
class MailMsgProperties {
 public:
  virtual ~MailMsgProperties() = default;
  // GetProperty - the raw bytes of a property; length receives its full size (also when the
  // buffer is too small, which answers kInsufficientBuffer).
  virtual HResult GetProperty(uint32_t propId, std::span<uint8_t> buffer, uint32_t* length) = 0;
  // PutProperty - replaces a property's bytes.
  virtual HResult PutProperty(uint32_t propId, std::span<const uint8_t> value) = 0;
  // GetDWORD / PutDWORD - a 4-byte property.
  virtual HResult GetDWORD(uint32_t propId, uint32_t* value) = 0;
  virtual HResult PutDWORD(uint32_t propId, uint32_t value) = 0;
  // GetStringA / PutStringA - an 8-bit string property; buffer counts the terminator.
  virtual HResult GetStringA(uint32_t propId, std::span<char> buffer) = 0;
  virtual HResult PutStringA(uint32_t propId, std::string_view value) = 0;
  // GetContentSize / SetContentSize - the content's size in bytes (SetContentSize cuts or
  // zero-extends).
  virtual HResult GetContentSize(uint32_t* size) = 0;
  virtual HResult SetContentSize(uint32_t size) = 0;
  // ReadContent - up to buffer.size() bytes from offset; read receives the count.
  virtual HResult ReadContent(uint32_t offset, std::span<uint8_t> buffer, uint32_t* read) = 0;
  // WriteContent - the bytes at offset; written receives the count.
  virtual HResult WriteContent(uint32_t offset, std::span<const uint8_t> bytes,
                               uint32_t* written) = 0;
  // Commit - hands the content and properties to the host.
  virtual HResult Commit() = 0;
  // ContentView - the whole content where it lies, without a copy, when the object can hand
  // it out so: those bytes stay unchanged and in place for the object's life (a later write
  // works elsewhere). nullopt: read the content with ReadContent.
  virtual std::optional<std::string_view> ContentView() { return std::nullopt; }
  // TakeContent - bytes become the whole content without a copy: on success bytes is left
  // empty and *content views the content where the object now keeps it, unchanged and in
  // place for the object's life (as ContentView's). kENotImpl when the object cannot take
  // bytes so (write them instead); on any failure nothing changed and bytes is as it was.
  virtual HResult TakeContent(std::string& /*bytes*/, std::string_view* /*content*/) {
    return kENotImpl;
  }
  // AdoptContent - bytes become the whole content where they lie, without a copy; keeper keeps
  // them unchanged and in place for as long as it lives, and the object holds it as long as it
  // may read them. kENotImpl when the object cannot (write the bytes instead); on any failure
  // nothing changed.
  virtual HResult AdoptContent(std::shared_ptr<const void> /*keeper*/, std::string_view /*bytes*/) {
    return kENotImpl;
  }
  // DeferContent - source becomes the whole content in place of original, the content as the
  // object handed it out (ContentView): it is made only as it is read, so a large message is
  // never held whole beside the one it was made from. The object keeps original's bytes, which
  // source reads, as long as it holds source. kENotImpl when the object does not take a content
  // so (its host did not ask for it, or its content is no longer original): write the bytes
  // instead; on any failure nothing changed.
  virtual HResult DeferContent(std::shared_ptr<const ContentSource> /*source*/,
                               std::string_view /*original*/) {
    return kENotImpl;
  }
  // AcceptsDeferredContent - whether DeferContent may take a content (the host asked for it).
  [[nodiscard]] virtual bool AcceptsDeferredContent() const noexcept { return false; }
  // Recipients - the message's recipient list (the object's other interface), null when the
  // host gives none.
  virtual MailMsgRecipients* Recipients() = 0;
};

// MailMsgRecipientsBase - what a recipient list and a new list being built both answer.
class MailMsgRecipientsBase {
 public:
  virtual ~MailMsgRecipientsBase() = default;
  virtual HResult Count(uint32_t* count) = 0;
  virtual HResult GetProperty(uint32_t index, uint32_t propId, std::span<uint8_t> buffer,
                              uint32_t* length) = 0;
  virtual HResult PutProperty(uint32_t index, uint32_t propId,
                              std::span<const uint8_t> value) = 0;
  virtual HResult GetDWORD(uint32_t index, uint32_t propId, uint32_t* value) = 0;
  virtual HResult PutDWORD(uint32_t index, uint32_t propId, uint32_t value) = 0;
  virtual HResult GetStringA(uint32_t index, uint32_t propId, std::span<char> buffer) = 0;
  virtual HResult PutStringA(uint32_t index, uint32_t propId, std::string_view value) = 0;
};

// MailMsgRecipientsAdd - a new recipient list being built.
class MailMsgRecipientsAdd : public MailMsgRecipientsBase {
 public:
  // AddPrimary - appends one recipient with its names, names[i] stored under propIds[i]
  // (both spans of the same length, at least one name). With from, the recipient first takes
  // every property of from's recipient fromIndex. index, when given, receives the new index.
  virtual HResult AddPrimary(std::span<const std::string_view> names,
                             std::span<const uint32_t> propIds, uint32_t* index,
                             MailMsgRecipientsBase* from = nullptr, uint32_t fromIndex = 0) = 0;
};

// MailMsgRecipients - the message's recipient list.
class MailMsgRecipients : public MailMsgRecipientsBase {
 public:
  // AllocNewList - an empty new list for this message.
  virtual HResult AllocNewList(std::unique_ptr<MailMsgRecipientsAdd>* list) = 0;
  // WriteList - replaces the recipient list whole with list (made by this object's
  // AllocNewList); the list is left empty.
  virtual HResult WriteList(MailMsgRecipientsAdd& list) = 0;
};

// ReadString - a string property of any length, read whole (its size first, then its bytes),
// trailing terminators dropped; nullopt when it is absent or cannot be read. No address or
// other text is ever cut to a buffer size on its way through the message object.
[[nodiscard]] std::optional<std::string> ReadString(MailMsgProperties& message, uint32_t propId);
[[nodiscard]] std::optional<std::string> ReadString(MailMsgRecipientsBase& list, uint32_t index,
                                                    uint32_t propId);

}  // namespace drelm::platform::mailmsg
