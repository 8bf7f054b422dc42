// message_pipeline.h - ProcessMessage, the engine's road for one mail server message.
//
// The pipeline reads the message's content through its stream, runs the checks in their fixed
// order (enabled, validity, reports and the engine's own mail, the early archive and copy-to,
// calendar items, signed mail, size, local or remote delivery, sender domain, the internal and
// external switches, exempt sender, mailer and recipients, the disclaimer-users group, the
// sender's group, unsuitable messages: forms, out-of-office, meeting requests), parses the message, adds the disclaimers to every text
// body, saves the message back when a body changed, and counts it.
//
// No mail is lost: a message the pipeline leaves alone is never rewritten, and every failure
// (content not readable, not parsable, a disclaimer step or the save failing) follows the
// "Error procedure": 6 (the default) delivers the message unchanged; any other value marks it
// bad mail (status 3) and dumps it, and ProcessMessage answers 1.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/checks/check_context.h"
#include "engine/config/crash_guard.h"
#include "engine/pipeline/mail_msg_stream.h"

namespace drelm::engine::pipeline {

// Processing kinds, as the sink entries pass them.
inline constexpr int32_t kKindSubmission = 0;
inline constexpr int32_t kKindSmtpOutput = 1;
inline constexpr int32_t kKindPostCategorize = 2;
inline constexpr int32_t kKindTnef = 4;

// ProcessMessage's results.
inline constexpr uint32_t kMessageDelivered = 0;
inline constexpr uint32_t kMessageConsumed = 1;

// Events of the pipeline.
inline constexpr uint32_t kEventSaveFailed = 0xC00004D0u;
inline constexpr uint32_t kEventErrorIgnored = 0xC00004D2u;
inline constexpr uint32_t kEventErrorBadMail = 0xC00004BEu;

// "Error procedure" 6: deliver without a disclaimer.
inline constexpr int32_t kErrorIgnore = 6;

// Function codes.
inline constexpr uint16_t kCodeProcessMessage = 295;
inline constexpr uint16_t kCodeAddDisclaimers = 296;

// PipelineHooks - what one message needs from the running engine. The defaults serve the
// engine itself: the engine's sink, no crash guard, the reload check of the settings store,
// the statistics as counters, the long content retries.
struct PipelineHooks {
  insert::InsertSink* sink = nullptr;           // null: the engine's sink
  config::CrashGuard* crashGuard = nullptr;     // null: no guard
  std::function<void(insert::InsertSink&)> reload;  // null: ReloadSettingsIfUpdated
  checks::CheckCounters* counters = nullptr;    // null: the engine's statistics
  StreamRetry retry;
};

// ProcessMessage - one message of kind; kMessageConsumed when the error procedure moved it to
// bad mail, else kMessageDelivered.
uint32_t ProcessMessage(MailMsgProperties* message, int32_t kind, const PipelineHooks& hooks = {});

}  // namespace drelm::engine::pipeline
