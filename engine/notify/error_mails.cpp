// error_mails.cpp - the return to the sender and the administrator's error mail.
#include "engine/notify/error_mails.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "common/messages/string_table.h"
#include "engine/message/gmime_support.h"
#include "engine/message/header_address.h"
#include "engine/message/header_lines.h"
#include "engine/notify/notification_message.h"
#include "engine/report/mail_queue.h"
#include "engine/report/message_files.h"
#include "engine/report/notify_mail.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::notify {

namespace {

using platform::text::Utf16ToUtf8;
using platform::text::Utf8ToUtf16;

constexpr int kEventWarning = 2;
constexpr int kEventError = 1;

// ErrorMail - how the two mails differ.
struct ErrorMail {
  const char16_t* sending;     // the event before the mail is made
  uint32_t bodyId;             // the body's template in the string table
  const char16_t* sendFailed;  // the log line when the mail cannot go, with the code as %X
  const char16_t* failed;      // the event when the mail could not be made
  bool toSender;               // addressed to the failed message's From, else to the admin
};

constexpr ErrorMail kReturnMail{
    u"Returning e-mail to sender due to a disclaimer error", report::kStringReturnMailBody,
    u"Unable to return the e-mail to the sender due to a disclaimer error: %X",
    u"Failed to create and send an error e-mail to the sender", true};
constexpr ErrorMail kAdminMail{
    u"Sending e-mail to admin due to a disclaimer error", report::kStringAdminMailBody,
    u"Unable to send the e-mail to the admin due to a disclaimer error: %X",
    u"Failed to create and send an error e-mail to the admin", false};

// FailedFields - what the mails quote of the failed message, decoded for reading.
struct FailedFields {
  std::string to;
  std::string subject;
  std::string from;
  std::string fromHeader;  // the From header as it stands, the return's To
};

// ReadFailedFields - the fields of the failed message's header block; all empty without it.
FailedFields ReadFailedFields(std::optional<std::string_view> failed) {
  FailedFields fields;
  if (!failed) return fields;
  const std::string_view headers = failed->substr(0, message::FindHeaderEnd(*failed));
  auto decoded = [&](std::string_view name) {
    const std::optional<std::string> value = message::GetHeaderValue(headers, name);
    return value ? message::DecodeHeaderText(*value) : std::string();
  };
  fields.to = decoded("To:");
  fields.subject = decoded("Subject:");
  fields.from = decoded("From:");
  fields.fromHeader = message::GetHeaderValue(headers, "From:").value_or(std::string());
  return fields;
}

// Text - a string-table entry; the table is part of the engine, so a missing entry is a
// broken build and fails the mail.
std::string Text(std::optional<std::u16string> text) {
  if (!text) throw std::runtime_error("missing string-table entry");
  return Utf16ToUtf8(*text);
}

// SendErrorMail - the steps both mails share once the procedure asked for them: build the
// mail and queue it for the addresses it is to.
HResult SendErrorMail(const ErrorMail& kind, const report::LogSettings& log,
                      std::optional<std::string_view> failed, insert::InsertSink& sink) {
  try {
    if (!failed) sink.LogMsg(2, u"Failed to create the attachment");
    const FailedFields fields = ReadFailedFields(failed);
    const std::string to = kind.toSender ? fields.fromHeader : Utf16ToUtf8(log.adminEmail);
    const std::u16string sent = report::FormatLocalDateTime();
    NotificationParts parts;
    parts.from = report::ManagerAddress(log.mailDomain);
    parts.to = to;
    parts.subject = Text(common::LoadModuleString(report::kStringErrorMailSubject));
    parts.body = Text(report::FormatResourceMessage(kind.bodyId, Utf8ToUtf16(fields.to),
                                                    Utf8ToUtf16(fields.subject),
                                                    Utf8ToUtf16(fields.from), sent));
    if (failed)
      parts.attachment =
          NotificationAttachment{report::SubjectFileBase(Utf8ToUtf16(fields.subject)) + ".eml",
                                 *failed};

    const std::vector<std::string> recipients = message::ParseAddressList(to, false);
    if (recipients.empty()) {
      sink.LogMsg(2, platform::text::FormatString(kind.sendFailed,
                                                  static_cast<uint32_t>(kNoRecipients)));
      return kNoRecipients;
    }
    // The envelope names the bare addresses, so display names never reach the sender.
    report::QueuedMail mail{message::JoinAddresses(recipients), parts.from, parts.subject,
                            parts.body, BuildNotificationMessage(parts)};
    if (!report::EngineMailSubmitter()->Enqueue(std::move(mail))) {
      sink.LogMsg(2, platform::text::FormatString(kind.sendFailed, static_cast<uint32_t>(kEFail)));
      return kEFail;
    }
    return kSOk;
  } catch (...) {
    sink.ReportEvent(kEventMailFailed, kEventError, kind.failed);
    return kEFail;
  }
}

}  // namespace

HResult ReturnMailToSender(const report::LogSettings& log, std::optional<std::string_view> failed,
                           insert::InsertSink& sink) {
  if (log.errorProcedure != kErrorReturnToSender && log.errorProcedure != kErrorReturnAndCopyAdmin)
    return kSFalse;
  sink.ReportEvent(kEventMailNote, kEventWarning, kReturnMail.sending);
  return SendErrorMail(kReturnMail, log, failed, sink);
}

HResult SendErrorMailToAdmin(const report::LogSettings& log,
                             std::optional<std::string_view> failed, insert::InsertSink& sink) {
  if (log.errorProcedure != kErrorReturnAndCopyAdmin && log.errorProcedure != kErrorSendToAdmin) {
    sink.LogMsg(2, u"Note: A disclaimer error has occurred but is not being reported to the admin");
    return kSFalse;
  }
  sink.ReportEvent(kEventMailNote, kEventWarning, kAdminMail.sending);
  if (log.adminEmail.empty()) {
    sink.ReportEvent(kEventMailNote, kEventWarning,
                     u"The option to send errors to an admin is set, but no admin e-mail address "
                     u"is set.");
    return kSFalse;
  }
  return SendErrorMail(kAdminMail, log, failed, sink);
}

}  // namespace drelm::engine::notify
