// add_disclaimer.h - CAddDisclaimer, the engine's transport event sink.
//
// The mail host calls one sink object for each message at three events: submission, after
// categorisation, and before an outgoing SMTP command. Each entry decides whether the message
// is handled at this event, marks it (the stage property) so that no later event handles it
// again, and runs ProcessMessage either on the caller's thread ("Use threaded sink" other than
// 0) or on a worker under the message monitor ("Use threaded sink" 0, the default), when the
// entry answers kPending at once and the completion is called later, exactly once.
//
// A worker never works on the host's message: it takes a private copy, and the copy's content,
// properties and recipients go back into the host's message only when the worker finished -
// on the completing thread, before the completion is called. A worker the monitor gives up
// keeps its copy, so the host's message goes on unchanged and nothing writes to it late.
//
// The submission event first gives the engine's own resends their original envelope back
// (engine/resend; a damaged resend goes to bad mail). With "Mail SMTP type" 2 (the default) it
// then only saves the mail details and adds the copy-to recipient of "Send copy" mode 3; the
// disclaimers are added after categorisation. With another "Mail SMTP type", categorisation
// resends the messages marked for it (ProcessPostCategorize). With the stop flag set every
// entry answers kSOk at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "engine/pipeline/message_pipeline.h"
#include "platform/mailmsg/memory_mail_msg.h"

namespace drelm::engine::sink {

using platform::mailmsg::HResult;
using platform::mailmsg::MailMsgProperties;
using platform::mailmsg::MemoryMailMsg;

// The transport's pending result: the completion reports the message's result later.
inline constexpr HResult kPending = 0x103;
inline constexpr HResult kPointerInvalid = static_cast<HResult>(0x80004003u);

// The stage property's base value; a stage is kStageBase + 0 to 8.
inline constexpr uint32_t kStageBase = 0x92C501A7u;
inline constexpr uint32_t kStageCheckAgain = kStageBase + 1;
inline constexpr uint32_t kStageTnefResend = kStageBase + 2;

// Function codes.
inline constexpr uint16_t kCodeOnMessageSubmission = 292;
inline constexpr uint16_t kCodeOnMessagePostCategorize = 293;
inline constexpr uint16_t kCodeOnSmtpOutCommand = 335;
inline constexpr uint16_t kCodeSubmissionMonitorThread = 332;
inline constexpr uint16_t kCodePostCategorizeMonitorThread = 333;
inline constexpr uint16_t kCodeSmtpOutputThread = 336;
inline constexpr uint16_t kCodeSubmissionThread = 339;
inline constexpr uint16_t kCodePostCategorizeThread = 340;

// Completion - the transport's notification of a pending entry: called once with the
// message's result (kSOk, or kSFalse when it was moved to bad mail).
using Completion = std::function<void(HResult result)>;

// SinkPropertyBag - the binding's properties as the event system hands them to Load.
using SinkPropertyBag = std::map<std::u16string, std::u16string>;

// CAddDisclaimer - the sink object. It keeps no per-message state.
class CAddDisclaimer {
 public:
  // hooks: what ProcessMessage gets (tests inject a sink, pauses, a reload that hangs).
  explicit CAddDisclaimer(pipeline::PipelineHooks hooks = {});

  // The three events: kSOk, kSFalse (moved to bad mail), or kPending when done is called later.
  // The host leaves message alone until done was called.
  HResult OnMessageSubmission(MemoryMailMsg* message, Completion done);
  HResult OnMessagePostCategorize(MemoryMailMsg* message, Completion done);
  HResult OnSmtpOutCommand(MemoryMailMsg* message, Completion done);

  // Load - logs the binding's "Instance"; kPointerInvalid for a null bag, else kSOk.
  HResult Load(const SinkPropertyBag* bag);
  // IsCacheable - kSOk when "Allow cache" is 3 (Yes), else kSFalse.
  HResult IsCacheable();

  // MarkMessageChecked - true when the engine has taken the message already (a stage other
  // than 1); else marks it as taken (stage 0) and answers false.
  bool MarkMessageChecked(MailMsgProperties& message);

 private:
  // event: 0 submission, 1 categorisation, 2 SMTP output.
  HResult Dispatch(int event, long count, MemoryMailMsg& message, uint32_t stage,
                   Completion done);
  [[nodiscard]] insert::InsertSink& Sink() const;
  void Reload();

  pipeline::PipelineHooks hooks_;
};

}  // namespace drelm::engine::sink
