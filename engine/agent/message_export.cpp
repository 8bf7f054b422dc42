// message_export.cpp - the routing agent's message export; see message_export.h.
#include "engine/agent/message_export.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <string>
#include <string_view>

#include "common/messages/function_code.h"
#include "engine/archive/message_archive.h"
#include "engine/checks/check_context.h"
#include "engine/checks/exempt_checks.h"
#include "engine/checks/local_delivery.h"
#include "engine/checks/message_kind.h"
#include "engine/checks/sender_decisions.h"
#include "engine/config/settings_locks.h"
#include "engine/config/settings_reload.h"
#include "engine/config/settings_state.h"
#include "engine/core/engine_start.h"
#include "engine/core/message_monitor.h"
#include "engine/fields/field_callouts.h"
#include "engine/insert/body_insertion.h"
#include "engine/message/mail_details.h"
#include "engine/message/mail_stats.h"
#include "engine/report/engine_events.h"
#include "engine/report/engine_sink.h"
#include "engine/report/log_settings.h"
#include "engine/report/statistics.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::agent {
namespace {

using platform::text::FormatString;
using report::StatCounter;

// The "Archive mail" value that archives the message once it passed the checks.
constexpr int32_t kArchiveCheckedMessage = 14;

std::atomic<int32_t> messageNumbers{0};
std::atomic<int32_t> exportNumbers{0};

// StatisticsCounters - the checks' counts into the engine's statistics.
class StatisticsCounters final : public checks::CheckCounters {
 public:
  void Count(checks::CheckCounter counter) override {
    switch (counter) {
      case checks::CheckCounter::kExemptSender: report::BumpStatistic(StatCounter::kExemptSender); break;
      case checks::CheckCounter::kExemptMailer: report::BumpStatistic(StatCounter::kExemptMailer); break;
      case checks::CheckCounter::kExemptRecipient:
        report::BumpStatistic(StatCounter::kExemptRecipient);
        break;
      case checks::CheckCounter::kDisclaimerGroupProcessed:
        report::BumpStatistic(StatCounter::kDisclaimerGroupProcessed);
        break;
      case checks::CheckCounter::kGroupDisclaimersProcessed:
        report::BumpStatistic(StatCounter::kGroupDisclaimersProcessed);
        break;
    }
  }
  void DirectoryTime(std::chrono::steady_clock::duration elapsed) override {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    report::RecordTiming(report::kTimingDirectory, static_cast<uint32_t>(ms / 5));
  }
};

StatisticsCounters& EngineCounters() {
  static StatisticsCounters counters;
  return counters;
}

void Log(int level, const std::u16string& text) { report::TheEngineSink().LogMsg(level, text); }

// BodyOf - the terminated text of a buffer, at most size characters.
std::u16string BodyOf(const char16_t* buffer, uint32_t size) {
  const char16_t* end = std::find(buffer, buffer + size, u'\0');
  return std::u16string(buffer, end);
}

// CheckOutcome - what the checks decided: skip the message uncounted (report, own status,
// calendar and signed messages), count it without a disclaimer, or add the disclaimers.
enum class CheckOutcome { kSkip, kCountOnly, kDisclaim };

// MessageChecks - the checks of one message in their order.
CheckOutcome MessageChecks(const checks::CheckContext& context, std::unique_ptr<MailDetails>& record,
                   std::string_view mime, const MessageOutputs& outputs) {
  const config::EngineSettings& settings = context.settings;
  MailDetails& details = *record;
  if (checks::IsReportMessage(context, details) || checks::IsOwnStatusMessage(context, details)) {
    return CheckOutcome::kSkip;
  }
  const auto logSettings = report::CurrentLogSettings();
  if (logSettings->archiveMail == archive::kArchiveRawMessage) {
    (void)archive::ArchiveMessageContent(details);
  }
  if (checks::IsCalendarMessage(context, details) || checks::IsSignedMessage(context, details)) {
    return CheckOutcome::kSkip;
  }
  if (settings.maximumMessageSize != 0 && mime.size() >= settings.maximumMessageSize) {
    Log(1, FormatString(u"Message exceedes maximum message size (by %dKB).",
                        static_cast<int32_t>((mime.size() - settings.maximumMessageSize) >> 10)));
    return CheckOutcome::kCountOnly;
  }
  details.internal = checks::IsLocalDelivery(context, details);
  const int32_t domain = checks::CheckSenderDomain(context, details, checks::KindOf(details.internal));
  if (domain == -1) {
    Log(3, u"Domain is not valid for the message");
    return CheckOutcome::kCountOnly;
  }
  details.domainIndex = domain;
  if (outputs.domainIndex != nullptr) *outputs.domainIndex = domain;
  if (!details.internal && settings.addToExternalMail == 1) {
    Log(3, u"Message is for remote delivery (and external disclaimers are turned off)");
    return CheckOutcome::kCountOnly;
  }
  if (details.internal && settings.addToInternalMail == 1) {
    Log(3, FormatString(u"Message is for local delivery%ls. Ignoring",
                        u" (and internal disclaimers are turned off)"));
    return CheckOutcome::kCountOnly;
  }
  if (checks::CheckExemptSender(context, details) || checks::IsExemptMailer(context, details) ||
      checks::CheckExemptRecipients(context, details) ||
      !checks::CheckSenderValidity(context, details)) {
    return CheckOutcome::kCountOnly;
  }
  if (!settings.groups.userDefined.empty()) {
    details.groupIndex = checks::CheckSenderGroup(context, details, details.internal);
  }
  message::ParseMailHeaders(details, context.sink);
  if (logSettings->archiveMail == kArchiveCheckedMessage) {
    (void)archive::ArchiveMessageContent(details);
  }
  return CheckOutcome::kDisclaim;
}

// AddToBodies - step 14 and 15: every given body in the order HTML, plain text, RTF; the last
// body's result is the call's.
int32_t AddToBodies(const config::SettingsPtr& settings, MailDetails& details,
                    const MessageBuffers& buffers, const MessageOutputs& outputs,
                    int32_t result) {
  const fields::MessageFieldContext fieldContext(settings, details, report::TheEngineSink());
  const insert::InsertContext& context = fieldContext.Context();

  struct Body {
    char16_t* buffer;
    uint32_t size;
    insert::DisclaimerBodyType type;
  };
  const Body bodies[] = {{buffers.html, buffers.htmlSize, insert::DisclaimerBodyType::kHtml},
                         {buffers.plain, buffers.plainSize, insert::DisclaimerBodyType::kPlainText},
                         {buffers.rtf, buffers.rtfSize, insert::DisclaimerBodyType::kRichText}};
  for (const Body& body : bodies) {
    if (body.buffer == nullptr || body.size == 0) continue;
    std::u16string text = BodyOf(body.buffer, body.size);
    const insert::AddOutcome outcome = insert::CreateAndAddDisclaimer(text, details, body.type, context);
    if (outputs.disclaimerIndex != nullptr && outcome.index != -1) {
      *outputs.disclaimerIndex = outcome.index;
    }
    result = outcome.result;
    if (result == kBodyRewritten && !CopyBodyBack(text, body.buffer, body.size)) {
      // A cut body would lose the end of the mail or of the disclaimer: the body stays as it
      // came and the call fails.
      Log(1, FormatString(u"The %ls body with its disclaimer needs %lu characters, but its buffer "
                          u"holds %lu (insufficient buffer)",
                          insert::BodyTypeLogName(body.type).data(),
                          static_cast<unsigned long>(text.size() + 1),
                          static_cast<unsigned long>(body.size)));
      result = kInsufficientBuffer;
    }
  }
  if (result < 0) {
    const std::u16string subject = details.subject.empty() ? u"unknown subject" : details.subject;
    const std::u16string sender = details.from.empty() ? u"unknown sender" : details.from;
    report::ReportEngineEvent(kEventMessageFailed, report::kEventTypeError,
                              subject + u"' from '" + sender);
  }
  return result;
}

}  // namespace

bool CopyBodyBack(std::u16string_view body, char16_t* buffer, uint32_t size) noexcept {
  if (buffer == nullptr || body.size() >= size) return false;
  std::copy_n(body.data(), body.size(), buffer);
  buffer[body.size()] = u'\0';
  return true;
}

int32_t AddDisclaimerToMessage(const MessageBuffers& buffers, const MessageOutputs& outputs) {
  int32_t result = kNothingDone;
  if (core::EngineStopped()) return kEFail;
  std::unique_ptr<MailDetails> owned;
  std::unique_ptr<MailDetails>& record = outputs.details != nullptr ? *outputs.details : owned;

  insert::InsertSink& sink = report::TheEngineSink();
  const common::FunctionCodeGuard code(kAddDisclaimerToMessageCode);
  const std::string_view mime =
      buffers.mime != nullptr ? std::string_view(buffers.mime, buffers.mimeSize) : std::string_view();
  uint32_t hash = 0;
  if (!core::EngineCrashGuard().BeginMessageCrashGuard(mime, hash)) return result;
  struct GuardEnd {
    uint32_t hash;
    ~GuardEnd() { core::EngineCrashGuard().EndMessageCrashGuard(hash); }
  } guardEnd{hash};

  (void)config::ReloadSettingsIfUpdated(sink, core::EngineHooks());
  const int32_t number = ++messageNumbers;
  const auto threadId = static_cast<int32_t>(common::CurrentThreadId());
  Log(3, FormatString(u"Starting to add a disclaimer (%ld) [%ld]", number, threadId));

  const config::SettingsPtr settings = config::CurrentSettings();
  if (!settings) return result;
  if (config::LockMail(*settings, sink) != 0) return result;
  // The lock is released and the end logged however the message leaves.
  struct MailEnd {
    const config::EngineSettings& settings;
    insert::InsertSink& sink;
    int32_t number, threadId;
    ~MailEnd() {
      config::UnlockMail(settings, sink);
      Log(3, FormatString(u"Finished adding a disclaimer (%ld) [%ld]", number, threadId));
    }
  } mailEnd{*settings, sink, number, threadId};

  if (!config::IsDisclaimerEnabled(sink)) {
    // Nothing to do: the engine is not enabled.
  } else if (mime.empty()) {
    Log(1, u"Message content is invalid");
    result = kNoMimeText;
  } else if (!message::InitMailDetails(record, mime)) {
    Log(2, u"Unable to create the mail details");
  } else {
    // A record handed in from an earlier call reads this message, never the earlier one's bytes
    // or decisions.
    record->content = mime;
    record->domainIndex = -1;
    record->groupIndex = -1;
    const checks::CheckContext context{*settings, settings->domains, settings->groups, sink,
                                       EngineCounters()};
    const CheckOutcome outcome = MessageChecks(context, record, mime, outputs);
    if (outcome == CheckOutcome::kDisclaim) {
      result = AddToBodies(settings, *record, buffers, outputs, result);
    }
    if (outcome != CheckOutcome::kSkip) {
      report::BumpStatistic(record->internal ? StatCounter::kInternalMailProcessed
                                             : StatCounter::kExternalMailProcessed);
    }
    // The caller's bytes are the caller's: the record handed out no longer refers to them.
    record->content = {};
  }
  if (outputs.details == nullptr) message::FreeMailDetails(owned);
  return result;
}

int32_t MonitoredAddDisclaimerToMessage(const MessageBuffers& buffers,
                                        const MessageOutputs& outputs) {
  if (core::EngineStopped()) return kEFail;
  const common::FunctionCodeGuard code(kMonitoredAddDisclaimerCode);
  const int32_t number = ++exportNumbers;

  // The worker's own copies: the MIME text, the bodies, the indexes and the record.
  struct WorkerCopies {
    std::string mime;
    bool mimeGiven = false;
    core::WorkerBuffer html, plain, rtf;
    int32_t domainIndex = 0;
    int32_t disclaimerIndex = 0;
    std::unique_ptr<MailDetails> details;
  };
  auto copies = std::make_shared<WorkerCopies>();
  if (buffers.mime != nullptr) {
    copies->mime.assign(buffers.mime, buffers.mimeSize);
    copies->mimeGiven = true;
  }
  copies->html = core::CopyCallerBuffer(buffers.html, buffers.htmlSize);
  copies->plain = core::CopyCallerBuffer(buffers.plain, buffers.plainSize);
  copies->rtf = core::CopyCallerBuffer(buffers.rtf, buffers.rtfSize);
  if (outputs.domainIndex != nullptr) copies->domainIndex = *outputs.domainIndex;
  if (outputs.disclaimerIndex != nullptr) copies->disclaimerIndex = *outputs.disclaimerIndex;
  if (outputs.details != nullptr) copies->details = std::move(*outputs.details);
  const bool wantDetails = outputs.details != nullptr;

  const bool watched = core::MonitorTimeoutMs() != 0;
  if (!watched) Log(3, FormatString(u"Starting the add disclaimer to message [%ld]", number));
  core::MonitoredWork work{
      "add disclaimer to message", kAddDisclaimerWorkerCode, number,
      [copies, wantDetails] {
        const MessageBuffers own{copies->mimeGiven ? copies->mime.data() : nullptr,
                                 static_cast<uint32_t>(copies->mime.size()),
                                 copies->html.Data(), copies->html.Size(),
                                 copies->plain.Data(), copies->plain.Size(),
                                 copies->rtf.Data(), copies->rtf.Size()};
        const MessageOutputs out{&copies->domainIndex, &copies->disclaimerIndex,
                                 wantDetails ? &copies->details : nullptr};
        return AddDisclaimerToMessage(own, out);
      },
      [number] { Log(1, FormatString(u"Failed to disclaim message [%ld]", number)); }};
  const core::MonitorOutcome outcome = core::RunMonitoredWork(std::move(work));
  if (!watched) Log(3, FormatString(u"Finished the add disclaimer to message [%ld]", number));
  if (!outcome.finished) return kEFail;

  core::CopyBackToCaller(copies->html, buffers.html, buffers.htmlSize);
  core::CopyBackToCaller(copies->plain, buffers.plain, buffers.plainSize);
  core::CopyBackToCaller(copies->rtf, buffers.rtf, buffers.rtfSize);
  if (outputs.domainIndex != nullptr) *outputs.domainIndex = copies->domainIndex;
  if (outputs.disclaimerIndex != nullptr) *outputs.disclaimerIndex = copies->disclaimerIndex;
  if (outputs.details != nullptr) *outputs.details = std::move(copies->details);
  return outcome.result;
}

int32_t GetSenderDomainIndex(const char* sender, int32_t kind) {
  const config::SettingsPtr settings = config::CurrentSettings();
  if (!settings) return -1;
  const checks::CheckContext context{*settings, settings->domains, settings->groups,
                                     report::TheEngineSink(), EngineCounters()};
  return checks::GetSenderDomainIndex(context, sender, kind);
}

int32_t SaveMessageDetails(const char* mime, uint32_t mimeSize, const char* smtpRecipients) {
  if (mime == nullptr) return EINVAL;
  const config::SettingsPtr settings = config::CurrentSettings();
  if (!settings) return EINVAL;
  message::MailStatsOptions options;
  options.saveMailDetails = settings->saveMailDetails;
  options.folder = settings->saveMailDetailsFolder;
  options.logMailProcessed = static_cast<uint32_t>(report::CurrentLogSettings()->logMailProcessed);
  return message::SaveMessageDetails(std::string_view(mime, mimeSize), smtpRecipients, options,
                                     report::TheEngineSink());
}

}  // namespace drelm::engine::agent
