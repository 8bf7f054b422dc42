// drelm_milter.cpp - the milter daemon: the mail host on Postfix.
//
// Usage: drelm-milter --socket SPEC [--socket-group GROUP] [--sink bindings|engine|pass|test]
//                     [--instance N] [--engine PATH] [--progress SECONDS] [--cap SECONDS]
//        drelm-milter --check-socket SPEC [--queue-directory DIR]
// SPEC is written as in Postfix's main.cf (mailhost/milter/milter_socket.h). The sink is
// "bindings" (whatever the enabled event bindings of mail-host instance N, default 1, name:
// bound_sink.h), "engine" (the disclaimer engine, libcorvane.so at PATH, by default the one
// built alongside), "pass" (changes nothing) or "test" (the host's test stand-in). The daemon
// serves until SIGTERM, SIGINT or SIGHUP and then stops through its stop path.
// --check-socket only reads SPEC: it prints the socket as "socket=", the name a Postfix with
// queue directory DIR reaches it by as "postfix=", for a unix socket its "path=", and
// "loopback=yes" or "no"; a SPEC that does not parse is refused (exit 2).
#include <grp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "common/service/stop_signals.h"
#include "mailhost/bound_sink.h"
#include "mailhost/engine_sink.h"
#include "mailhost/milter/milter_host.h"
#include "mailhost/milter/milter_socket.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"

namespace mh = drelm::mailhost;

namespace {

constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "usage: drelm-milter --socket SPEC [--socket-group GROUP] [--sink bindings|engine|pass|test]\n"
    "                    [--instance N] [--engine PATH] [--progress SECONDS] [--cap SECONDS]\n"
    "       drelm-milter --check-socket SPEC [--queue-directory DIR]\n"
    "       drelm-milter --help\n";

constexpr char kHelp[] =
    "\n"
    "The mail host of Drelm Disclaimer on Postfix: a milter that runs every message through the\n"
    "disclaimer engine and gives Postfix the message back with its disclaimers.\n"
    "\n"
    "  --socket SPEC        where to listen, written as in Postfix's main.cf:\n"
    "                         unix:/PATH             a unix socket (a bare /PATH is the same)\n"
    "                         inet:HOST:PORT         TCP on HOST (a name or IPv4 address)\n"
    "                         inet:[ADDRESS]:PORT    TCP on an IPv6 address\n"
    "                       TCP listens on the address named and nowhere else; a wildcard\n"
    "                       (0.0.0.0, ::) is refused. A unix socket is made mode 0660 for\n"
    "                       GROUP; a chrooted Postfix reaches it only inside its queue\n"
    "                       directory (e.g. unix:/var/spool/postfix/drelm/milter.sock, named\n"
    "                       unix:drelm/milter.sock in main.cf).\n"
    "  --socket-group GROUP the group that may connect to a unix socket (default postfix)\n"
    "  --sink NAME          bindings: the engine as the event bindings of the instance say\n"
    "                       (what the installer runs); engine: always the engine; pass: change\n"
    "                       nothing; test: the test stand-in (default pass)\n"
    "  --instance N         the mail-host instance of --sink bindings (default 1)\n"
    "  --engine PATH        libcorvane.so for --sink engine\n"
    "  --progress SECONDS   how often Postfix hears that a long message is still being worked\n"
    "                       on (default 5, at most 86400)\n"
    "  --cap SECONDS        how long a message may take before Postfix is told to try again\n"
    "                       later (default 300, at most 86400)\n"
    "  --check-socket SPEC  only read SPEC: print it as socket=, the name a Postfix with\n"
    "                       queue directory DIR (--queue-directory) reaches it by as postfix=,\n"
    "                       a unix socket's path= and loopback=yes|no; exit 2 when it does not\n"
    "                       parse\n"
    "\n"
    "SIGTERM, SIGINT and SIGHUP stop the daemon: messages still running finish, later ones are\n"
    "answered with a temporary failure (Postfix keeps them), and the engine stops cleanly.\n"
    "Under systemd the daemon tells it when it listens (Type=notify).\n";

int Usage() {
  std::fputs(kUsage, stderr);
  std::fputs("Try 'drelm-milter --help'.\n", stderr);
  return kExitUsage;
}

// The most --progress and --cap take: a day. A larger number would overflow the clock's
// arithmetic (seconds to milliseconds, the deadline from now) and wait for ever.
constexpr long kMostSeconds = 86400;

// Seconds - a whole number of seconds from 1 to kMostSeconds, or 0 after saying why not.
long Seconds(std::string_view option, const char* text) {
  char* end = nullptr;
  errno = 0;
  const long seconds = std::strtol(text, &end, 10);
  const bool whole = end != text && *end == '\0' && errno == 0;
  if (whole && seconds > 0 && seconds <= kMostSeconds) return seconds;
  std::fprintf(stderr, "drelm-milter: %.*s takes a whole number of seconds from 1 to %ld, not '%s'\n",
               static_cast<int>(option.size()), option.data(), kMostSeconds, text);
  return 0;
}

// CheckSocket - --check-socket: the socket's forms, or why it does not parse.
int CheckSocket(const std::string& spec, const std::string& queueDirectory) {
  std::string error;
  const std::optional<mh::MilterSocket> socket = mh::ParseMilterSocket(spec, &error);
  if (!socket) {
    std::fprintf(stderr, "drelm-milter: %s\n", error.c_str());
    return kExitUsage;
  }
  std::printf("socket=%s\n", socket->ForPostfix().c_str());
  std::printf("postfix=%s\n", mh::PostfixClientName(*socket, queueDirectory).c_str());
  if (socket->kind == mh::MilterSocket::Kind::kUnix) std::printf("path=%s\n", socket->path.c_str());
  std::printf("loopback=%s\n", socket->Loopback() ? "yes" : "no");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything starts a thread (the engine starts some as it loads): only libmilter's
  // signal thread takes the stop signals, and the daemon stops through its stop path.
  drelm::common::BlockStopSignals();
  drelm::mailhost::ReturnLargeBuffers();

  mh::MilterHostOptions options;
  std::string socketSpec, checkSpec, queueDirectory;
  std::string socketGroup = "postfix";
  std::string sinkName = "pass";
  std::string enginePath = mh::DefaultEngineLibrary(CORVANE_LIBRARY);
  long instance = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (arg == "--socket") {
      socketSpec = value;
    } else if (arg == "--check-socket") {
      checkSpec = value;
    } else if (arg == "--queue-directory") {
      queueDirectory = value;
    } else if (arg == "--socket-group") {
      socketGroup = value;
    } else if (arg == "--sink") {
      sinkName = value;
    } else if (arg == "--engine") {
      enginePath = value;
    } else if (arg == "--instance") {
      char* end = nullptr;
      instance = std::strtol(value, &end, 10);
      if (end == value || *end != '\0' || instance <= 0 || instance > 0xFFFF) return Usage();
    } else if (arg == "--progress" || arg == "--cap") {
      const long seconds = Seconds(arg, value);
      if (seconds == 0) return Usage();
      (arg == "--progress" ? options.limits.progressEvery : options.limits.cap) = std::chrono::seconds(seconds);
    } else {
      return Usage();
    }
  }
  if (!checkSpec.empty()) return CheckSocket(checkSpec, queueDirectory);
  if (socketSpec.empty()) return Usage();

  std::string error;
  std::optional<mh::MilterSocket> socket = mh::ParseMilterSocket(socketSpec, &error);
  if (!socket) {
    std::fprintf(stderr, "drelm-milter: %s\n", error.c_str());
    return kExitUsage;
  }
  if (socket->kind == mh::MilterSocket::Kind::kUnix) {
    if (socket->path.front() != '/') {
      std::fprintf(stderr, "drelm-milter: the socket \"%s\" needs an absolute path\n", socketSpec.c_str());
      return kExitUsage;
    }
    const group* mta = getgrnam(socketGroup.c_str());
    if (mta == nullptr) {
      std::fprintf(stderr, "drelm-milter: there is no group \"%s\"; name the MTA's group with --socket-group\n",
                   socketGroup.c_str());
      return kExitUsage;
    }
    options.socketGroup = mta->gr_gid;
  } else if (!socket->Loopback()) {
    std::fprintf(stderr, "drelm-milter: listening on %s, which other machines can reach\n",
                 socket->ForPostfix().c_str());
  }
  options.socket = *socket;

  std::shared_ptr<mh::MailHostSink> sink;
  if (sinkName == "engine") {
    sink = mh::EngineSink::Load(enginePath, &error);
    if (sink == nullptr) {
      std::fprintf(stderr, "drelm-milter: the engine did not load: %s\n", error.c_str());
      return 1;
    }
  } else if (sinkName == "bindings") {
    // The bindings are read again only after a write to the machine store.
    namespace reg = drelm::platform::registry;
    sink = std::make_shared<mh::BoundSink>(static_cast<int>(instance), [] {
      return reg::RegStoreChangeStamp(reg::HKEY_LOCAL_MACHINE);
    });
  } else {
    sink = mh::MakeSink(sinkName);
  }
  if (sink == nullptr) return Usage();
  namespace ps = drelm::platform::service;
  options.onListening = [] { (void)ps::NotifyServiceManager(ps::ServiceState::kRunning); };
  options.onStopping = [] { (void)ps::NotifyServiceManager(ps::ServiceState::kStopPending); };
  return mh::RunMilterHost(std::move(sink), options);
}
