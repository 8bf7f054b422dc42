// service_program.cpp - options, service entry, console mode and the default callbacks.
#include "common/service/service_program.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "common/service/pipe_client.h"
#include "common/service/service_control.h"
#include "common/service/service_events.h"
#include "common/service/service_messages.h"
#include "platform/pipe/pipe_remote.h"

namespace drelm::common {
namespace ps = platform::service;
namespace {

// The framework's process-wide state (see the header).
struct Framework {
  ServiceProgram program;
  std::mutex lock;  // guards state and check_point: the watcher thread reports too
  ps::ServiceState state = ps::ServiceState::kStopped;
  uint32_t check_point = 0;
  PipeEvents events;
};

Framework& State() {
  static Framework framework;
  return framework;
}

constexpr uint32_t kEventStarted = 1;
constexpr uint32_t kEventStopped = 2;
constexpr uint32_t kEventStatusFailed = 0xC0000067;
constexpr uint32_t kEventPipeFailed = 0xC0000132;

// ReportToEventLog - the framework's events, under the service's name: the start and stop
// events as information, the failures with the type their ids call for.
void ReportToEventLog(uint32_t event_id, const std::string& text) {
  bool lifecycle = event_id == kEventStarted || event_id == kEventStopped;
  ReportServiceEventA(text, event_id, lifecycle ? platform::eventlog::kEventInformation : kEventTypeFromId,
                      State().program.service_name);
}

// IsOption - an argument that begins with "-" or "/".
bool IsOption(const char* arg) { return arg[0] == '-' || arg[0] == '/'; }

// OptionName - an option without its "-", "--" or "/".
const char* OptionName(const char* arg) { return arg + (arg[0] == '-' && arg[1] == '-' ? 2 : 1); }

// OptionIs - argument (without its "-", "--" or "/") equals name, ignoring case.
bool OptionIs(const char* arg, const char* name) { return IsOption(arg) && strcasecmp(OptionName(arg), name) == 0; }

// Manager - the service manager of the program.
std::unique_ptr<ps::ServiceManager> Manager() {
  const ServiceProgram& p = State().program;
  return p.manager ? p.manager() : ps::CreateServiceManager();
}

// Watcher - runs on_signal for the stop signals (SIGTERM, SIGINT, SIGHUP) until destroyed. The
// signals are blocked in the calling thread (and the threads it starts later) and read from a
// signalfd.
class StopSignalWatcher {
 public:
  explicit StopSignalWatcher(std::function<void(int)> on_signal) {
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, &old_);
    signal_fd_.Reset(signalfd(-1, &set, SFD_CLOEXEC));
    thread_ = std::thread([this, on_signal = std::move(on_signal)] {
      for (;;) {
        pollfd fds[2] = {{signal_fd_.Get(), POLLIN, 0}, {done_.Fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        signalfd_siginfo info{};
        if (read(signal_fd_.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
          on_signal(static_cast<int>(info.ssi_signo));
      }
    });
  }
  ~StopSignalWatcher() {
    done_.Set();
    thread_.join();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

 private:
  sigset_t old_{};
  platform::pipe::UniqueFd signal_fd_;
  platform::pipe::PipeEvent done_;
  std::thread thread_;
};

// StopDeadline - once armed by a stop signal, ends the process when the run has not ended
// within kStopDeadline: a request still being answered (an SMTP server that never answers holds
// one for minutes) is left behind. The program's finish callback gets a moment of its own (it
// may wait on a lock that request holds); the process then exits either way.
class StopDeadline {
 public:
  StopDeadline() = default;
  ~StopDeadline() {
    End();
    if (thread_.joinable()) thread_.join();
  }
  StopDeadline(const StopDeadline&) = delete;
  StopDeadline& operator=(const StopDeadline&) = delete;

  // Arm - from the thread that took the stop signal; once.
  void Arm() {
    std::lock_guard lock(mutex_);
    if (armed_ || ended_) return;
    armed_ = true;
    thread_ = StartThread([this] {
      std::unique_lock lock(mutex_);
      if (changed_.wait_for(lock, kStopDeadline, [this] { return ended_; })) return;
      lock.unlock();
      ServiceMessage(kMessageWarning, "A request was still being answered; stopping without it.");
      auto finished = std::make_shared<platform::pipe::PipeEvent>();
      if (const std::function<void()>& finish = State().program.finish) {
        StartThread([finish, finished] {
          finish();
          finished->Set();
        }).detach();
        (void)platform::pipe::WaitReadable(finished->Fd(), platform::pipe::MonotonicMs() + kStopDeadline.count() / 4, -1);
      }
      std::fflush(nullptr);
      _exit(0);
    });
  }
  // End - the run ended on its own.
  void End() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool ended_ = false;
  std::thread thread_;
};

// RunStart / RunStop - the program's callbacks or the defaults.
int RunStart(int argc, char** argv) {
  const ServiceProgram& p = State().program;
  return p.start ? p.start(argc, argv) : RunPipeServer(argc, argv);
}

void RunStop() {
  const ServiceProgram& p = State().program;
  if (p.stop) p.stop();
  else StopPipeServer();
}

// PrintUsage - the help text.
void PrintUsage() {
  const ServiceProgram& p = State().program;
  std::printf("%s %s\n\n", p.program_title.c_str(), p.version_text.c_str());
  std::printf("    <no args>            Runs the service normally\n");
  std::printf("    -install [<params>]  Installs the service\n");
  std::printf("                         (<params>: a start type 2, 3 or 4, then \"start\")\n");
  std::printf("    -remove              Stops the service and deletes it\n");
  std::printf("    -start               Starts the service dispatcher\n");
  std::printf("    -stop                Stops the service dispatcher\n");
  std::printf("    -server [-pipe NAME] Runs the service in this console (Ctrl+C stops it)\n");
  std::printf("    -client [-M] [-S<computer>] <request>\n");
  std::printf("                         Sends one request and prints the reply\n");
  std::printf("    -proxy NAME          Relays standard input and output to the pipe NAME\n");
  std::printf("    -h                   Display Help / Usage\n");
  std::fflush(stdout);
}

// RefuseCommandLine - an argument no option knows: why, and the usage line, on standard error.
int RefuseCommandLine(const char* arg) {
  const std::string& title = State().program.program_title;
  std::fprintf(stderr, "%s: unknown option '%s'\n", title.c_str(), arg);
  std::fprintf(stderr,
               "usage: %s [-install [2|3|4] [start] | -remove | -start | -stop | -server [-pipe NAME] |\n"
               "       -client [-M] [-S<computer>] <request> | -proxy NAME | -h]\n",
               title.c_str());
  return 2;
}

// RunClient - the "client" option: one request, its reply (or replies with -M) printed.
int RunClient(int argc, char** argv) {
  if (argc < 3) {
    ServiceMessage(kMessageError, "No client command supplied.");
    return 1;
  }
  bool transact = false;
  std::string pipe = ServicePipeName();
  int i = 2;
  for (; i < argc - 1; ++i) {
    if (OptionIs(argv[i], "M")) {
      transact = true;
    } else if ((argv[i][0] == '-' || argv[i][0] == '/') && (argv[i][1] == 'S' || argv[i][1] == 's')) {
      pipe = std::string("\\\\") + (argv[i] + 2) + "\\pipe\\" + State().program.pipe_name;
    } else {
      break;
    }
  }
  // The request is the command text and its terminator, bounded to one request unit.
  std::string command(argv[i]);
  command.resize(std::min(command.size(), kPipeMessageSize - 1));
  command.push_back('\0');
  if (transact) {
    std::vector<PipeReply> replies;
    return PipeTransact(pipe, command.data(), command.size(), &replies) ? 0 : 1;
  }
  std::array<char, kPipeMessageSize> reply{};
  size_t length = 0;
  uint32_t error = CallNamedPipe(pipe, command.data(), command.size(), reply.data(), reply.size(), &length);
  if (error != 0 && error != 234) {
    ServiceMessage(kMessageError, "client failed to call the pipe. " + ErrorText(error));
    return 1;
  }
  PipeReply decoded = DecodePipeReply(reply.data(), length);
  ServiceMessage(kMessageInformation, "Client received: " + ReplyStatusHex(decoded.status) + ":" + decoded.text);
  return 0;
}

// RunInstall - "install" [start type] ["start"].
int RunInstall(int argc, char** argv) {
  const ServiceProgram& p = State().program;
  uint32_t start_type = 3;
  bool start = false;
  for (int i = 2; i < argc; ++i) {
    if (std::isdigit(static_cast<unsigned char>(argv[i][0]))) {
      unsigned long type = std::strtoul(argv[i], nullptr, 10);
      start_type = type > 4 ? 4 : static_cast<uint32_t>(type);
    } else if (strcasecmp(argv[i], "start") == 0) {
      start = true;
    }
  }
  auto manager = Manager();
  if (!InstallService(*manager, p.service_name, p.display_name, p.dependencies, p.description, start_type)) return 1;
  if (start && !StartServiceAndWait(*manager, p.service_name, p.display_name)) return 1;
  return 0;
}

}  // namespace

std::string ServicePipeName() { return "\\\\.\\pipe\\" + State().program.pipe_name; }

bool ReportServiceStatus(ps::ServiceState state, uint32_t exit_code, uint32_t wait_hint) {
  if (IsConsoleMode()) return true;
  Framework& f = State();
  {
    std::lock_guard guard(f.lock);
    f.state = state;
    bool settled = state == ps::ServiceState::kRunning || state == ps::ServiceState::kStopped;
    f.check_point = settled ? 0 : f.check_point + 1;
  }
  (void)exit_code;
  (void)wait_hint;  // systemd keeps its own start and stop time-outs (the unit's)
  std::string text = f.program.display_name;
  if (ps::NotifyServiceManager(state, text)) return true;
  ServiceMessage(kMessageError, "Failed to set the service status.");
  ReportFrameworkEvent(kEventStatusFailed, "Failed to set the service status.");
  return false;
}

void StopPipeServer() { State().events.stop.Set(); }

int RunPipeServer(int argc, char** argv) {
  Framework& f = State();
  PipeServerOptions options;
  options.pipe_name = ServicePipeName();
  for (int i = 1; argc > 2 && i + 1 < argc; ++i) {
    if (OptionIs(argv[i], "pipe")) options.pipe_name = std::string("\\\\.\\pipe\\") + argv[i + 1];
  }
  options.command = f.program.command;
  options.on_pending = [] { ReportServiceStatus(ps::ServiceState::kStartPending, 0, 3000); };
  options.on_running = [&f] {
    if (f.program.running) f.program.running();
    ReportServiceStatus(ps::ServiceState::kRunning, 0, 0);
  };
  uint32_t error = RunPipeServerLoop(options, f.events);
  if (error != 0) {
    ReportFrameworkEvent(kEventPipeFailed, "Unable to create the named pipe. (" + ErrorText(error) + ")");
    return static_cast<int>(error);
  }
  return 0;
}

void ServiceCtrlHandler(uint32_t control) {
  Framework& f = State();
  if (control != 1) {
    std::lock_guard guard(f.lock);
    (void)ps::NotifyServiceManager(f.state);
    return;
  }
  ReportServiceStatus(ps::ServiceState::kStopPending, 0, 3000);
  RunStop();
  std::string text = f.program.display_name + " has stopped.";
  ServiceMessage(kMessageInformation, text);
  ReportFrameworkEvent(kEventStopped, text);
}

int ServiceMain(int argc, char** argv) {
  StopDeadline deadline;
  StopSignalWatcher watcher([&deadline](int) {
    ServiceCtrlHandler(1);
    deadline.Arm();
  });
  ReportServiceStatus(ps::ServiceState::kStartPending, 0, 3000);
  std::string text = State().program.display_name + " has started.";
  ServiceMessage(kMessageInformation, text);
  ReportFrameworkEvent(kEventStarted, text);
  int exit_code = RunStart(argc, argv);
  deadline.End();
  ReportServiceStatus(ps::ServiceState::kStopped, static_cast<uint32_t>(exit_code), 0);
  return exit_code;
}

int RunDebugMode(int argc, char** argv) {
  ServiceMessage(kMessageInformation, "Starting " + State().program.display_name + " (in debug mode).");
  int exit_code;
  StopDeadline deadline;
  {
    StopSignalWatcher watcher([&deadline](int) {
      ServiceMessage(kMessageInformation, "Stopping " + State().program.display_name + ".");
      RunStop();
      deadline.Arm();
    });
    exit_code = RunStart(argc, argv);
    deadline.End();
  }
  RunStop();
  return exit_code;
}

bool RunsAsService(int argc, char** argv) {
  return argc < 2 || OptionIs(argv[1], "server") || (OptionIs(argv[1], "pipe") && argc > 2);
}

int ServiceProgramMain(const ServiceProgram& program, int argc, char** argv) {
  Framework& f = State();
  f.program = program;
  f.events.stop.Reset();
  SetServiceEventReporter(ReportToEventLog);
  if (argc > 1) {
    if (!IsOption(argv[1])) return RefuseCommandLine(argv[1]);
    const char* option = argv[1];
    auto manager = [&] { return Manager(); };
    if (OptionIs(option, "install")) return RunInstall(argc, argv);
    if (OptionIs(option, "remove")) return RemoveService(*manager(), program.service_name, program.display_name) ? 0 : 1;
    if (OptionIs(option, "start"))
      return StartServiceAndWait(*manager(), program.service_name, program.display_name) ? 0 : 1;
    if (OptionIs(option, "stop")) return StopService(*manager(), program.service_name, program.display_name) ? 0 : 1;
    if (OptionIs(option, "server")) {
      SetConsoleMode(true);
      std::printf("%s %s\n", program.display_name.c_str(), program.version_text.c_str());
      std::fflush(stdout);
      return RunDebugMode(argc, argv);
    }
    if (OptionIs(option, "client")) return RunClient(argc, argv);
    if (OptionIs(option, "proxy") && argc > 2) return platform::pipe::RunPipeProxy(argv[2], 0, 1) == 0 ? 0 : 1;
    char first = static_cast<char>(std::tolower(static_cast<unsigned char>(OptionName(option)[0])));
    if (first == 'h' || first == '?') {
      PrintUsage();
      return 0;
    }
    if (!RunsAsService(argc, argv)) return RefuseCommandLine(option);
  }
  ServiceMessage(kMessageInformation, "Starting the service control dispatcher.");
  return ServiceMain(argc, argv);
}

}  // namespace drelm::common
