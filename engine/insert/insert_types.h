// insert_types.h - the records that disclaimer insertion reads and the hooks it calls out to.
//
// The insertion code works on whole UTF-16 body texts. Everything it needs from the rest of the
// engine arrives through the plain records below: the settings it reads (filled by the
// configuration loader), the loaded disclaimer tables, the per-message details, and two hook
// interfaces - `InsertCallouts` for the steps other modules own (disclaimer choice, directory
// fields, exempt text, rich text) and `InsertSink` for log lines, events, dumps and statistics.
// Both hook classes have no-op defaults so the module runs on its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/hresult.h"

namespace drelm::engine::insert {

// HResult - the results of the disclaimer steps: 0 added, 1 nothing added, E_FAIL failure.
using platform::text::HResult;
using platform::text::kEFail;
inline constexpr HResult kDisclaimerAdded = platform::text::kSOk;
inline constexpr HResult kNothingAdded = platform::text::kSFalse;

// Event id of body-part failures.
inline constexpr uint32_t kBodyPartFailureEvent = 0x800004B2u;

// DisclaimerBodyType - the body formats; indexes the disclaimer tables.
enum class DisclaimerBodyType : uint32_t { kPlainText = 0, kHtml = 1, kEnriched = 2, kRichText = 3 };

// BodyTypeLogName - "plain text", "HTML", "enriched", "rich text".
[[nodiscard]] std::u16string_view BodyTypeLogName(DisclaimerBodyType type) noexcept;
// BodyTypeDisplayName - "Plain text", "HTML", "Enriched", "RTF".
[[nodiscard]] std::u16string_view BodyTypeDisplayName(DisclaimerBodyType type) noexcept;

// DisclaimerPositioning values 0-6 say which of the three texts are placed.
[[nodiscard]] constexpr bool PlacesTop(uint32_t p) noexcept { return p == 1 || p == 3 || p == 4 || p == 6; }
[[nodiscard]] constexpr bool PlacesSignature(uint32_t p) noexcept { return p == 2 || p == 4 || p == 5 || p == 6; }
[[nodiscard]] constexpr bool PlacesBottom(uint32_t p) noexcept { return p == 0 || p == 3 || p == 5 || p == 6; }

// PositionName - the log name of a text position: 0 "Bottom", 1 "Top", 2 "Signature".
[[nodiscard]] std::u16string_view PositionName(uint32_t position) noexcept;

// ReplySeparator - the lower-cased words of one reply separator, in order.
struct ReplySeparator {
  std::vector<std::u16string> words;
};

// ReplySeparatorTable - up to 50 separators of up to 10 words, tried in order.
struct ReplySeparatorTable {
  static constexpr size_t kMaxSeparators = 50;
  static constexpr size_t kMaxWords = 10;
  std::vector<ReplySeparator> separators;
};

// The yes/no and on/off numbers of the settings.
inline constexpr uint32_t kYes = 3;
inline constexpr uint32_t kNo = 4;
inline constexpr uint32_t kEnabled = 0;
inline constexpr uint32_t kDisabled = 1;

// Bits of "Advanced plain text duplicate removal".
inline constexpr uint32_t kIgnoreDashes = 1;
inline constexpr uint32_t kIgnoreUnderscores = 2;
inline constexpr uint32_t kIgnoreHtmlElements = 4;

// InsertSettings - the settings this module reads, with their defaults.
struct InsertSettings {
  uint32_t useTaggedDisclaimers = 2;         // 0 comment markers, 1 none, 2 tagged div
  uint32_t useUniqueTag = kNo;               // kYes: uniqueTag is part of every marker
  std::u16string uniqueTag;                  // empty counts as no tag
  uint32_t removeDuplicateDisclaimers = kYes;
  uint32_t advancedDuplicateRemoval = 0;     // kIgnore* bits
  uint32_t fixHtmlCode = kDisabled;
  uint32_t dumpBody = 0;                     // 6 before, 7 after, 8 both
  uint32_t disclaimerSize = 4096;            // longest disclaimer text, in characters
  uint32_t usePlainTextForHtml = kNo;
  uint32_t usePlainTextForEnriched = kNo;
  uint32_t usePlainTextForRichText = kYes;
  ReplySeparatorTable replySeparators;

  // EffectiveUniqueTag - the tag written into markers, empty when none is in use.
  [[nodiscard]] std::u16string_view EffectiveUniqueTag() const noexcept {
    return useUniqueTag == kYes ? std::u16string_view(uniqueTag) : std::u16string_view();
  }
};

// DisclaimerRecord - one loaded disclaimer; absent texts are empty optionals.
struct DisclaimerRecord {
  std::u16string name;
  std::optional<std::u16string> top;
  std::optional<std::u16string> signature;
  std::optional<std::u16string> bottom;
  uint32_t forceCharacterSet = 0;
  uint32_t positioning = 0;
};

// DisclaimerTables - the loaded plain-text and HTML disclaimer lists; the enriched and rich-text
// lists are the plain-text list when the settings ask for them.
struct DisclaimerTables {
  std::vector<DisclaimerRecord> plainText;
  std::vector<DisclaimerRecord> html;
};

// DirectoryImage - one directory image added to a message: its file and its content id.
struct DirectoryImage {
  static constexpr size_t kMaxPath = 259;
  static constexpr size_t kMaxContentId = 31;
  std::u16string path;
  std::u16string contentId;
};

// MailDetails - the per-message record of what the checks learnt: the raw message, the sender
// domain and group decisions, the internal flag, the header values the disclaimer's mail fields
// show, the attachments, importance and sensitivity, and the directory images added. Made by
// InitMailDetails and filled by ParseMailHeaders (engine/message/mail_details.h); one message's
// thread owns it.
struct MailDetails {
  std::string_view content;  // the raw message bytes (not owned)
  int32_t domainIndex = -1;
  int32_t groupIndex = -1;
  bool internal = false;
  std::vector<DirectoryImage> directoryImages;
  bool tnefMatched = false;         // a TNEF part was found and matched
  bool tnefAttachmentsRead = false; // the TNEF attachments were read
  std::u16string from;
  std::u16string subject;
  std::u16string recipients;  // To, then "," and Cc
  std::u16string to;
  std::u16string cc;
  std::u16string bcc;
  std::u16string attachmentNames;  // each "<name>", run together
  std::u16string attachmentCount;  // "%d"
  std::u16string attachmentSize;   // "%d MB", "%d KB" or "%d B"
  uint32_t importance = 0;   // 0 normal, 1 low, 2 high
  uint32_t sensitivity = 0;  // 0 normal, 1 personal, 2 private, 3 company confidential
};

// DisclaimerTexts - the three texts of one disclaimer, ready for one body format.
struct DisclaimerTexts {
  std::u16string top;
  std::u16string signature;
  std::u16string bottom;
};

// RichTextPlacement - what the rich-text path produced: the new body and the characters of
// disclaimer text it put in. result kEFail: the body cannot be read as rich text; the caller
// keeps its body as it was.
struct RichTextPlacement {
  std::u16string body;
  size_t added = 0;
  HResult result = kDisclaimerAdded;
};

// InsertCallouts - steps owned by other modules. The defaults choose no disclaimer, fill no
// fields, find no exempt text and do not handle rich text.
class InsertCallouts {
 public:
  virtual ~InsertCallouts() = default;
  // SelectDisclaimer - the record index for the message and body type, -1 for none.
  virtual int32_t SelectDisclaimer(const MailDetails& details, DisclaimerBodyType type);
  // FillDirectoryFields - fill the directory and mail fields of one text in place; false fails.
  virtual bool FillDirectoryFields(std::u16string& text, DisclaimerBodyType type,
                                   std::u16string_view lineBreak, const MailDetails& details);
  // ContainsExemptText - true when the body carries the exempt text.
  virtual bool ContainsExemptText(std::u16string_view body);
  // ChecksExemptText - false only when ContainsExemptText is false for every body (no exempt
  // text is set), so that a body need not be handed to it.
  [[nodiscard]] virtual bool ChecksExemptText() const;
  // PlaceRichText - place the texts (RTF groups, see CreateRtfDisclaimer) into an RTF body;
  // nullopt when rich text is not handled or nothing could be placed, a placement whose result
  // is kEFail when the body is not well-formed RTF.
  virtual std::optional<RichTextPlacement> PlaceRichText(std::u16string_view body,
                                                         const DisclaimerTexts& texts,
                                                         uint32_t positioning);
  // HandlesRichText - true when PlaceRichText is implemented.
  virtual bool HandlesRichText() const;
};

// InsertSink - where log lines, events, dumps and statistics go. The defaults drop them.
class InsertSink {
 public:
  virtual ~InsertSink() = default;
  // LogMsg - one engine log line at a level (1 errors .. 4 detail).
  virtual void LogMsg(int level, std::u16string_view text);
  // ReportEvent - one event-log entry.
  virtual void ReportEvent(uint32_t eventId, int level, std::u16string_view text);
  // DumpBody - a diagnostic dump of a body text.
  virtual void DumpBody(std::u16string_view body, std::u16string_view reason);
  // CountAdded - a disclaimer was added; elapsed is the time of the step.
  virtual void CountAdded(bool internal, std::chrono::steady_clock::duration elapsed);
  // CountFailed - the step ended without a disclaimer.
  virtual void CountFailed();
};

// InsertContext - everything one insertion reads.
struct InsertContext {
  const InsertSettings& settings;
  const DisclaimerTables& disclaimers;
  InsertCallouts& callouts;
  InsertSink& sink;
};

// DefaultCallouts / NoOpSink - the shared stateless defaults.
[[nodiscard]] InsertCallouts& DefaultCallouts() noexcept;
[[nodiscard]] InsertSink& NoOpSink() noexcept;

}  // namespace drelm::engine::insert
