// resend_send.cpp - the three resend types, the post-categorize step and the copy-to recipient.
#include "engine/resend/resend_send.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "common/messages/function_code.h"
#include "engine/config/config_values.h"
#include "engine/config/settings_locks.h"
#include "engine/config/settings_state.h"
#include "engine/message/header_lines.h"
#include "engine/pipeline/mail_msg_stream.h"
#include "engine/pipeline/recipients.h"
#include "engine/report/engine_log.h"
#include "engine/report/engine_sink.h"
#include "engine/report/log_settings.h"
#include "engine/report/message_files.h"
#include "engine/report/statistics.h"
#include "engine/resend/hidden_headers.h"
#include "engine/resend/im_addresses.h"
#include "engine/resend/recipient_lists.h"
#include "engine/resend/resend_check.h"
#include "engine/resend/resend_tag.h"
#include "engine/util/registry_key.h"
#include "engine/util/worker_control.h"
#include "platform/registry/registry.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::resend {

using namespace platform::mailmsg;
using platform::text::FormatString;
namespace reg = platform::registry;

namespace {

// The stage property holds its own id plus a small step number. ProcessPostCategorize compares it
// with the three values below; a message without the property reads as 0 there and takes the path
// of an ordinary message.
constexpr uint32_t kStageBase = kPropMessageStage;  // the stage property's base value
constexpr uint32_t kStageCheckAgain = kStageBase + 1;
constexpr uint32_t kStageTnefResend = kStageBase + 2;
constexpr uint32_t kStageTnefRewritten = kStageBase + 7;

// Bits of "Log SMTP fields" for the post-categorize step.
constexpr uint32_t kLogEnvelopeBeforePost = 4;
// The two bits are tested separately, so a setting of 12 logs the envelope both before and after
// the step.
constexpr uint32_t kLogEnvelopeAfterPost = 8;

// Numbers the start and finish log lines of one call alike, so that calls running on several
// threads can be told apart.
std::atomic<long> g_postCount{0};

// Guards g_hooks, which SetResendHooks may replace while mail threads read it.
std::mutex g_hooksMutex;
ResendHooks g_hooks;

// Returns a copy, so the mutex is not held through the tries and pauses of a send. A replacement
// of the hooks reaches the next send, not one already running.
ResendHooks Hooks() {
  std::lock_guard lock(g_hooksMutex);
  return g_hooks;
}

long ThreadId() noexcept { return static_cast<long>(common::CurrentThreadId()); }

// ReadContent - the message's whole content; nullopt (logged by the stream) when unreadable.
std::optional<std::string> ReadContent(MailMsgProperties& message, insert::InsertSink& sink) {
  pipeline::CMailMsgStream stream(&message, sink, {});
  if (!stream.IsValid()) return std::nullopt;
  return pipeline::ReadWholeContent(stream);
}

// OriginalRecipients - the envelope of the message as received: the stored TR lines, or,
// when none were stored, the recipients it has now without the marker recipient.
std::vector<TrackedRecipient> OriginalRecipients(MailMsgProperties& message,
                                                 insert::InsertSink& sink) {
  // Stored lines win over the current recipient list, because that list may by now hold the marker
  // instead of the real addresses.
  const std::string stored = pipeline::MessageText(message, kPropTrackedLines);
  std::vector<TrackedRecipient> recipients;
  size_t start = 0;
  while (start < stored.size()) {
    // Either line-end character closes a piece, so CRLF also yields an empty piece between its two
    // characters: "A\r\nB" gives "A", "" and "B". Pieces that ParseTrText does not accept are
    // dropped.
    size_t end = stored.find_first_of("\r\n", start);
    if (end == std::string::npos) end = stored.size();
    if (std::optional<TrackedRecipient> recipient =
            ParseTrText(std::string_view(stored).substr(start, end - start)))
      recipients.push_back(std::move(*recipient));
    start = end + 1;
  }
  // Stored text in which no line parses counts as none stored, and the current recipients are
  // used.
  if (!recipients.empty()) return recipients;
  // value_or hands back a temporary list that lives until the loop ends, so its elements can be
  // moved out. A failed read gives an empty result, which both resend functions treat as a
  // failure.
  for (TrackedRecipient& recipient : ReadRecipients(message, sink).value_or(std::vector<TrackedRecipient>{})) {
    if (recipient.address == kTnefMarkerRecipient) continue;
    recipients.push_back(std::move(recipient));
  }
  return recipients;
}

// Send - up to the hooks' tries of one resend; the last result.
HResult Send(int type, const ResendEnvelope& envelope, std::string_view content,
             insert::InsertSink& sink) {
  // Hooks and listener are read once per send, so all tries of it use the same transport and
  // address even when the settings change meanwhile.
  const ResendHooks hooks = Hooks();
  const ResendTransport transport = hooks.transport ? hooks.transport : SmtpResendTransport;
  const ListenerAddress listener = ReadReinjectionListener(sink);
  HResult result = kEFail;
  // A tries value of 0 still makes one try, so the result returned comes from the transport and
  // not from the initial kEFail.
  for (uint32_t attempt = 0; attempt < std::max<uint32_t>(hooks.tries, 1); ++attempt) {
    if (attempt > 0) {
      // The pause comes before a repeat and not after the last failure: the default 10 tries wait
      // 9 times 3 s, 27 s in all, besides the time of the tries themselves.
      util::WorkerSleep(hooks.pause);
      sink.LogMsg(2, FormatString(u"Trying to send type %d again (%d) after error %X...", type,
                                  static_cast<int>(attempt), static_cast<uint32_t>(result)));
    }
    result = transport(listener, envelope, content, sink);
    // Any code other than kSOk, a positive one included, counts as a failed try.
    if (result == kSOk) break;
  }
  return result;
}

void LogOutcome(int type, bool sent, HResult result, insert::InsertSink& sink) {
  if (sent) {
    sink.LogMsg(3, FormatString(u"Message sent using type %d", type));
  } else {
    sink.LogMsg(2, FormatString(u"Failed to send using type %d (%X)", type,
                                static_cast<uint32_t>(result)));
  }
}

// Tagged - content with the tag header of type over entries in front; nullopt without a key.
std::optional<std::string> Tagged(std::string_view content, int type,
                                  std::vector<std::string> entries, insert::InsertSink& sink) {
  // The entries must be those the copy itself carries, in the same order: LinesText supplies them
  // for types 1 and 2, StoredEntries for type 3.
  const std::optional<std::string> tag = ResendTag(type, std::move(entries));
  if (!tag) {
    sink.LogMsg(1, u"Failed to make the resend tag");
    return std::nullopt;
  }
  // The tag becomes the first header line, and its CRLF keeps the old first line separate. It goes
  // on last, after the callers have finished altering the content.
  return std::string(kResendTagHeader) + " " + *tag + "\r\n" + std::string(content);
}

// The result is not empty: a message without a sender address is resent as "Postmaster".
std::string SenderOf(MailMsgProperties& message, insert::InsertSink& sink) {
  std::string sender = pipeline::MessageText(message, kPropSenderAddressSmtp);
  if (sender.empty()) {
    sink.LogMsg(1, FormatString(u"Failed to get the sender address (%X)",
                                static_cast<uint32_t>(kMailMsgPropNotFound)));
    sender = "Postmaster";
  }
  return sender;
}

// LinesCopy - the TR lines of recipients as one text and one entry each for the tag.
std::string LinesText(const std::vector<TrackedRecipient>& recipients,
                      std::vector<std::string>* entries) {
  std::string lines;
  for (const TrackedRecipient& recipient : recipients) {
    std::string line = TrLine(recipient);
    // The tag entry is the line without its two-character line end, so TrLine has to end each line
    // with CRLF. Entries are appended in recipient order to whatever the list already holds.
    entries->push_back(line.substr(0, line.size() - 2));
    lines += line;
  }
  return lines;
}

// StoredEntries - the stored entries of the message (0x92C501AA), or made now from recipients.
std::vector<std::string> StoredEntries(MailMsgProperties& message,
                                       const std::vector<TrackedRecipient>& recipients,
                                       const config::EngineSettings& settings, int type,
                                       insert::InsertSink& sink) {
  std::vector<std::string> entries;
  uint32_t length = 0;
  // The length serves as a presence test; its value is not used to read the text.
  const std::string stored = message.GetDWORD(kPropTrackedEntriesLength, &length) == kSOk
                                 ? pipeline::MessageText(message, kPropTrackedEntries)
                                 : std::string();
  if (stored.empty()) {
    // Missing entries are worth a log line only when TNEF processing is off; in either case they
    // are made from the recipients below.
    if (settings.processTnefAndMapi != insert::kYes)
      sink.LogMsg(2, FormatString(u"Did not find any IM%d TR recipients", type));
    for (const TrackedRecipient& recipient : recipients)
      entries.push_back(StoredEntry(recipient, settings.encodeRecipients == insert::kYes, sink));
    return entries;
  }
  size_t start = 0;
  // Empty pieces are skipped, so "a,,b," gives "a" and "b". Text made of commas alone gives no
  // entries, which ResendImMessage then reports as a failed send.
  while (start <= stored.size()) {
    size_t comma = stored.find(',', start);
    if (comma == std::string::npos) comma = stored.size();
    if (comma > start) entries.push_back(stored.substr(start, comma - start));
    start = comma + 1;
  }
  return entries;
}

// Turns the "Update" value from 1 to 0. A missing key, another type or another number is left
// alone, and a failed write leaves the 1 for a later message to clear.
void WriteUpdateZero() {
  reg::UniqueHKey key;
  if (reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE,
                        config::LiveKeyPath(config::ConfigKey::kSettings).c_str(), 0,
                        reg::KEY_READ | reg::KEY_WRITE, key.put()) != 0)
    return;
  uint32_t value = 0;
  uint32_t type = 0;
  uint32_t size = sizeof value;
  if (reg::RegQueryValueEx(key.get(), u"Update", nullptr, &type,
                           reinterpret_cast<uint8_t*>(&value), &size) == 0 &&
      type == reg::REG_DWORD && value == 1) {
    const uint32_t zero = 0;
    static_cast<void>(reg::RegSetValueEx(key.get(), u"Update", 0, reg::REG_DWORD,
                                         reinterpret_cast<const uint8_t*>(&zero), sizeof zero));
  }
}

void LogEnvelope(MailMsgProperties& message, insert::InsertSink& sink) {
  // Unreadable content does not stop the log: the envelope is then read with an empty header
  // block. The content must outlive the call below, since text is a view of it.
  const std::optional<std::string> content = ReadContent(message, sink);
  const std::string_view text = content ? std::string_view(*content) : std::string_view();
  static_cast<void>(report::LogSmtpEnvelope(
      pipeline::ReadEnvelope(message, text.substr(0, message::FindHeaderEnd(text)))));
}

// DropMarkerRecipient - the marker recipient taken out of the list; true when others remain.
bool DropMarkerRecipient(MailMsgProperties& message, insert::InsertSink& sink) {
  std::vector<TrackedRecipient> kept;
  for (TrackedRecipient& recipient : ReadRecipients(message, sink).value_or(std::vector<TrackedRecipient>{})) {
    if (recipient.address != kTnefMarkerRecipient) kept.push_back(std::move(recipient));
  }
  // With nobody left, the list is not written and the message keeps its marker recipient.
  return !kept.empty() && SetRecipientList(message, kept) == kSOk;
}

}  // namespace

void SetResendHooks(ResendHooks hooks) {
  std::lock_guard lock(g_hooksMutex);
  g_hooks = std::move(hooks);
}

ListenerAddress ReadReinjectionListener(insert::InsertSink& sink) {
  util::RegistryKey key;
  ListenerAddress address;
  // Starting from the default text sends a missing key or value through the same parsing as a
  // configured one.
  std::u16string text = platform::text::Utf8ToUtf16(kDefaultReinjectionListener);
  if (key.Open(config::LiveKeyPath(config::ConfigKey::kSettings).c_str()))
    text = key.QueryStringAlloc(kReinjectionListenerValue, text.c_str()).value_or(text);
  const std::string value = platform::text::Utf16ToUtf8(text);
  // The last colon separates the port, so a host may contain colons itself: "::1:10025" gives host
  // "::1" and port 10025.
  const size_t colon = value.rfind(':');
  char* end = nullptr;
  const long port = colon == std::string::npos ? 0 : std::strtol(value.c_str() + colon + 1, &end, 10);
  // The order of the tests matters: end is still null when there is no colon, and the second test
  // stops before it is read. "host:" fails because its port is 0, "host:25x" because end stops at
  // the "x".
  if (colon == 0 || colon == std::string::npos || port <= 0 || port > 65535 || *end != '\0') {
    sink.LogMsg(1, FormatString(u"The reinjection listener \"%ls\" is not HOST:PORT; using %ls",
                                text.c_str(),
                                platform::text::Utf8ToUtf16(kDefaultReinjectionListener).c_str()));
    // The address still holds the initial values of ListenerAddress, which therefore have to agree
    // with kDefaultReinjectionListener.
    return address;
  }
  address.host = value.substr(0, colon);
  address.port = static_cast<int>(port);
  return address;
}

bool ResendMessage(MailMsgProperties& message, const config::EngineSettings& settings,
                   insert::InsertSink& sink) {
  common::FunctionCodeGuard code(kCodeResendMessage);
  (void)settings;
  const std::optional<std::string> content = ReadContent(message, sink);
  const std::vector<TrackedRecipient> recipients = OriginalRecipients(message, sink);
  std::vector<std::string> entries;
  // Has to run before Tagged, because it also fills the entries that the tag is made over.
  const std::string lines = LinesText(recipients, &entries);
  std::optional<std::string> copy;
  if (content && !recipients.empty()) copy = Tagged(InsertTrLines(*content, lines), 1, entries, sink);
  // Unreadable content, an empty recipient list and a missing tag all end here, before anything is
  // sent, so the caller can still try another type.
  if (!copy) {
    sink.LogMsg(1, FormatString(u"Failed to get the message content for SMTP sending (%X)",
                                static_cast<uint32_t>(kEFail)));
    return false;
  }
  // The envelope names just the fixed resend recipient; the real ones travel in the TR lines.
  const ResendEnvelope envelope{SenderOf(message, sink), {std::string(kResendRecipient)}};
  sink.LogMsg(3, FormatString(u"Resending the message (type %d)", 1));
  const HResult result = Send(1, envelope, *copy, sink);
  // The dump is of the altered copy, with its tag and TR lines, as it was offered to the listener.
  if (result != kSOk) static_cast<void>(report::WriteMailDump(*copy, 1, "SMTP", nullptr));
  LogOutcome(1, result == kSOk, result, sink);
  return result == kSOk;
}

bool ResendImMessage(MailMsgProperties& message, const config::EngineSettings& settings,
                     insert::InsertSink& sink) {
  common::FunctionCodeGuard code(kCodeResendImMessage);
  // Type 3 puts the recipients in the envelope; type 2 puts them in the header block, as type 1
  // does.
  const int type = settings.trackImRecipients == insert::kYes ? 3 : 2;
  HResult result = kSFalse;
  try {
    const std::optional<std::string> content = ReadContent(message, sink);
    const std::vector<TrackedRecipient> recipients = OriginalRecipients(message, sink);
    if (!content || recipients.empty()) {
      sink.LogMsg(1, FormatString(u"Failed to get the message content for IM%d sending (%X)", type,
                                  static_cast<uint32_t>(kEFail)));
      LogOutcome(type, false, kEFail, sink);
      return false;
    }
    ResendEnvelope envelope{SenderOf(message, sink), {}};
    std::optional<std::string> copy;
    if (type == 3) {
      const std::vector<std::string> entries =
          StoredEntries(message, recipients, settings, type, sink);
      // Envelope and tag are built from the same entries. The tag takes them bare, the envelope
      // takes each wrapped as an address.
      for (const std::string& entry : entries) envelope.recipients.push_back(TrackedAddress(entry));
      // Works on a copy because the failure log below quotes From, To and Cc from the content as
      // received.
      std::string altered = *content;
      AlterImAddresses(altered, sink);
      copy = Tagged(altered, 3, entries, sink);
    } else {
      std::vector<std::string> entries;
      // The TR lines go in before HideHeaders runs, so it works on the header block that already
      // contains them.
      std::string altered = HideHeaders(InsertTrLines(*content, LinesText(recipients, &entries)));
      const std::string_view headers(altered.data(), message::FindHeaderEnd(altered));
      // The test runs on the block after hiding, so a message left without a To line gets one
      // naming the resend recipient. The headers view points into altered and is invalid once
      // altered is assigned.
      if (!message::FindHeaderOffset(headers, "To:"))
        altered = InsertTrLines(altered, "To: " + std::string(kResendRecipient) + "\r\n");
      AlterImAddresses(altered, sink);
      copy = Tagged(altered, 2, entries, sink);
      envelope.recipients.emplace_back(kResendRecipient);
    }
    // Covers a tag that could not be made and, for type 3, a stored list without a usable entry.
    if (!copy || envelope.recipients.empty()) {
      LogOutcome(type, false, kEFail, sink);
      return false;
    }
    sink.LogMsg(3, FormatString(u"Resending the message (type %d)", type));
    result = Send(type, envelope, *copy, sink);
    if (result != kSOk) {
      static_cast<void>(
          report::ReportMailSendFailure(*copy, result, type == 3 ? u"IMBCC" : u"IM", false));
      if (type == 3) {
        const std::string_view headers(content->data(), message::FindHeaderEnd(*content));
        auto field = [&](std::string_view name) {
          return platform::text::AnsiToWide(message::GetHeaderValue(headers, name).value_or(""));
        };
        std::string tracked;
        for (const std::string& address : envelope.recipients) tracked += (tracked.empty() ? "" : ",") + address;
        sink.LogMsg(1, FormatString(u"Failed IMBCC (%X) details:\n  From:%ls\n  To:%ls\n  CC:%ls\n  EXDN:%ls",
                                    static_cast<uint32_t>(result), field("From:").c_str(),
                                    field("To:").c_str(), field("Cc:").c_str(),
                                    platform::text::AnsiToWide(tracked).c_str()));
      }
    }
  } catch (const std::exception&) {
    // Nothing follows a successful Send inside the try block, so an exception in the failure
    // reporting cannot turn a sent message into a failed one.
    sink.LogMsg(1, FormatString(u"Failed to process the message for IM type %d sending", type));
    result = kEFail;
  }
  LogOutcome(type, result == kSOk, result, sink);
  return result == kSOk;
}

// Works in one of two ways: a message at a reprocessing stage goes back through the pipeline, any
// other is sorted by marker recipient and stage into resend, marker removal or plain delivery.
// When the mail lock is not obtained, all of this is skipped and the message is reported as
// delivered.
uint32_t ProcessPostCategorize(MailMsgProperties& message, const pipeline::PipelineHooks& hooks) {
  insert::InsertSink& sink = hooks.sink ? *hooks.sink : report::TheEngineSink();
  common::FunctionCodeGuard code(kCodeProcessPostCategorize);
  const long count = ++g_postCount;
  sink.LogMsg(3, FormatString(u"Starting post message (%ld) [%ld]", count, ThreadId()));
  const config::SettingsPtr settings = config::CurrentSettings();
  const auto log = report::CurrentLogSettings();
  bool consumed = false;
  try {
    if (config::LockMail(*settings, sink) != config::kLockMailFailed) {
      bool locked = true;
      // Can be called repeatedly: the flag makes later calls do nothing, so branches may release
      // the lock early and still reach the common call at the end.
      auto unlock = [&] {
        if (locked) config::UnlockMail(*settings, sink);
        locked = false;
      };
      {
        const bool mutex = settings->allowMutex == 1;
        const bool owned = mutex && config::LockSettingsMutex(0, sink);
        // With the mutex enabled, the value is written only while it is owned; failing to get it
        // skips the reset but not the message.
        if (!mutex || owned) WriteUpdateZero();
        if (owned) config::UnlockSettingsMutex(0, sink);
      }
      uint32_t stage = 0;
      if (message.GetDWORD(kPropMessageStage, &stage) != kSOk) stage = 0;
      // The first stage is reprocessed whatever the settings say, the second only while TNEF
      // processing is on. Otherwise it falls through to the branches below.
      if (stage == kStageCheckAgain ||
          (settings->processTnefAndMapi == insert::kYes && stage == kStageTnefRewritten)) {
        unlock();
        consumed = pipeline::ProcessMessage(&message,
                                            stage == kStageCheckAgain ? pipeline::kKindSubmission
                                                                      : pipeline::kKindTnef,
                                            hooks) == pipeline::kMessageConsumed;
      } else {
        if (log->logSmtpFields & kLogEnvelopeBeforePost) LogEnvelope(message, sink);
        const bool marker = HasTnefMarkerRecipient(message);
        if (marker && stage == kStageTnefResend) {
          // The listener's mail host may need the mail lock before it answers.
          unlock();
          const auto start = std::chrono::steady_clock::now();
          // Type 1 is tried first, and only with the SMTP service on. If it is off or fails,
          // ResendImMessage tries type 3 or 2, so with the default hooks two failing sends pause
          // for about 54 s together.
          bool sent = settings->useSmtpService == insert::kYes && ResendMessage(message, *settings, sink);
          if (!sent) sent = ResendImMessage(message, *settings, sink);
          const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start).count();
          // The time covers both sends with their pauses and is recorded in steps of 5 ms: 1500 ms
          // is stored as 300.
          report::RecordTiming(report::kTimingCategorize, static_cast<uint32_t>(ms / 5));
          if (sent) {
            // The listener has accepted the copy, so delivering this message as well would reach
            // the recipients twice.
            static_cast<void>(message.PutDWORD(kPropMessageStatus, kStatusAbortDelivery));
          } else {
            // Neither form was accepted, so the message is set aside as bad mail; it counts as
            // consumed just like a sent one.
            static_cast<void>(message.PutDWORD(kPropMessageStatus, kStatusBadMail));
            sink.ReportEvent(kEventResendFailed, 1, u"");
          }
          consumed = true;
        } else if (marker) {
          // Mail to the marker alone is dropped; any real recipient still gets it.
          sink.LogMsg(2, u"TNEF message found without ID");
          if (!DropMarkerRecipient(message, sink)) {
            static_cast<void>(message.PutDWORD(kPropMessageStatus, kStatusAbortDelivery));
            consumed = true;
          }
        } else if (stage == kStageTnefResend) {
          // Nothing resends this message, so it is delivered as it is.
          sink.LogMsg(2, u"Message has TNEF post cat ID without valid recipient");
        } else {
          sink.LogMsg(3, u"Normal message (ignoring)");
        }
      }
      unlock();
    }
  } catch (const std::exception&) {
    sink.LogMsg(1, u"Failed finishing the post categorization");
    sink.ReportEvent(kEventPostCategorizeFailed, 1, u"");
  }
  // Runs for consumed messages too and after an exception, so it shows the envelope as the step
  // left it.
  if (log->logSmtpFields & kLogEnvelopeAfterPost) LogEnvelope(message, sink);
  if (consumed) sink.LogMsg(2, u"Message has been consumed");
  sink.LogMsg(3, FormatString(u"Finished post message (%ld) [%ld]", count, ThreadId()));
  return consumed ? pipeline::kMessageConsumed : pipeline::kMessageDelivered;
}

}  // namespace drelm::engine::resend
