// message_export.h - the routing agent's per-message export: the raw MIME text and up to three
// body texts (HTML, plain text, RTF) in, the bodies rewritten in place with their disclaimers.
//
// AddDisclaimerToMessage runs the text-form checks of one message (report, own status,
// calendar, signed, size, direction, sender domain, exempt sender, mailer and recipients,
// disclaimer users, user groups), fills the mail details and adds the chosen disclaimer to each
// body given. A body that comes back longer than its buffer is never cut: that body stays as
// it came and the call fails with kInsufficientBuffer. MonitoredAddDisclaimerToMessage runs the
// same on a worker thread under the message monitor: the worker works on private copies of the
// MIME text and the bodies, and the caller's buffers and record are written on the caller's
// thread only when the worker finished; a given-up worker never touches them.
//
// The mail details record handed out does not refer to the MIME text any more (its content is
// empty): the caller's bytes are the caller's; the record serves the attachment getters.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/insert/insert_types.h"

namespace drelm::engine::agent {

using insert::MailDetails;

// Result codes of the message exports.
inline constexpr int32_t kBodyRewritten = 0;
inline constexpr int32_t kNothingDone = 1;
inline constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t kNoMimeText = static_cast<int32_t>(0x80070006u);
inline constexpr int32_t kInsufficientBuffer = static_cast<int32_t>(0x8007007Au);

// The event reported when the last body's disclaimer step failed.
inline constexpr uint32_t kEventMessageFailed = 0xC00004CFu;

// Function codes.
inline constexpr uint16_t kAddDisclaimerToMessageCode = 520;
inline constexpr uint16_t kAddDisclaimerWorkerCode = 521;
inline constexpr uint16_t kMonitoredAddDisclaimerCode = 522;

// MessageBuffers - the caller's arguments: the MIME bytes and three body buffers (sizes in
// characters, terminator included; a null buffer or a size of 0 is no body).
struct MessageBuffers {
  const char* mime = nullptr;
  uint32_t mimeSize = 0;
  char16_t* html = nullptr;
  uint32_t htmlSize = 0;
  char16_t* plain = nullptr;
  uint32_t plainSize = 0;
  char16_t* rtf = nullptr;
  uint32_t rtfSize = 0;
};

// MessageOutputs - where the indexes and the record go; each may be null. *details on entry is
// the record to fill (null: a new one); the record is left there on return.
struct MessageOutputs {
  int32_t* domainIndex = nullptr;
  int32_t* disclaimerIndex = nullptr;
  std::unique_ptr<MailDetails>* details = nullptr;
};

// AddDisclaimerToMessage - the export on the calling thread; see the file comment.
int32_t AddDisclaimerToMessage(const MessageBuffers& buffers, const MessageOutputs& outputs);

// MonitoredAddDisclaimerToMessage - the export under the message monitor; E_FAIL when the
// engine is stopped or the worker was given up.
int32_t MonitoredAddDisclaimerToMessage(const MessageBuffers& buffers,
                                        const MessageOutputs& outputs);

// CopyBodyBack - body and its terminator into buffer (size characters); false, writing nothing,
// when they do not fit.
[[nodiscard]] bool CopyBodyBack(std::u16string_view body, char16_t* buffer, uint32_t size) noexcept;

// GetSenderDomainIndex - the export: the domain index of sender for kind (0 internal,
// 1 external, 2 either) in the installed configuration, -1 when none.
int32_t GetSenderDomainIndex(const char* sender, int32_t kind);

// SaveMessageDetails - the export: the message's line appended to "MailStats.csv" as the
// installed "Save mail details" settings say; 0, the errno of a failed write, or EINVAL
// without a MIME text.
int32_t SaveMessageDetails(const char* mime, uint32_t mimeSize, const char* smtpRecipients);

}  // namespace drelm::engine::agent
