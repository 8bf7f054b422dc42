// milter_host.cpp - libmilter callbacks: collect, run the sink, apply the change.
#include "mailhost/milter/milter_host.h"

#include <libmilter/mfapi.h>
#include <libmilter/mfdef.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/service/stop_signals.h"

// libmilter's stop state (0 running, 1 stopped by a stop signal or smfi_stop, 2 aborted). The
// library exports it without declaring it in its public header.
extern "C" int mi_stop();

namespace drelm::mailhost {

namespace {

// The daemon's one sink, set by RunMilterHost before libmilter starts its threads and taken
// away when it stops (libmilter's callbacks have no user pointer of their own); null means the
// host is stopping. The limits are set once before the threads start.
std::mutex g_sinkMutex;
std::shared_ptr<MailHostSink> g_sink;
SinkLimits g_limits;

// How long a stop waits for the messages still in the sink.
constexpr auto kStopWait = std::chrono::seconds(30);

std::shared_ptr<MailHostSink> CurrentSink() {
  std::lock_guard lock(g_sinkMutex);
  return g_sink;
}

// What the host may do to a message.
constexpr unsigned long kActions = SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_CHGBODY | SMFIF_ADDRCPT |
                                   SMFIF_DELRCPT | SMFIF_QUARANTINE;

// Body replacement goes to the MTA in pieces of this size: libmilter's own, which it would
// split a larger piece into.
constexpr size_t kBodyPiece = MILTER_CHUNK_SIZE;

// The steps of a message the host does not need at all: Postfix leaves them out where it can.
constexpr unsigned long kSkippedSteps = SMFIP_NOHELO | SMFIP_NODATA | SMFIP_NOEOH | SMFIP_NOUNKNOWN;
// The steps whose answer the host does not need: every verdict is given at the end of the
// message, so the MTA sends these without waiting for a reply (libmilter answers for the host
// where an MTA cannot do without one).
constexpr unsigned long kNoReplySteps =
    SMFIP_NR_CONN | SMFIP_NR_MAIL | SMFIP_NR_RCPT | SMFIP_NR_HDR | SMFIP_NR_BODY;

// Connection - what one MTA connection keeps in libmilter's private pointer (which owns it):
// the current transaction's message, and whether something on the way failed (the end of the
// message answers for it with a temporary failure).
struct Connection {
  std::unique_ptr<MilterMessage> message;
  bool failed = false;
};

Connection* Connected(SMFICTX* ctx) { return static_cast<Connection*>(smfi_getpriv(ctx)); }

// Current - the transaction's message; null when there is none or a step of it failed.
MilterMessage* Current(SMFICTX* ctx) {
  Connection* connection = Connected(ctx);
  return connection != nullptr && !connection->failed ? connection->message.get() : nullptr;
}

// Forget - the transaction's message goes; the connection stays.
void Forget(SMFICTX* ctx) {
  if (Connection* connection = Connected(ctx)) {
    connection->message.reset();
    connection->failed = false;
  }
}

// Disconnect - the connection's record goes.
void Disconnect(SMFICTX* ctx) {
  delete Connected(ctx);
  smfi_setpriv(ctx, nullptr);
}

sfsistat OnNegotiate(SMFICTX*, unsigned long f0, unsigned long f1, unsigned long,
                     unsigned long, unsigned long* pf0, unsigned long* pf1, unsigned long* pf2,
                     unsigned long* pf3) {
  // Header values with their leading white space, so the content is the original bytes.
  if ((f1 & SMFIP_HDR_LEADSPC) == 0 || (f0 & kActions) != kActions) return SMFIS_REJECT;
  *pf0 = kActions;
  *pf1 = SMFIP_HDR_LEADSPC | (f1 & kSkippedSteps) | kNoReplySteps;
  *pf2 = 0;
  *pf3 = 0;
  return SMFIS_CONTINUE;
}

// OnConnect - only for the connect macros ({daemon_name}), which the MTA sends with this step.
sfsistat OnConnect(SMFICTX* ctx, char*, _SOCK_ADDR*) {
  Disconnect(ctx);
  smfi_setpriv(ctx, new (std::nothrow) Connection());
  return SMFIS_NOREPLY;
}

// AnnouncedSize - the SIZE parameter among MAIL FROM's ESMTP arguments (after the sender); 0
// when the client gave none or one that is not a number.
uint64_t AnnouncedSize(char** argv) {
  for (char** arg = argv + 1; *arg != nullptr; ++arg) {
    const std::string_view parameter(*arg);
    if (parameter.size() <= 5 || !SameFieldName(parameter.substr(0, 5), "SIZE=")) continue;
    const char* const last = parameter.data() + parameter.size();
    uint64_t size = 0;
    const auto [end, error] = std::from_chars(parameter.data() + 5, last, size);
    return error == std::errc() && end == last ? size : 0;
  }
  return 0;
}

sfsistat OnEnvFrom(SMFICTX* ctx, char** argv) {
  Connection* connection = Connected(ctx);
  if (connection == nullptr) {
    connection = new (std::nothrow) Connection();
    if (connection == nullptr) return SMFIS_NOREPLY;  // the end of the message answers
    smfi_setpriv(ctx, connection);
  }
  // A new transaction on the same connection replaces the message.
  connection->failed = false;
  connection->message.reset(new (std::nothrow) MilterMessage());
  MilterMessage* message = connection->message.get();
  if (message == nullptr) {
    connection->failed = true;
    return SMFIS_NOREPLY;
  }
  try {
    message->SetSender(argv[0] != nullptr ? argv[0] : "");
    if (argv[0] != nullptr) message->ExpectSize(AnnouncedSize(argv));
    // The listener the client connected to (a connect macro, kept for the whole connection).
    const char* daemon = smfi_getsymval(ctx, const_cast<char*>("{daemon_name}"));
    message->SetReinjected(daemon != nullptr && std::string_view(daemon) == kReinjectionDaemonName);
  } catch (const std::exception&) {
    connection->failed = true;
  }
  return SMFIS_NOREPLY;
}

// Take - runs one step of the message's assembly; a step that throws fails the message.
template <class Step>
sfsistat Take(SMFICTX* ctx, Step step) {
  if (MilterMessage* message = Current(ctx)) {
    try {
      step(*message);
    } catch (const std::exception&) {
      Connected(ctx)->failed = true;
    }
  }
  return SMFIS_NOREPLY;
}

sfsistat OnEnvRcpt(SMFICTX* ctx, char** argv) {
  return Take(ctx, [&](MilterMessage& message) {
    if (argv[0] != nullptr) message.AddRecipient(argv[0]);
  });
}

sfsistat OnHeader(SMFICTX* ctx, char* name, char* value) {
  return Take(ctx, [&](MilterMessage& message) { message.AddHeader(name, value != nullptr ? value : ""); });
}

sfsistat OnBody(SMFICTX* ctx, unsigned char* chunk, size_t length) {
  return Take(ctx, [&](MilterMessage& message) {
    message.AppendBody(std::string_view(reinterpret_cast<const char*>(chunk), length));
  });
}

// WithoutCr - a header value for the MTA: folds as LF, the MTA writes its own line ends.
std::string WithoutCr(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') continue;
    out.push_back(value[i]);
  }
  return out;
}

// Apply - hands the change to the MTA; false when the MTA refused a part of it.
bool Apply(SMFICTX* ctx, const MessageChange& change) {
  for (const auto& edit : change.headers) {
    std::string name = edit.name;
    std::string value = edit.value ? WithoutCr(*edit.value) : std::string();
    int rc = MI_SUCCESS;
    if (edit.index == 0) {
      rc = smfi_addheader(ctx, name.data(), value.data());
    } else {
      rc = smfi_chgheader(ctx, name.data(), static_cast<int>(edit.index),
                          edit.value ? value.data() : nullptr);
    }
    if (rc != MI_SUCCESS) return false;
  }
  if (change.body) {
    // Slices of the sink's output, where it lies.
    const std::string_view body = *change.body;
    // An empty body still takes one call, or the MTA keeps the old one.
    size_t pos = 0;
    do {
      const size_t n = std::min(kBodyPiece, body.size() - pos);
      auto* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(body.data() + pos));
      if (smfi_replacebody(ctx, bytes, static_cast<int>(n)) != MI_SUCCESS) return false;
      pos += n;
    } while (pos < body.size());
  }
  for (const auto& rcpt : change.addedRecipients) {
    std::string address = "<" + rcpt + ">";
    if (smfi_addrcpt(ctx, address.data()) != MI_SUCCESS) return false;
  }
  for (const auto& rcpt : change.removedRecipients) {
    std::string address = "<" + rcpt + ">";
    if (smfi_delrcpt(ctx, address.data()) != MI_SUCCESS) return false;
  }
  return true;
}

// Finish - the answer for the MTA; the message is done with either way.
sfsistat Finish(SMFICTX* ctx, sfsistat answer) {
  Forget(ctx);
  return answer;
}

sfsistat OnEom(SMFICTX* ctx) {
  MilterMessage* received = Current(ctx);
  if (received == nullptr) return Finish(ctx, SMFIS_TEMPFAIL);
  std::shared_ptr<platform::mailmsg::MemoryMailMsg> message;
  try {
    message = received->Build();
  } catch (const std::exception&) {
    return Finish(ctx, SMFIS_TEMPFAIL);
  }
  std::shared_ptr<MailHostSink> sink = CurrentSink();
  if (sink == nullptr) return Finish(ctx, SMFIS_TEMPFAIL);  // stopping: the MTA tries again
  switch (RunSink(std::move(sink), message, g_limits, [ctx] { smfi_progress(ctx); })) {
    case SinkOutcome::kTempFail:
      return Finish(ctx, SMFIS_TEMPFAIL);
    case SinkOutcome::kDiscard:
      return Finish(ctx, SMFIS_DISCARD);
    case SinkOutcome::kQuarantine: {
      // The message as received is held; the sink's changes are not applied.
      char reason[] = "moved to bad mail by the disclaimer engine";
      return Finish(ctx, smfi_quarantine(ctx, reason) == MI_SUCCESS ? SMFIS_ACCEPT : SMFIS_TEMPFAIL);
    }
    case SinkOutcome::kDeliver:
      break;
  }
  try {
    return Finish(ctx, Apply(ctx, received->Change(*message)) ? SMFIS_ACCEPT : SMFIS_TEMPFAIL);
  } catch (const std::exception&) {
    return Finish(ctx, SMFIS_TEMPFAIL);
  }
}

sfsistat OnAbort(SMFICTX* ctx) {
  Forget(ctx);
  return SMFIS_CONTINUE;
}

sfsistat OnClose(SMFICTX* ctx) {
  Disconnect(ctx);
  return SMFIS_CONTINUE;
}

// GiveSocketToGroup - the unix socket at path for its owner and group only.
bool GiveSocketToGroup(const std::string& path, gid_t group) {
  if (chown(path.c_str(), static_cast<uid_t>(-1), group) != 0 || chmod(path.c_str(), 0660) != 0) {
    std::fprintf(stderr, "drelm-milter: cannot give %s to its group: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// MakeSocketFolder - the unix socket's folder when it is missing: 0750, of the group.
bool MakeSocketFolder(const std::string& path, gid_t group) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty() || access(folder.c_str(), F_OK) == 0) return true;
  if ((mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) ||
      chown(folder.c_str(), static_cast<uid_t>(-1), group) != 0 || chmod(folder.c_str(), 0750) != 0) {
    std::fprintf(stderr, "drelm-milter: cannot make the folder %s: %s\n", folder.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// Drain - takes the sink away from new messages, tells it the host stops (a message that only
// waits, e.g. for a restart to remake the bindings, is handed back to the MTA at once) and waits
// for those still in it, then lets go of it (and so the engine stops); a sink that a message
// still runs in is returned instead.
std::shared_ptr<MailHostSink> Drain() {
  std::shared_ptr<MailHostSink> sink;
  {
    std::lock_guard lock(g_sinkMutex);
    sink.swap(g_sink);
  }
  if (sink != nullptr) sink->Stopping();
  if (AwaitSinkLetGo(sink, kStopWait)) return nullptr;
  std::fprintf(stderr, "drelm-milter: a message still runs in the sink after %d seconds; stopping without "
               "the sink's stop\n", static_cast<int>(kStopWait.count()));
  return sink;
}

// The signal that cuts the listener's wait short.
constexpr int kWakeSignal = SIGUSR2;

void IgnoreWake(int) {}

// Listen - opens the milter socket: a unix socket left by an earlier run is replaced; it is
// made with no rights beyond its owner's, whatever the umask, and then opened to the MTA's group.
bool Listen(const MilterHostOptions& options) {
  const bool unixSocket = options.socket.kind == MilterSocket::Kind::kUnix;
  if (unixSocket && !MakeSocketFolder(options.socket.path, options.socketGroup)) return false;
  const mode_t umaskBefore = umask(0177);
  const bool listening = smfi_opensocket(1) == MI_SUCCESS;
  umask(umaskBefore);
  if (!listening) {
    std::fprintf(stderr, "drelm-milter: cannot listen on %s\n", options.socket.ForPostfix().c_str());
    return false;
  }
  return !unixSocket || GiveSocketToGroup(options.socket.path, options.socketGroup);
}

enum class Served { kNotListening, kFailed, kStopped };

// Serve - listens and runs smfi_main on a thread of its own while this thread, the process's
// first, waits for a stop signal. The kernel hands a signal for the process to its first thread
// when that one waits for it, so the socket is opened only once this thread waits: nobody can
// know the daemon is there before a stop signal reaches this thread rather than libmilter's own
// signal thread. libmilter's listener looks at its stop flag only between waits of five seconds
// for a connection, so once the stop is asked for its wait is interrupted until it ends: a stop
// takes milliseconds, not seconds. The stop itself is libmilter's own: the signal is handed on
// to libmilter's signal thread (SIGTERM, whichever stop signal came). That stop closes the
// listening socket, and when this falls between the listener's look at its stop flag and its
// next wait, smfi_main reports a failure: a stop that was asked for is a clean end all the same.
// libmilter's signal thread waits for SIGTERM too: a stop signal that comes while this thread is
// not yet waiting (a loaded machine) can reach that thread instead and end smfi_main before this
// one learns of it. libmilter's stop state tells that stop from a failure.
Served Serve(const MilterHostOptions& options) {
  struct sigaction wake{};
  wake.sa_handler = IgnoreWake;  // no SA_RESTART: the wait ends with EINTR
  sigemptyset(&wake.sa_mask);
  sigaction(kWakeSignal, &wake, nullptr);
  const pthread_t waiter = pthread_self();
  std::atomic<bool> ended{false};
  bool listening = false;
  bool served = false;
  std::thread serving([&] {
    listening = Listen(options);
    if (listening) {
      if (options.onListening) options.onListening();
      served = smfi_main() == MI_SUCCESS;
    }
    ended = true;
    pthread_kill(waiter, SIGTERM);  // the waiter takes it: it is blocked everywhere else
  });
  (void)common::WaitForStopSignal();
  const bool asked = !ended;
  if (!ended) {
    kill(getpid(), SIGTERM);
    while (!ended) {
      pthread_kill(serving.native_handle(), kWakeSignal);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  serving.join();
  if (!listening) return Served::kNotListening;
  constexpr int kMilterStop = 1;
  return served || asked || mi_stop() == kMilterStop ? Served::kStopped : Served::kFailed;
}

// Release - the sink let go of before any message reached it.
void Release() {
  std::lock_guard lock(g_sinkMutex);
  g_sink.reset();
}

}  // namespace

int RunMilterHost(std::shared_ptr<MailHostSink> sink, const MilterHostOptions& options) {
  {
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
  }
  g_limits = options.limits;
  static char name[] = "drelm-milter";
  smfiDesc desc{};
  desc.xxfi_name = name;
  desc.xxfi_version = SMFI_VERSION;
  desc.xxfi_flags = kActions;
  desc.xxfi_connect = OnConnect;
  desc.xxfi_envfrom = OnEnvFrom;
  desc.xxfi_envrcpt = OnEnvRcpt;
  desc.xxfi_header = OnHeader;
  desc.xxfi_body = OnBody;
  desc.xxfi_eom = OnEom;
  desc.xxfi_abort = OnAbort;
  desc.xxfi_close = OnClose;
  desc.xxfi_negotiate = OnNegotiate;
  std::string connection = options.socket.ForLibmilter();
  if (smfi_setconn(connection.data()) != MI_SUCCESS || smfi_register(desc) != MI_SUCCESS) {
    std::fprintf(stderr, "drelm-milter: cannot register on %s\n", options.socket.ForPostfix().c_str());
    Release();
    return 1;
  }
  const Served served = Serve(options);
  if (served == Served::kNotListening) {
    Release();
    return 1;
  }
  if (options.onStopping) options.onStopping();
  // The sink goes while the process is whole: a sink that holds a loaded library must not be
  // left to the destruction of statics at exit, after that library's own.
  if (const std::shared_ptr<MailHostSink> busy = Drain()) {
    // Never unload the engine under a running message (the MTA retries what was cut short),
    // and no exit handlers while a thread runs in it.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return served == Served::kStopped ? 0 : 1;
}

}  // namespace drelm::mailhost
