// milter_host.h - the milter daemon: libmilter callbacks around the sink.
//
// RunMilterHost registers the filter, listens on the socket and serves until stopped. A unix
// socket is made mode 0660 and given to the MTA's group (whatever the umask), so that the MTA
// and nobody else can connect; a missing folder for it is made 0750 for that group. Per
// message it collects the envelope, header fields and body, runs the sink (MailHostSink) once
// at end of message, and applies the net change: body, header fields, recipients; status 2
// discards, status 3 quarantines (the message as received goes to the MTA's hold queue). A
// failing, throwing or overrunning sink answers tempfail, so the MTA keeps the message.
// A stop signal ends the serving: messages already in the sink finish (for a bounded time),
// later ones are answered tempfail, and then the sink goes - with it the engine, through its
// stop. The only libmilter user in the project.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "mailhost/milter/mail_host_sink.h"
#include "mailhost/milter/milter_message.h"
#include "mailhost/milter/milter_socket.h"

namespace drelm::mailhost {

// The daemon name (milter macro "{daemon_name}", Postfix's milter_macro_daemon_name) of the
// MTA's reinjection listener: the loopback listener that takes the engine's own resends.
// Messages that arrive through it are marked for the engine (kPropReceivedOnReinjection).
inline constexpr char kReinjectionDaemonName[] = "drelm-reinject";

struct MilterHostOptions {
  MilterSocket socket;
  gid_t socketGroup = 0;  // the group that may connect to a unix socket
  SinkLimits limits;
  std::function<void()> onListening;  // the socket takes connections
  std::function<void()> onStopping;   // a stop signal came; messages still running finish
};

// RunMilterHost - serves until the daemon is stopped (SIGTERM, SIGINT, SIGHUP); 0 on a clean
// stop, 1 when it could not serve. Called on the process's first thread, which then waits for
// the stop signals; they must be blocked in every thread of the process (common/service/stop_signals.h)
// before anything starts a thread.
[[nodiscard]] int RunMilterHost(std::shared_ptr<MailHostSink> sink, const MilterHostOptions& options);

}  // namespace drelm::mailhost
