// message_pipeline.cpp - the checks in order, the body pass, the save back and the error
// procedure for one mail server message.
#include "engine/pipeline/message_pipeline.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "common/messages/function_code.h"
#include "engine/archive/message_archive.h"
#include "engine/bodies/body_parts.h"
#include "engine/checks/exempt_checks.h"
#include "engine/checks/local_delivery.h"
#include "engine/checks/message_kind.h"
#include "engine/checks/sender_decisions.h"
#include "engine/checks/tnef_content.h"
#include "engine/config/settings_locks.h"
#include "engine/config/settings_reload.h"
#include "engine/config/settings_state.h"
#include "engine/fields/field_callouts.h"
#include "engine/message/mail_details.h"
#include "engine/mime/mime_message.h"
#include "engine/notify/error_mails.h"
#include "engine/pipeline/recipients.h"
#include "engine/pipeline/tnef_path.h"
#include "engine/report/engine_log.h"
#include "engine/report/engine_sink.h"
#include "engine/report/log_settings.h"
#include "engine/report/message_files.h"
#include "engine/report/statistics.h"
#include "engine/util/late_release.h"
#include "engine/util/worker_control.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::pipeline {

using insert::InsertSink;
using insert::MailDetails;
using platform::mailmsg::kSOk;
using platform::text::FormatString;

namespace {

constexpr HResult kEFail = platform::mailmsg::kEFail;

std::atomic<long> g_messageNumbers{0};

// Bits of "Log SMTP fields": the envelope before the size check, and after processing.
constexpr uint32_t kLogEnvelopeBefore = 1;
constexpr uint32_t kLogEnvelopeAfter = 2;

long ThreadId() noexcept { return static_cast<long>(common::CurrentThreadId()); }

// StatisticsCounters - the checks' counts into the engine's statistics.
class StatisticsCounters final : public checks::CheckCounters {
 public:
  void Count(checks::CheckCounter counter) override {
    using checks::CheckCounter;
    using report::StatCounter;
    switch (counter) {
      case CheckCounter::kExemptSender: report::BumpStatistic(StatCounter::kExemptSender); break;
      case CheckCounter::kExemptMailer: report::BumpStatistic(StatCounter::kExemptMailer); break;
      case CheckCounter::kExemptRecipient: report::BumpStatistic(StatCounter::kExemptRecipient); break;
      case CheckCounter::kDisclaimerGroupProcessed:
        report::BumpStatistic(StatCounter::kDisclaimerGroupProcessed);
        break;
      case CheckCounter::kGroupDisclaimersProcessed:
        report::BumpStatistic(StatCounter::kGroupDisclaimersProcessed);
        break;
    }
  }
  void DirectoryTime(std::chrono::steady_clock::duration elapsed) override {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    report::RecordTiming(report::kTimingDirectory, static_cast<uint32_t>(ms / 5));
  }
};

// Outcome - how the checks and the disclaimer step ended one message.
enum class Outcome {
  kSkipped,  // left alone and not counted
  kCounted,  // left alone or given its disclaimers, and counted
  kFailed,   // the error procedure runs, then the message is counted
};

// Message - one message's state from the read of its content to its end.
struct Message {
  MailMsgProperties& object;
  CMailMsgStream& stream;
  const config::EngineSettings& settings;
  const report::LogSettings& log;
  InsertSink& sink;
  checks::CheckCounters& counters;
  std::optional<MessageBytes> content;  // null when it could not be read
  std::unique_ptr<MailDetails> details;
};

// AddDisclaimers - the body pass over the parsed message.
HResult AddDisclaimers(Message& m, mime::MimeMessage& mime,
                       const insert::InsertContext& insertContext) {
  common::FunctionCodeGuard code(kCodeAddDisclaimers);
  const bodies::BodySettings bodySettings{m.settings.removeOldImages,
                                          m.settings.convertPlainTextToHtml,
                                          m.settings.htmlImages};
  const bodies::BodyContext context{bodySettings, insertContext};
  if (m.settings.convertPlainTextToHtml == insert::kYes) {
    const HResult converted = bodies::ConvertPlainTextToHtml(mime, context);
    if (converted < 0)
      m.sink.LogMsg(2, FormatString(u"Failed to create HTML from plain text (%X)",
                                    static_cast<uint32_t>(converted)));
  }
  GMimeObject* root = mime.Root();
  if (!root) {
    m.sink.LogMsg(2, u"No body parts present");
    return kEFail;
  }
  bodies::BodyPass pass;
  return bodies::ProcessBodyParts(mime, root, *m.details, 0, pass, context);
}

// Checks - the questions before the disclaimers, in their order; kCounted when one of them
// leaves the message alone after the early archive, kSkipped before it, and nullopt when the
// message is to get its disclaimers.
std::optional<Outcome> Checks(Message& m) {
  const checks::CheckContext context{m.settings, m.settings.domains, m.settings.groups, m.sink,
                                     m.counters};
  if (checks::SinkIsReportMessage(context, m.object)) return Outcome::kSkipped;
  if (checks::SinkIsManagerMessage(context, m.object)) return Outcome::kSkipped;
  if (m.log.archiveMail == static_cast<int32_t>(insert::kYes))
    static_cast<void>(archive::ArchiveMessageContent(*m.details));
  AddCopyToRecipient(m.object, static_cast<int32_t>(insert::kYes), m.sink);
  if (checks::SinkIsCalendarMessage(context, m.object)) return Outcome::kSkipped;
  if (checks::SinkIsSignedMessage(context, m.object)) return Outcome::kSkipped;
  if (m.log.logSmtpFields & kLogEnvelopeBefore)
    static_cast<void>(report::LogSmtpEnvelope(ReadEnvelope(m.object, *m.content)));

  const uint64_t maximum = m.settings.maximumMessageSize;
  if (maximum != 0 && m.content->size() >= maximum) {
    m.sink.LogMsg(1, FormatString(u"Message exceedes maximum message size (by %dKB).",
                                  static_cast<int>((m.content->size() - maximum) >> 10)));
    return Outcome::kCounted;
  }
  m.details->internal = checks::SinkIsInternal(context, m.object);
  const bool internal = m.details->internal;
  m.details->domainIndex = checks::SinkCheckSmtpSenderDomain(context, m.object, internal);
  if (m.details->domainIndex == -1) {
    m.sink.LogMsg(3, u"Domain is not valid for the message");
    return Outcome::kCounted;
  }
  if (internal && m.settings.addToInternalMail == insert::kDisabled) {
    m.sink.LogMsg(3, FormatString(u"Message is for local delivery%ls (ignoring)",
                                  u" and internal disclaimers are turned off"));
    return Outcome::kCounted;
  }
  if (!internal && m.settings.addToExternalMail == insert::kDisabled) {
    m.sink.LogMsg(3, u"Message is for remote delivery and external disclaimers are turned off");
    return Outcome::kCounted;
  }
  if (m.settings.exemptUsersGroup != insert::kDisabled &&
      checks::SinkIsExemptSender(context, m.object))
    return Outcome::kCounted;
  if (!m.settings.noExemptMailers && checks::SinkIsExemptMailer(context, m.object))
    return Outcome::kCounted;
  if ((!m.settings.noExemptRecipientDomains ||
       m.settings.exemptRecipientsGroup != insert::kDisabled) &&
      checks::SinkCheckExemptRecipients(context, m.object))
    return Outcome::kCounted;
  if (m.settings.disclaimerUsersGroup != insert::kDisabled &&
      !checks::SinkCheckSenderGroup(context, m.object))
    return Outcome::kCounted;
  if (!m.settings.groups.userDefined.empty())
    m.details->groupIndex = checks::SinkGetGroupIndex(context, m.object, internal);
  if (checks::SinkIsUnsuitableMessage(context, m.object, *m.details)) return Outcome::kCounted;
  message::ParseMailHeaders(*m.details, m.sink);
  return std::nullopt;
}

// ErrorProcedure - what a failure does to the message: kMessageConsumed when it was moved to
// bad mail.
uint32_t ErrorProcedure(Message& m) {
  const int32_t procedure = m.log.errorProcedure;
  // Content that could not be read for processing is asked for once more for the mails and
  // the dump.
  if (procedure != kErrorIgnore && !m.content) m.content = ReadMessageBytes(m.stream);
  const std::optional<std::string_view> failed =
      m.content ? std::optional<std::string_view>(*m.content) : std::nullopt;
  if (notify::ReturnMailToSender(m.log, failed, m.sink) < 0)
    m.sink.ReportEvent(notify::kEventMailFailed, 1, u"Unable to return e-mail to sender");
  static_cast<void>(notify::SendErrorMailToAdmin(m.log, failed, m.sink));
  std::u16string text;
  if (m.details) text = m.details->subject + u"' from '" + m.details->from;
  if (procedure == kErrorIgnore) {
    m.sink.ReportEvent(kEventErrorIgnored, 2, text);
    m.sink.LogMsg(2, u"Ignoring the error");
    return kMessageDelivered;
  }
  m.sink.ReportEvent(kEventErrorBadMail, 1, text);
  const HResult status = m.object.PutDWORD(platform::mailmsg::kPropMessageStatus,
                                           platform::mailmsg::kStatusBadMail);
  if (status != kSOk) {
    // The message cannot be held back, so it goes on as it was.
    m.sink.LogMsg(1, FormatString(u"Failed to move the message to badmail (%X); it is delivered "
                                  u"without a disclaimer",
                                  static_cast<uint32_t>(status)));
    return kMessageDelivered;
  }
  m.sink.LogMsg(2, u"Abort delivery and move to badmail");
  if (m.content) static_cast<void>(report::WriteMailDump(*m.content, 1, nullptr, nullptr));
  return kMessageConsumed;
}

// WrittenMessage - a changed message made only as the host writes it out: the parsed message,
// over the bytes the message object keeps for it.
class WrittenMessage final : public platform::mailmsg::ContentSource {
 public:
  explicit WrittenMessage(mime::MimeMessage parsed) : message(std::move(parsed)) {}
  bool WriteTo(const platform::mailmsg::PieceWrite& write) const override {
    return message.SerialiseTo(write);
  }
  mime::MimeMessage message;
};

// The size from which a changed message is left to be made as the host writes it out, where
// the message object takes it so: it is then never held whole beside the one it came from.
constexpr size_t kWrittenOutFrom = size_t{1} << 20;

// LetGo - the parsed message let go. A small one's teardown may wait until the host has
// answered (util::ReleaseLater); a large one's memory goes at once.
void LetGo(std::optional<mime::MimeMessage>& mime, size_t size) noexcept {
  if (size < kWrittenOutFrom) util::ReleaseLater(mime);
  mime.reset();
}

// Save - the changed message back into the mail server's content; a message no step changed
// is left as it is. The parsed message is let go once written out, so a large message's new
// parts are not held beside the bytes saved, and the bytes written out go to the message
// object whole when it takes them so. A large message whose bytes nothing else here reads
// (bytesWanted false) goes to an object that takes it so unmade, to be made as its host writes
// it out; *saved is then empty. Otherwise *saved views the message's bytes as saved: in the
// message object when it took them or hands them out, else in *held.
HResult Save(Message& m, std::optional<mime::MimeMessage>& mime, bool bytesWanted,
             std::string* held, std::string_view* saved) {
  *saved = *m.content;
  if (!mime->Changed()) return kSOk;
  if (!bytesWanted && m.content->size() >= kWrittenOutFrom) {
    auto written = std::make_shared<WrittenMessage>(std::move(*mime));
    mime.reset();
    const HResult result = HandOverSource(m.stream, written, *m.content);
    if (result != platform::mailmsg::kENotImpl) {
      if (result != kSOk) {
        m.sink.ReportEvent(kEventSaveFailed, 1, FormatString(u"%X", static_cast<uint32_t>(result)));
        return result;
      }
      *saved = {};
      return result;
    }
    mime.emplace(std::move(written->message));
  }
  *held = mime->Serialise();
  LetGo(mime, m.content->size());
  std::string_view written;
  const HResult result = HandOverContent(m.stream, *held, *m.content, &written);
  if (result != kSOk) {
    m.sink.ReportEvent(kEventSaveFailed, 1, FormatString(u"%X", static_cast<uint32_t>(result)));
    return result;
  }
  *saved = written;
  if (written.data() != held->data()) return result;
  if (const std::optional<std::string_view> kept = m.stream.ContentView(); kept && *kept == *held) {
    *saved = *kept;
    std::string().swap(*held);
  }
  return result;
}

// Run - everything between the mail lock's take and release.
uint32_t Run(Message& m, int32_t kind, const config::SettingsPtr& settings) {
  if (!m.settings.enabled) return kMessageDelivered;
  if (!m.content) {
    m.sink.LogMsg(1, u"Message content is invalid");
    return ErrorProcedure(m);
  }
  if (m.content->empty()) {
    m.sink.LogMsg(1, u"Message content is invalid");
    return kMessageDelivered;
  }
  if (!message::InitMailDetails(m.details, *m.content)) {
    m.sink.LogMsg(2, u"Unable to create the mail details");
    return kMessageDelivered;
  }
  // Parsed where the bytes lie: m.content holds them until the message is done.
  std::optional<mime::MimeMessage> mime = mime::MimeMessage::ParseInPlace(*m.content);
  if (!mime) {
    m.sink.LogMsg(2, u"Unable to create the message");
    return kMessageDelivered;
  }
  // Every way out lets the parsed message go alike.
  struct Release {
    std::optional<mime::MimeMessage>& mime;
    size_t size;
    ~Release() { LetGo(mime, size); }
  } const release{mime, m.content->size()};
  util::CheckWorkerSuspension();
  const std::optional<Outcome> checked = Checks(m);
  uint32_t result = kMessageDelivered;
  if (checked == Outcome::kSkipped) return result;
  if (!checked) {
    // One context for the TNEF step and the body pass: the sender is searched for at most once.
    const fields::MessageFieldContext insertContext(settings, *m.details, m.sink);
    TnefStep tnef{m.object, m.stream,  m.settings,   m.log,
                  m.sink,   *m.details, *m.content, insertContext.Context(), &*mime};
    if (kind == kKindSubmission && (CheckTnef(tnef) || CheckHttpDav(tnef))) return result;
    if (kind == kKindTnef && m.settings.processTnefAndMapi == insert::kYes &&
        ProcessTnefMessage(tnef))
      return result;
    if (m.log.archiveMail == 14)
      static_cast<void>(report::ArchiveMessageStream(*m.content, m.details->subject));
    util::CheckWorkerSuspension();
    const HResult added = AddDisclaimers(m, *mime, insertContext.Context());
    util::CheckWorkerSuspension();
    // The parsed message ends in Save; the TNEF step above was its last other user.
    std::string held;
    std::string_view saved;
    // The dump and the archive of the message as saved read its bytes.
    const bool bytesWanted = m.settings.insert.dumpBody == 9 || m.log.archiveMail == 12;
    if (added >= 0 && Save(m, mime, bytesWanted, &held, &saved) == kSOk) {
      if (m.settings.insert.dumpBody == 9)
        static_cast<void>(report::WriteMailDump(saved, 4, "Dumping post-disclaimer message content",
                                                nullptr));
      if (m.log.archiveMail == 12)
        static_cast<void>(report::ArchiveMessageStream(saved, m.details->subject));
      AddCopyToRecipient(m.object, 12, m.sink);
    } else {
      result = ErrorProcedure(m);
    }
  }
  report::BumpStatistic(m.details->internal ? report::StatCounter::kInternalMailProcessed
                                            : report::StatCounter::kExternalMailProcessed);
  return result;
}

}  // namespace

uint32_t ProcessMessage(MailMsgProperties* message, int32_t kind, const PipelineHooks& hooks) {
  InsertSink& sink = hooks.sink ? *hooks.sink : report::TheEngineSink();
  common::FunctionCodeGuard code(kCodeProcessMessage);
  // A missing message has no content to read: nothing to guard, nothing to deliver.
  if (!message) {
    sink.LogMsg(2, u"Mail message is invalid.");
    return kMessageDelivered;
  }
  CMailMsgStream stream(message, sink, hooks.retry);
  if (!stream.IsValid()) {
    sink.LogMsg(2, u"Unable to bind to the message");
    return kMessageDelivered;
  }
  std::optional<MessageBytes> content = ReadMessageBytes(stream);

  uint32_t hash = 0;
  if (hooks.crashGuard) {
    const std::optional<std::string_view> guarded =
        content ? std::optional<std::string_view>(*content) : std::nullopt;
    if (!hooks.crashGuard->BeginMessageCrashGuard(guarded, hash)) {
      hooks.crashGuard->EndMessageCrashGuard(hash);
      return kMessageDelivered;
    }
  }
  if (hooks.reload) {
    hooks.reload(sink);
  } else {
    static_cast<void>(config::ReloadSettingsIfUpdated(sink));
  }
  const long number = ++g_messageNumbers;
  sink.LogMsg(3, FormatString(u"Starting to add a disclaimer (%ld) [%ld]", number, ThreadId()));

  const config::SettingsPtr settings = config::CurrentSettings();
  const auto log = report::CurrentLogSettings();
  uint32_t result = kMessageDelivered;
  bool abandoned = false;
  if (config::LockMail(*settings, sink) != config::kLockMailFailed) {
    StatisticsCounters statistics;
    Message m{*message, stream, *settings, *log, sink,
              hooks.counters ? *hooks.counters : statistics, std::move(content), nullptr};
    try {
      result = Run(m, kind, settings);
    } catch (const util::WorkerAbandoned&) {
      abandoned = true;  // nobody waits for the result: no error procedure, no mails
    } catch (const std::exception& e) {
      sink.LogMsg(1, FormatString(u"Failed to add a disclaimer: %ls",
                                  platform::text::AnsiToWide(e.what()).c_str()));
      result = ErrorProcedure(m);
    }
    message::FreeMailDetails(m.details);
    config::UnlockMail(*settings, sink);
    if ((log->logSmtpFields & kLogEnvelopeAfter) && m.content)
      static_cast<void>(report::LogSmtpEnvelope(ReadEnvelope(*message, *m.content)));
    if (result == kMessageConsumed) sink.LogMsg(2, u"Message has been consumed");
    sink.LogMsg(3, FormatString(u"Finished adding a disclaimer (%ld) [%ld]", number, ThreadId()));
  }
  if (hooks.crashGuard) hooks.crashGuard->EndMessageCrashGuard(hash);
  if (abandoned) throw util::WorkerAbandoned();
  return result;
}

}  // namespace drelm::engine::pipeline
