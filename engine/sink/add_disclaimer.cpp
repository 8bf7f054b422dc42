// add_disclaimer.cpp - see add_disclaimer.h.
#include "engine/sink/add_disclaimer.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "common/messages/function_code.h"
#include "common/service/stop_signals.h"
#include "engine/config/settings_reload.h"
#include "engine/config/settings_state.h"
#include "engine/core/engine_start.h"
#include "engine/core/message_monitor.h"
#include "engine/message/mail_stats.h"
#include "engine/pipeline/recipients.h"
#include "engine/pipeline/tnef_path.h"
#include "engine/report/engine_sink.h"
#include "engine/report/log_settings.h"
#include "engine/resend/recipient_lists.h"
#include "engine/resend/resend_check.h"
#include "engine/resend/resend_send.h"
#include "engine/resend/tnef_routes.h"
#include "engine/tnefmsg/tnef_resend.h"
#include "platform/text/format.h"

namespace drelm::engine::sink {

namespace {

using platform::mailmsg::kPropMessageStage;
using platform::mailmsg::kSFalse;
using platform::mailmsg::kSOk;
using platform::text::FormatString;

// Entry counters, one per event; the new value numbers the entry's log lines.
std::atomic<long> g_counts[3];

constexpr const char* kEventNames[] = {"submission", "categorisation", "SMTP output"};
constexpr const char16_t* kEventTexts[] = {u"submission", u"categorisation", u"SMTP output"};

// SettingText - a yes/no or on/off setting as the console names its value.
std::u16string SettingText(uint32_t value) {
  switch (value) {
    case insert::kYes: return u"Yes";
    case insert::kNo: return u"No";
    case insert::kEnabled: return u"Enabled";
    case insert::kDisabled: return u"Disabled";
    default: return FormatString(u"%lu", static_cast<unsigned long>(value));
  }
}

// TopIsTnef - whether the message's own body is a TNEF part.
bool TopIsTnef(const MemoryMailMsg& message) { return pipeline::IsTnefMessage(message.Content()); }

// SaveMailDetails - the message's line in the processed-mail file.
void SaveMailDetails(const MemoryMailMsg& message, const config::EngineSettings& settings,
                     insert::InsertSink& sink) {
  const std::vector<std::string> addresses =
      const_cast<MemoryMailMsg&>(message).RecipientList().Addresses();
  std::string recipients;
  for (const std::string& address : addresses) {
    if (address.empty()) continue;
    if (!recipients.empty()) recipients += ',';
    recipients += address;
  }
  message::MailStatsOptions options;
  options.saveMailDetails = settings.saveMailDetails;
  options.folder = settings.saveMailDetailsFolder;
  options.logMailProcessed = static_cast<uint32_t>(report::CurrentLogSettings()->logMailProcessed);
  static_cast<void>(message::SaveMessageDetails(message.Content(), recipients.c_str(), options,
                                                sink));
}

// Work - the processing an event runs for one message, on whichever thread runs it.
uint32_t Work(int event, MailMsgProperties& message, uint32_t stage,
              const pipeline::PipelineHooks& hooks) {
  if (event == 0) return pipeline::ProcessMessage(&message, pipeline::kKindSubmission, hooks);
  if (event == 2) return pipeline::ProcessMessage(&message, pipeline::kKindSmtpOutput, hooks);
  const config::SettingsPtr settings = config::CurrentSettings();
  if (settings->mailSmtpType == 2)
    return pipeline::ProcessMessage(&message, pipeline::kKindPostCategorize, hooks);
  if (settings->processTnefAndMapi == insert::kYes && stage != kStageTnefResend)
    return pipeline::ProcessMessage(&message, pipeline::kKindTnef, hooks);
  return resend::ProcessPostCategorize(message, hooks);
}

HResult ResultOf(uint32_t processed) {
  return processed == pipeline::kMessageConsumed ? kSFalse : kSOk;
}

// Frame - what every entry does around its work: the stop flag, the thread's exception scope,
// the function code and the count.
template <class Body>
HResult Frame(uint16_t code, int event, Body body) {
  if (core::EngineStopped()) return kSOk;
  core::ThreadScope scope;
  common::FunctionCodeGuard guard(code);
  const long count = ++g_counts[event];
  return body(count);
}

}  // namespace

CAddDisclaimer::CAddDisclaimer(pipeline::PipelineHooks hooks) : hooks_(std::move(hooks)) {}

insert::InsertSink& CAddDisclaimer::Sink() const {
  return hooks_.sink ? *hooks_.sink : report::TheEngineSink();
}

void CAddDisclaimer::Reload() {
  if (hooks_.reload) {
    hooks_.reload(Sink());
  } else {
    static_cast<void>(config::ReloadSettingsIfUpdated(Sink()));
  }
}

bool CAddDisclaimer::MarkMessageChecked(MailMsgProperties& message) {
  uint32_t value = 0;
  if (message.GetDWORD(kPropMessageStage, &value) == kSOk && value != kStageCheckAgain &&
      value - kStageBase < 9) {
    Sink().LogMsg(3, FormatString(u"Message has already been checked (%X)", value - kStageBase));
    return true;
  }
  const HResult written = message.PutDWORD(kPropMessageStage, kStageBase);
  if (written != kSOk)
    Sink().LogMsg(1, FormatString(u"Error setting the message ID (%X)",
                                  static_cast<uint32_t>(written)));
  return false;
}

HResult CAddDisclaimer::OnMessageSubmission(MemoryMailMsg* message, Completion done) {
  return Frame(kCodeOnMessageSubmission, 0, [&](long count) -> HResult {
    if (!message) return kSOk;
    Reload();
    const config::SettingsPtr settings = config::CurrentSettings();
    bool resent = false;
    if (resend::CheckResendHeaders(*message, &resent, *settings, Sink()) < 0) {
      if (message->PutDWORD(platform::mailmsg::kPropMessageStatus,
                            platform::mailmsg::kStatusBadMail) != kSOk)
        Sink().LogMsg(1, u"Failed to move the damaged resend to badmail");
      Sink().ReportEvent(resend::kEventDamagedResend, 1, u"");
      return kSFalse;
    }
    // A TNEF message that already carries its disclaimers, or one to be rewritten later, goes
    // on; one whose TNEF data a transport would alter takes the ordinary steps. A rewritten
    // message that the engine sent again gets the recipients its marker names back - only
    // when it is a resend whose tag was verified above.
    if (settings->processTnefAndMapi == insert::kYes && TopIsTnef(*message)) {
      const tnefmsg::TnefResendCheck check =
          tnefmsg::CheckTnefResend(message->Content(), true, Sink());
      if (check.result != tnefmsg::kTnefNeedsConversion) {
        if (check.result == tnefmsg::kTnefProcessed) {
          static_cast<void>(resend::RestoreTnefResendRecipients(
              *message, check.recipients.value_or(std::string()), resent, Sink()));
        } else {
          SaveMailDetails(*message, *settings, Sink());
        }
        pipeline::AddCopyToRecipient(*message, static_cast<int32_t>(insert::kYes), Sink());
        return kSOk;
      }
    }
    SaveMailDetails(*message, *settings, Sink());
    if (settings->mailSmtpType == 2) {
      pipeline::AddCopyToRecipient(*message, static_cast<int32_t>(insert::kYes), Sink());
      return kSOk;
    }
    if (MarkMessageChecked(*message)) return kSOk;
    return Dispatch(0, count, *message, 0, std::move(done));
  });
}

HResult CAddDisclaimer::OnMessagePostCategorize(MemoryMailMsg* message, Completion done) {
  return Frame(kCodeOnMessagePostCategorize, 1, [&](long count) -> HResult {
    if (!message) return kSOk;
    uint32_t stage = 0;
    if (message->GetDWORD(kPropMessageStage, &stage) != kSOk) stage = 0;
    const config::SettingsPtr settings = config::CurrentSettings();
    const bool smtpAfterCategorize = settings->mailSmtpType == 2;
    if (settings->processTnefAndMapi == insert::kYes && stage != kStageTnefResend) {
      if (MarkMessageChecked(*message) || resend::CheckRecipients(*message, Sink())) return kSOk;
      if (smtpAfterCategorize && TopIsTnef(*message)) return kSOk;
    } else if (smtpAfterCategorize) {
      if (MarkMessageChecked(*message) || TopIsTnef(*message)) return kSOk;
    }
    return Dispatch(1, count, *message, stage, std::move(done));
  });
}

HResult CAddDisclaimer::OnSmtpOutCommand(MemoryMailMsg* message, Completion done) {
  return Frame(kCodeOnSmtpOutCommand, 2, [&](long count) -> HResult {
    if (!message || MarkMessageChecked(*message)) return kSOk;
    return Dispatch(2, count, *message, 0, std::move(done));
  });
}

HResult CAddDisclaimer::Dispatch(int event, long count, MemoryMailMsg& message, uint32_t stage,
                                 Completion done) {
  insert::InsertSink& sink = Sink();
  const char16_t* name = kEventTexts[event];
  const bool threaded = config::CurrentSettings()->useThreadedSink == 0 && done;
  if (threaded) {
    sink.LogMsg(3, FormatString(u"Starting threaded message %ls [%ld]", name, count));
    // The worker's own copy; the host's message takes its result only once it finished.
    auto copy = std::make_shared<MemoryMailMsg>(message);
    MemoryMailMsg* host = &message;
    const pipeline::PipelineHooks hooks = hooks_;
    auto complete = [copy, host, done](bool finished, uint32_t processed) {
      if (finished) *host = *copy;
      done(finished ? ResultOf(processed) : kSOk);
    };
    bool started = false;
    if (event == 2) {
      try {
        common::StartThread([copy, stage, hooks, complete] {
          core::ThreadScope scope;
          common::FunctionCodeGuard guard(kCodeSmtpOutputThread);
          complete(true, Work(2, *copy, stage, hooks));
        }).detach();
        started = true;
      } catch (const std::system_error&) {
        started = false;
      }
    } else {
      core::MonitorThreadJob job;
      job.eventName = kEventNames[event];
      job.monitorCode = event == 0 ? kCodeSubmissionMonitorThread : kCodePostCategorizeMonitorThread;
      job.work.name = kEventNames[event];
      job.work.functionCode = event == 0 ? kCodeSubmissionThread : kCodePostCategorizeThread;
      job.work.messageNumber = static_cast<int32_t>(count);
      job.work.run = [copy, event, stage, hooks] {
        return static_cast<int32_t>(Work(event, *copy, stage, hooks));
      };
      job.complete = [complete](const core::MonitorOutcome& outcome) {
        complete(outcome.finished && !outcome.givenUp, static_cast<uint32_t>(outcome.result));
      };
      started = core::StartMonitorThread(std::move(job));
    }
    if (started) {
      sink.LogMsg(3, FormatString(u"Finished threaded message %ls [%ld]", name, count));
      return kPending;
    }
    sink.LogMsg(1, FormatString(u"Failed to create the %ls thread [%ld]", name, count));
  }
  sink.LogMsg(3, FormatString(u"Starting message %ls [%ld]", name, count));
  const HResult result = ResultOf(Work(event, message, stage, hooks_));
  sink.LogMsg(3, FormatString(u"Finished message %ls [%ld]", name, count));
  return result;
}

HResult CAddDisclaimer::Load(const SinkPropertyBag* bag) {
  if (!bag) return kPointerInvalid;
  if (const auto instance = bag->find(u"Instance"); instance != bag->end())
    Sink().LogMsg(3, FormatString(u"Loading instance: %ls", instance->second.c_str()));
  return kSOk;
}

HResult CAddDisclaimer::IsCacheable() {
  const uint32_t allowCache = config::CurrentSettings()->allowCache;
  Sink().LogMsg(3, FormatString(u"IsCacheable: %ls", SettingText(allowCache).c_str()));
  return allowCache == insert::kYes ? kSOk : kSFalse;
}

}  // namespace drelm::engine::sink
