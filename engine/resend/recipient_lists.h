// recipient_lists.h - a message's SMTP recipient list written into the message and read back.
//
// When the engine sends a message again, the envelope recipients of the message as received
// must survive the trip: they travel either as "TR" header lines in the content
// ("Q-recipient:" or "Q-recipient-EXDN:", eight hex digits of recipient flags, the address) or
// as stored entries (the same text without its line end, Base64-encoded behind "RSID:" when
// "Encode recipients" is 3, else with its first "@" turned into a blank) that come back as the
// resent message's envelope recipients. This module formats and parses both forms and rebuilds
// a recipient list from them.
//
// Contract: a recipient list is always rebuilt whole in a new list and swapped in with one
// WriteList, so a failure leaves the old list; addresses are read and written whole, never cut
// to a buffer size; TR lines are looked for in the header block only, never in a body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/insert/insert_types.h"
#include "platform/mailmsg/mail_msg.h"

namespace drelm::engine::resend {

using platform::mailmsg::HResult;
using platform::mailmsg::MailMsgProperties;

// The tags of a TR line and of a stored entry.
inline constexpr std::string_view kTagSmtp = "Q-recipient:";
inline constexpr std::string_view kTagExchange = "Q-recipient-EXDN:";
inline constexpr std::string_view kStoredPrefix = "RSID:";

// The engine's two fixed marker addresses: the recipient that marks a message the engine sent
// on itself, and the recipient of a resend to the local mail service.
inline constexpr std::string_view kTnefMarkerRecipient = "mail@6f1c0e2b9d4a4c57a3e8b1f09d2c7e45.local";
inline constexpr std::string_view kResendRecipient = "3b9e27c4d8a14f6fb05c9e1a7d2f4e81";
// The domain that carries stored entries as envelope addresses of a tracked resend.
inline constexpr std::string_view kTrackedDomain = "3b9e27c4d8a14f6fb05c9e1a7d2f4e81.local";

// Function codes.
inline constexpr uint16_t kCodeWriteRecipientList = 322;
inline constexpr uint16_t kCodeCheckResendHeaders = 324;
inline constexpr uint16_t kCodeAddRecipientList = 329;

// TrackedRecipient - one envelope recipient: its address, the property that holds it (0x2009
// SMTP or 0x200C Exchange) and its flags (0x200D).
struct TrackedRecipient {
  std::string address;
  uint32_t kind = platform::mailmsg::kPropRecipientAddressSmtp;
  uint32_t flags = 0;
  bool operator==(const TrackedRecipient&) const = default;
};

// TrLine - "TAG" + eight upper-case hex digits of the flags + address + CR LF.
[[nodiscard]] std::string TrLine(const TrackedRecipient& recipient);

// StoredEntry - the stored form: the TR line without its line end, "RSID:" + Base64 of it when
// encode, else with the first "@" replaced by a blank.
[[nodiscard]] std::string StoredEntry(const TrackedRecipient& recipient, bool encode,
                                      insert::InsertSink& sink);

// ParseTrText - a TR line's text (no line end; a blank may follow the tag) as a recipient;
// nullopt when it does not begin with a tag or lacks the eight hex digits or an address.
// storedForm turns the first blank of the address back into "@".
[[nodiscard]] std::optional<TrackedRecipient> ParseTrText(std::string_view text,
                                                          bool storedForm = false);

// ReadRecipients - the message's recipients with an SMTP or Exchange address; an empty
// address is logged and skipped. nullopt when the list cannot be read.
[[nodiscard]] std::optional<std::vector<TrackedRecipient>> ReadRecipients(
    MailMsgProperties& message, insert::InsertSink& sink);

// WriteRecipientList - with lines, hands out the TR lines of the message's recipients;
// without, stores the stored entries (0x92C501AA/AB) and the TR lines (0x92C501AC/AD) as
// message properties. encode follows "Encode recipients" 3.
HResult WriteRecipientList(MailMsgProperties& message, std::string* lines, bool encode,
                           insert::InsertSink& sink);

// InsertTrLines - content with lines put at the end of its header block.
[[nodiscard]] std::string InsertTrLines(std::string_view content, std::string_view lines);

// AddRecipientList - the message's content with the stored TR lines (0x92C501AC) at the end of
// its headers; nullopt (logged) on failure.
[[nodiscard]] std::optional<std::string> AddRecipientList(MailMsgProperties& message,
                                                          insert::InsertSink& sink);

// ExtractedTrLines - what TakeTrLines found in a header block.
struct ExtractedTrLines {
  std::vector<TrackedRecipient> recipients;
  std::vector<std::string> lines;  // each TR line as it stood, without its line end
};

// TakeTrLines - removes every TR line of content's header block (the body is never looked at)
// and returns them.
ExtractedTrLines TakeTrLines(std::string& content);

// SetRecipientList - the message's recipient list replaced whole by recipients (their flags
// put when not 0); the old list stays when anything fails.
HResult SetRecipientList(MailMsgProperties& message, const std::vector<TrackedRecipient>& recipients);

// ReplaceRecipientList - the TR lines of a list text (a blank after the tag is allowed)
// become the message's recipient list; other characters are skipped.
HResult ReplaceRecipientList(MailMsgProperties& message, std::string_view text,
                             insert::InsertSink& sink);

// IsTnefMarkerAddress - whether address is the marker recipient (case-insensitive).
[[nodiscard]] bool IsTnefMarkerAddress(std::string_view address);

// HasTnefMarkerRecipient - whether the marker recipient is among the SMTP recipients.
[[nodiscard]] bool HasTnefMarkerRecipient(MailMsgProperties& message);

// CheckRecipients - true when the message needs no further work after categorisation: no
// recipient has an address of any kind (logged), or it is a TNEF message that carries the
// processed marker already.
[[nodiscard]] bool CheckRecipients(MailMsgProperties& message, insert::InsertSink& sink);

}  // namespace drelm::engine::resend
