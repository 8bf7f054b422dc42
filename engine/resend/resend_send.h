// resend_send.h - sending a message again through the mail host's reinjection listener.
//
// A message that needs another pass (a TNEF message whose recipients need different
// disclaimers) is sent again over SMTP to the mail host's loopback reinjection listener, and
// the message as received is dropped - but only once the listener took the copy. Its envelope
// recipients travel with it in one of three forms: type 1 and type 2 as TR lines in its header
// block (type 2 also with hidden copies of its address headers), type 3 as tracked entries
// among its envelope recipients. Each copy carries the tag of resend_tag.h, so only the engine's
// own resends are obeyed when they come back (resend_check.h).
//
// The listener's address is the `Settings` value "Reinjection listener" ("HOST:PORT", default
// "127.0.0.1:10025"). Sends run without the mail lock: the listener hands the copy to the
// mail host, whose engine may need that lock before it answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config/engine_settings.h"
#include "engine/insert/insert_types.h"
#include "engine/pipeline/message_pipeline.h"
#include "platform/mailmsg/mail_msg.h"

namespace drelm::engine::resend {

using platform::mailmsg::HResult;
using platform::mailmsg::MailMsgProperties;

// The `Settings` value that names the reinjection listener, and its default.
inline constexpr char16_t kReinjectionListenerValue[] = u"Reinjection listener";
inline constexpr char kDefaultReinjectionListener[] = "127.0.0.1:10025";

// Function codes and events.
inline constexpr uint16_t kCodeResendMessage = 326;
inline constexpr uint16_t kCodeResendImMessage = 327;
inline constexpr uint16_t kCodeProcessPostCategorize = 294;
inline constexpr uint32_t kEventResendFailed = 0xC00004C7u;
inline constexpr uint32_t kEventPostCategorizeFailed = 0xC00004C1u;

// ListenerAddress - where resends go.
struct ListenerAddress {
  std::string host = "127.0.0.1";
  int port = 10025;
};

// ReadReinjectionListener - the configured listener; the default when the value is missing or
// malformed (logged).
[[nodiscard]] ListenerAddress ReadReinjectionListener(insert::InsertSink& sink);

// ResendEnvelope - one SMTP transaction of a resend.
struct ResendEnvelope {
  std::string sender;
  std::vector<std::string> recipients;
};

// ResendTransport - one try of sending content with envelope to the listener: kSOk when the
// listener accepted the end of data.
using ResendTransport = std::function<HResult(const ListenerAddress& listener,
                                              const ResendEnvelope& envelope,
                                              std::string_view content, insert::InsertSink& sink)>;

// ResendHooks - what a resend uses; the defaults are the SMTP client and 10 tries 3 s apart.
struct ResendHooks {
  ResendTransport transport;  // null: the engine's SMTP client
  uint32_t tries = 10;
  std::chrono::milliseconds pause{3000};
};

// SetResendHooks - replaces the hooks for the process (tests, benchmarks).
void SetResendHooks(ResendHooks hooks);

// SmtpResendTransport - the default transport over the engine's SMTP client.
HResult SmtpResendTransport(const ListenerAddress& listener, const ResendEnvelope& envelope,
                            std::string_view content, insert::InsertSink& sink);

// ResendMessage - type 1: true when the listener took the copy with its TR lines.
[[nodiscard]] bool ResendMessage(MailMsgProperties& message, const config::EngineSettings& settings,
                                 insert::InsertSink& sink);

// ResendImMessage - type 3 ("Track IM recipients" 3) or type 2: true when sent.
[[nodiscard]] bool ResendImMessage(MailMsgProperties& message,
                                   const config::EngineSettings& settings, insert::InsertSink& sink);

// ProcessPostCategorize - the post-categorize work when "Mail SMTP type" is not 2: a message
// carrying the marker recipient and stage 2 is resent and, once sent, dropped (status 2);
// 1 when the message was consumed (its status set), else 0.
uint32_t ProcessPostCategorize(MailMsgProperties& message, const pipeline::PipelineHooks& hooks);

}  // namespace drelm::engine::resend
