// milter_host.h - the milter daemon: libmilter callbacks around the sink.
//
// RunMilterHost registers the filter, listens on socket (libmilter's form: "unix:/path" or
// "inet:PORT@127.0.0.1") and serves until stopped. Per message it collects the envelope,
// header fields and body, runs the sink (MailHostSink) once at end of message, and applies the
// net change: body, header fields, recipients; status 2 discards, status 3 quarantines (the
// message as received goes to the MTA's hold queue). A failing, throwing or overrunning sink
// answers tempfail, so the MTA keeps the message. The only libmilter user in the project.
#pragma once

#include <memory>
#include <string>

#include "mailhost/milter/mail_host_sink.h"
#include "mailhost/milter/milter_message.h"

namespace drelm::mailhost {

// The daemon name (milter macro "{daemon_name}", Postfix's milter_macro_daemon_name) of the
// MTA's reinjection listener: the loopback listener that takes the engine's own resends.
// Messages that arrive through it are marked for the engine (kPropReceivedOnReinjection).
inline constexpr char kReinjectionDaemonName[] = "drelm-reinject";

struct MilterHostOptions {
  std::string socket;
  SinkLimits limits;
};

// RunMilterHost - serves until the daemon is stopped (SIGTERM, SIGINT); 0 on a clean stop.
[[nodiscard]] int RunMilterHost(std::shared_ptr<MailHostSink> sink, const MilterHostOptions& options);

}  // namespace drelm::mailhost
