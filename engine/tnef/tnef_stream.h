// tnef_stream.h - the records of the TNEF codec: one decoded or raw-kept TNEF stream.
//
// A TNEF stream (winmail.dat) is a signature, a legacy key and a run of attributes, each with a
// level, an identifier, a length, its data and a 16-bit checksum. The codec serves two kinds of
// caller. Readers of a message (the message checks, the TNEF-to-MIME rebuild) want the attributes
// decoded into fields; the TNEF rewrite wants every attribute kept as raw bytes so that what it
// does not touch is written back byte for byte, plus an index of the message's MAPI property block
// so that single property values can be replaced in place. `TnefStream::readMode` picks which.
//
// Every length and count in a stream is untrusted: it is checked against the bytes that remain
// before anything is allocated for it, so a short file that declares a huge attribute is refused
// at once. A lenient decode that stops early keeps what it decoded and says so in `partial`.
//
// The clock and the UUID source of added attachments are hooks, so tests can fix them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/insert/insert_types.h"

namespace drelm::engine::tnef {

// Result codes of the codec.
inline constexpr int kTnefOk = 0;
inline constexpr int kTnefOpenFailed = -1;
inline constexpr int kTnefNotTnef = -2;
inline constexpr int kTnefReadError = -3;
inline constexpr int kTnefNoKey = -4;
inline constexpr int kTnefChecksumMismatch = -5;
inline constexpr int kTnefDecodeFailed = -6;
inline constexpr int kTnefBadLevel = -7;
inline constexpr int kTnefNoReader = -8;
inline constexpr int kTnefNoFile = -9;
inline constexpr int kTnefNoChecksum = -11;
inline constexpr int kTnefNoAttachment = -12;
inline constexpr int kTnefNoComponents = -13;
inline constexpr int kTnefWriteMemory = -15;
inline constexpr int kTnefAddAttachmentFailed = -16;
inline constexpr int kTnefAppendFailed = -17;
inline constexpr int kTnefComponentCount = -18;
inline constexpr int kTnefAttachmentCount = -19;
inline constexpr int kTnefPropertyCount = -20;
inline constexpr int kTnefEndOfStream = -21;
inline constexpr int kTnefReadMemory = -22;

inline constexpr uint32_t kTnefSignature = 0x223E9F78u;
inline constexpr uint8_t kLevelMessage = 1;
inline constexpr uint8_t kLevelAttachment = 2;

// Attribute identifiers (type in the high word, id in the low word).
inline constexpr uint32_t attNull = 0x00000000u;
inline constexpr uint32_t attFrom = 0x00008000u;
inline constexpr uint32_t attSubject = 0x00018004u;
inline constexpr uint32_t attMessageID = 0x00018009u;
inline constexpr uint32_t attParentID = 0x0001800Au;
inline constexpr uint32_t attConversationID = 0x0001800Bu;
inline constexpr uint32_t attAttachTitle = 0x00018010u;
inline constexpr uint32_t attBody = 0x0002800Cu;
inline constexpr uint32_t attDateStart = 0x00030006u;
inline constexpr uint32_t attDateEnd = 0x00030007u;
inline constexpr uint32_t attDateSent = 0x00038005u;
inline constexpr uint32_t attDateRecd = 0x00038006u;
inline constexpr uint32_t attAttachCreateDate = 0x00038012u;
inline constexpr uint32_t attAttachModifyDate = 0x00038013u;
inline constexpr uint32_t attDateModified = 0x00038020u;
inline constexpr uint32_t attRequestRes = 0x00040009u;
inline constexpr uint32_t attPriority = 0x0004800Du;
inline constexpr uint32_t attAidOwner = 0x00050008u;
inline constexpr uint32_t attOwner = 0x00060000u;
inline constexpr uint32_t attSentFor = 0x00060001u;
inline constexpr uint32_t attDelegate = 0x00060002u;
inline constexpr uint32_t attMessageStatus = 0x00068007u;
inline constexpr uint32_t attAttachData = 0x0006800Fu;
inline constexpr uint32_t attAttachMetaFile = 0x00068011u;
inline constexpr uint32_t attAttachTransportFilename = 0x00069001u;
inline constexpr uint32_t attAttachRendData = 0x00069002u;
inline constexpr uint32_t attMsgProps = 0x00069003u;
inline constexpr uint32_t attRecipTable = 0x00069004u;
inline constexpr uint32_t attAttachment = 0x00069005u;
inline constexpr uint32_t attOemCodepage = 0x00069007u;
inline constexpr uint32_t attOriginalMessageClass = 0x00070006u;
inline constexpr uint32_t attMessageClass = 0x00078008u;
inline constexpr uint32_t attTnefVersion = 0x00089006u;

// MAPI property types the codec knows the layout of.
inline constexpr uint16_t kPtI2 = 0x0002;
inline constexpr uint16_t kPtLong = 0x0003;
inline constexpr uint16_t kPtR4 = 0x0004;
inline constexpr uint16_t kPtDouble = 0x0005;
inline constexpr uint16_t kPtCurrency = 0x0006;
inline constexpr uint16_t kPtAppTime = 0x0007;
inline constexpr uint16_t kPtError = 0x000A;
inline constexpr uint16_t kPtBoolean = 0x000B;
inline constexpr uint16_t kPtObject = 0x000D;
inline constexpr uint16_t kPtI8 = 0x0014;
inline constexpr uint16_t kPtString8 = 0x001E;
inline constexpr uint16_t kPtUnicode = 0x001F;
inline constexpr uint16_t kPtSysTime = 0x0040;
inline constexpr uint16_t kPtClsid = 0x0048;
inline constexpr uint16_t kPtBinary = 0x0102;
inline constexpr uint16_t kMultiValueBit = 0x1000;

inline constexpr uint32_t kPrHtml = 0x10130102u;
// MAPI properties more than one reader of a stream looks up.
inline constexpr uint32_t kPrTnefCorrelationKey = 0x007F0102u;
inline constexpr uint32_t kPrAttachLongFileNameW = 0x3707001Fu;
inline constexpr uint32_t kPrAttachLongFileNameA = 0x3707001Eu;
inline constexpr uint16_t kPrHtmlId = 0x1013;

// TnefTextKind - what a value's bytes are.
enum class TnefTextKind : uint8_t {
  kNone = 0,      // not text
  kAnsi = 1,      // 8-bit text (US-ASCII)
  kHtmlNoCharset = 2,  // HTML without a usable charset (callers label it ISO-8859-1)
  kHtmlUtf8 = 3,  // HTML that names UTF-8
  kUtf16 = 4,     // UTF-16LE text
};

// TnefValue - owned bytes. Decoded values of the variable-length property types carry a zero
// terminator after their `size` bytes (two for UTF-16 text) that `size` does not count.
struct TnefValue {
  std::vector<uint8_t> data;
  uint32_t size = 0;
  TnefTextKind kind = TnefTextKind::kNone;
};

// TnefDate - year, month, day, hour, minute, second, day of week (0 Sunday).
using TnefDate = std::array<uint16_t, 7>;

// TnefProperty - one MAPI property of a property list. The tag has the type in its low half
// (never with the multi-value bit) and the id in its high half; a named property with a numeric
// name carries that number as its id.
struct TnefProperty {
  uint32_t named = 0;
  std::array<uint8_t, 16> guid{};
  uint32_t tag = 0;
  std::vector<std::string> names;  // string-named properties: the name's low bytes
  std::vector<TnefValue> values;
};

// TnefPropertyList - a decoded property list; `count` is the stored count (in read mode 2 the
// message list holds only the count of the indexed block).
struct TnefPropertyList {
  uint32_t count = 0;
  std::vector<TnefProperty> properties;
};

// TnefRendering - the 14 bytes of attAttachRendData.
struct TnefRendering {
  uint16_t type = 0;
  uint32_t position = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t flags = 0;
};

// TnefAttachment - one attachment, opened by its rendering attribute.
struct TnefAttachment {
  TnefValue title;
  TnefDate created{};
  TnefDate modified{};
  TnefRendering rendering;
  TnefPropertyList properties;
  TnefValue data;
  TnefValue metafile;
};

// TnefComponent - one attribute kept as raw bytes.
struct TnefComponent {
  uint8_t level = 0;
  uint32_t id = 0;
  std::vector<uint8_t> data;
};

// TnefIndexEntry - one value of the message property block: where it lies in the block (the
// 32-bit size field for the variable-length types, the value itself for the fixed ones), its tag
// and stored size, and its text kind.
struct TnefIndexEntry {
  uint32_t tag = 0;
  size_t position = 0;
  uint32_t size = 0;
  bool variable = false;
  TnefTextKind kind = TnefTextKind::kNone;
};

// TnefSource - where a decode reads from. Open rewinds; Read copies up to `length` bytes and
// returns how many it copied; Remaining is what is left, so lengths can be checked before use.
class TnefSource {
 public:
  virtual ~TnefSource() = default;
  [[nodiscard]] virtual bool Open() = 0;
  [[nodiscard]] virtual size_t Read(void* buffer, size_t length) = 0;
  [[nodiscard]] virtual uint64_t Remaining() const = 0;
  virtual void Close() = 0;
};

// TnefHooks - the log sink, the clock and the UUID source.
struct TnefHooks {
  insert::InsertSink* sink = &insert::NoOpSink();
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
  std::function<std::array<uint8_t, 16>()> newUuid;  // empty: libuuid
};

// TnefStream - one decode: the decoded fields, the raw components and the property index.
struct TnefStream {
  // Decoded fields.
  uint32_t signature = 0;
  uint16_t key = 0;
  uint16_t versionHigh = 0;
  uint16_t versionLow = 0;
  TnefValue senderName;
  TnefValue senderAddress;
  TnefValue subject;
  TnefDate dateSent{};
  TnefDate dateReceived{};
  uint32_t messageStatus = 0;
  std::string messageClass;    // at most 50 bytes
  std::string messageId;       // at most 50 bytes
  std::string parentId;        // at most 50 bytes
  std::string conversationId;  // at most 50 bytes
  TnefValue body;
  uint16_t priority = 0;
  std::vector<TnefAttachment> attachments;
  uint32_t attachmentCount = 0;
  std::string transportFileName;  // at most 260 bytes
  TnefDate dateModified{};
  TnefPropertyList messageProperties;
  uint32_t recipientRows = 0;
  std::vector<TnefPropertyList> recipients;
  uint32_t oemCodePage = 0;
  uint32_t secondaryCodePage = 0;
  TnefValue originalMessageClass;
  TnefValue owner;
  TnefValue delegate;
  TnefDate dateStart{};
  TnefDate dateEnd{};
  TnefValue aidOwner;
  uint16_t requestResponse = 0;

  // Raw components in stream order, their count and the message property index.
  std::vector<TnefComponent> components;
  uint32_t componentCount = 0;
  std::vector<TnefIndexEntry> index;
  size_t indexedComponent = SIZE_MAX;  // the component the index points into

  // Options: read mode 0 decode, 1 raw, 2 raw and index, 3 raw and decode; strictness 2 or more
  // ends a decode at the first error with its code, less stops it with 0.
  int readMode = 0;
  int strictness = 1;
  // Set when a decode stopped before the end of its data (a lenient decode still returns 0).
  bool partial = false;

  TnefHooks hooks;
};

}  // namespace drelm::engine::tnef
