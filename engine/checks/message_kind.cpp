// message_kind.cpp - report, own-mail, calendar and signed-message checks.
#include "engine/checks/message_kind.h"

#include "common/messages/function_code.h"
#include "engine/checks/message_source.h"
#include "engine/message/header_lines.h"

namespace drelm::engine::checks {

namespace {

// MarkerCheck - one check: the field it reads and what it logs.
struct MarkerCheck {
  uint16_t sinkCode;
  uint16_t textCode;
  uint32_t eventId;
  const char16_t* invalidSubject;  // "Message content is invalid for %s"
};

constexpr MarkerCheck kReport{code::kSinkIsReportMessage, code::kIsReportMessage,
                              kEventReportCheck, u"delivery status"};
constexpr MarkerCheck kOwnStatus{code::kSinkIsManagerMessage, code::kIsOwnStatusMessage,
                                 kEventOwnStatusCheck, u"Kest status message"};
constexpr MarkerCheck kCalendar{code::kSinkIsCalendarMessage, code::kIsCalendarMessage,
                                kEventCalendarCheck, u"calendar message"};
constexpr MarkerCheck kSigned{code::kSinkIsSignedMessage, code::kIsSignedMessage,
                              kEventSignedCheck, u"signed or encrypted message"};

// Ignoring - the log line of an exempt message kind.
bool Ignoring(const CheckContext& context, const char16_t* what) {
  Log(context, 3, u"Message is a %ls (ignoring)", what);
  return true;
}

// Field - the unfolded value of a header, empty when absent.
std::string Field(std::string_view headers, std::string_view name) {
  return message::GetHeaderValue(headers, name).value_or(std::string());
}

// The decisions, on the header text of either form.
bool ReportDecision(const CheckContext& context, std::string_view headers) {
  const std::string type = Field(headers, "Content-Type:");
  if (ContainsNoCase(type, "report-type=delivery-status")) return Ignoring(context, u"delivery status");
  if (ContainsNoCase(type, "report-type=disposition-notification")) {
    return Ignoring(context, u"disposition notification");
  }
  return false;
}

bool OwnStatusDecision(const CheckContext& context, std::string_view headers) {
  if (ContainsNoCase(Field(headers, "From:"), kOwnStatusSender)) {
    return Ignoring(context, u"Kest status message");
  }
  return false;
}

bool CalendarDecision(const CheckContext& context, std::string_view headers) {
  if (ContainsNoCase(Field(headers, "Content-class:"), "urn:content-classes:calendarmessage")) {
    return Ignoring(context, u"calendar message");
  }
  return false;
}

bool SignedDecision(const CheckContext& context, std::string_view headers) {
  if (ContainsNoCase(Field(headers, "Content-Type:"), "multipart/signed")) {
    return Ignoring(context, u"signed or encrypted message");
  }
  return false;
}

using Decision = bool (*)(const CheckContext&, std::string_view);

// RunSink - a decision over the message object's header block; an unreadable content answers
// not exempt.
bool RunSink(const CheckContext& context, MailMsgProperties& message, const MarkerCheck& check,
             Decision decision) {
  const common::FunctionCodeGuard guard(check.sinkCode);
  return Guarded(context, check.eventId, false, [&] {
    const std::optional<HeaderBlock> headers = ReadHeaderBlock(message);
    return headers && decision(context, *headers);
  });
}

// RunText - a decision over the raw message of the details.
bool RunText(const CheckContext& context, const MailDetails& details, const MarkerCheck& check,
             Decision decision) {
  const common::FunctionCodeGuard guard(check.textCode);
  return Guarded(context, check.eventId, false, [&] {
    return ContentIsValid(context, details, check.invalidSubject) &&
           decision(context, details.content);
  });
}

}  // namespace

bool SinkIsReportMessage(const CheckContext& context, MailMsgProperties& message) {
  if (context.settings.addToStatus == insert::kYes) return false;
  return RunSink(context, message, kReport, ReportDecision);
}

bool SinkIsManagerMessage(const CheckContext& context, MailMsgProperties& message) {
  return RunSink(context, message, kOwnStatus, OwnStatusDecision);
}

bool SinkIsCalendarMessage(const CheckContext& context, MailMsgProperties& message) {
  if (context.settings.addToCalendarMessages == insert::kYes) return false;
  return RunSink(context, message, kCalendar, CalendarDecision);
}

bool SinkIsSignedMessage(const CheckContext& context, MailMsgProperties& message) {
  return RunSink(context, message, kSigned, SignedDecision);
}

bool IsReportMessage(const CheckContext& context, const MailDetails& details) {
  if (context.settings.addToStatus != insert::kNo) return false;
  return RunText(context, details, kReport, ReportDecision);
}

bool IsOwnStatusMessage(const CheckContext& context, const MailDetails& details) {
  return RunText(context, details, kOwnStatus, OwnStatusDecision);
}

bool IsCalendarMessage(const CheckContext& context, const MailDetails& details) {
  if (context.settings.addToCalendarMessages != insert::kNo) return false;
  return RunText(context, details, kCalendar, CalendarDecision);
}

bool IsSignedMessage(const CheckContext& context, const MailDetails& details) {
  return RunText(context, details, kSigned, SignedDecision);
}

}  // namespace drelm::engine::checks
