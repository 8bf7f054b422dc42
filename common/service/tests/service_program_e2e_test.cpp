// The service program's command line, and the program run as a service and in the console.
#include "common/service/service_program.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "common/service/service_messages.h"
#include "common/testing/scoped_env.h"
#include "common/testing/test_process.h"
#include "platform/eventlog/event_store.h"
#include "platform/pipe/pipe_name.h"

namespace drelm::common {
namespace {

namespace fs = std::filesystem;
namespace ps = platform::service;

// A service manager that records what it was asked and keeps states in memory.
class RecordingManager : public ps::ServiceManager {
 public:
  std::vector<std::string> calls;
  std::map<std::string, ps::ServiceConfig> configs;
  std::map<std::string, ps::ServiceState> states;

  uint32_t Install(const ps::ServiceConfig& c) override {
    calls.push_back("install " + c.name + " " + std::to_string(static_cast<uint32_t>(c.start_type)));
    configs[c.name] = c;
    states[c.name] = ps::ServiceState::kStopped;
    return 0;
  }
  uint32_t Remove(std::string_view name) override {
    calls.push_back("remove " + std::string(name));
    return configs.erase(std::string(name)) ? 0 : 1060;
  }
  uint32_t Start(std::string_view name) override {
    calls.push_back("start " + std::string(name));
    states[std::string(name)] = ps::ServiceState::kRunning;
    return 0;
  }
  uint32_t Stop(std::string_view name) override {
    calls.push_back("stop " + std::string(name));
    auto& state = states[std::string(name)];
    if (state != ps::ServiceState::kRunning) return 1062;
    state = ps::ServiceState::kStopped;
    return 0;
  }
  uint32_t Query(std::string_view name, ps::ServiceStatus* out) override {
    if (!configs.count(std::string(name))) return 1060;
    *out = {};
    out->state = states[std::string(name)];
    return 0;
  }
  uint32_t ListDependants(std::string_view, std::vector<std::string>* out) override {
    out->clear();
    return 0;
  }
};

// Forward - hands calls to a RecordingManager the test keeps.
class Forward : public ps::ServiceManager {
 public:
  explicit Forward(RecordingManager* m) : m_(m) {}
  uint32_t Install(const ps::ServiceConfig& c) override { return m_->Install(c); }
  uint32_t Remove(std::string_view n) override { return m_->Remove(n); }
  uint32_t Start(std::string_view n) override { return m_->Start(n); }
  uint32_t Stop(std::string_view n) override { return m_->Stop(n); }
  uint32_t Query(std::string_view n, ps::ServiceStatus* o) override { return m_->Query(n, o); }
  uint32_t ListDependants(std::string_view n, std::vector<std::string>* o) override { return m_->ListDependants(n, o); }
  void WaitForChange(std::string_view, int) override {}

 private:
  RecordingManager* m_;
};

ServiceProgram Program(RecordingManager* manager) {
  ServiceProgram p;
  p.service_name = "harnwick";
  p.display_name = "Drelm Disclaimer";
  p.pipe_name = "harnwick";
  p.program_title = "Drelm Disclaimer Service";
  p.version_text = "1.0.0";
  if (manager) p.manager = [manager] { return std::unique_ptr<ps::ServiceManager>(new Forward(manager)); };
  return p;
}

int Main(const ServiceProgram& program, std::vector<std::string> args) {
  args.insert(args.begin(), "harnwick");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return ServiceProgramMain(program, static_cast<int>(args.size()), argv.data());
}

class ServiceProgramTest : public ::testing::Test {
 protected:
  std::optional<drelm::common::testing::ScopedEnv> root_env_;  // DRELM_ROOT, put back after
  void SetUp() override {
    SetServiceMessagesQuiet(true);
    SetServiceMessageCallback([this](int, const std::string& text) { lines_.push_back(text); });
    root_ = testing::MakeTempDir();
    root_env_.emplace("DRELM_ROOT", std::string(root_.c_str()));
  }
  void TearDown() override {
    SetServiceMessageCallback(nullptr);
    SetConsoleMode(false);
    root_env_.reset();
    unsetenv("NOTIFY_SOCKET");
    fs::remove_all(root_);
  }
  std::vector<std::string> lines_;
  std::string root_;
};

TEST_F(ServiceProgramTest, ControlOptions) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> calls;
    int exit_code;
  };
  const Case cases[] = {
      {"capitals and a start type above 4", {"-INSTALL", "9"}, {"install harnwick 4"}, 0},
      {"slash, start type and start", {"/install", "2", "start"}, {"install harnwick 2", "start harnwick"}, 0},
      {"default start type", {"-install"}, {"install harnwick 3"}, 0},
      {"stop when not running", {"-Stop"}, {"stop harnwick"}, 0},
      {"start", {"/start"}, {"start harnwick"}, 0},
  };
  for (const Case& c : cases) {
    RecordingManager manager;
    manager.configs["harnwick"] = {};
    EXPECT_EQ(Main(Program(&manager), c.args), c.exit_code) << c.name;
    EXPECT_EQ(manager.calls, c.calls) << c.name;
  }
}

TEST_F(ServiceProgramTest, RemoveStopsThenDeletes) {
  RecordingManager manager;
  manager.configs["harnwick"] = {};
  manager.states["harnwick"] = ps::ServiceState::kRunning;
  EXPECT_EQ(Main(Program(&manager), {"-remove"}), 0);
  EXPECT_EQ(manager.calls, (std::vector<std::string>{"stop harnwick", "remove harnwick"}));
  EXPECT_EQ(lines_, (std::vector<std::string>{"Stopping Drelm Disclaimer.", "Drelm Disclaimer stopped.",
                                              "Drelm Disclaimer removed."}));
}

TEST_F(ServiceProgramTest, HelpAndMissingClientCommand) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Main(Program(nullptr), {"-?"}), 0);
  std::string help = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(help.rfind("Drelm Disclaimer Service 1.0.0\n\n    <no args>            Runs the service normally\n", 0), 0u)
      << help;
  EXPECT_NE(help.find("    -h                   Display Help / Usage\n"), std::string::npos);
  EXPECT_EQ(Main(Program(nullptr), {"-client"}), 1);
  EXPECT_EQ(lines_.back(), "No client command supplied.");
}

// NotifyListener - a datagram socket standing in for systemd's notification socket.
struct NotifyListener {
  platform::pipe::UniqueFd fd;
  explicit NotifyListener(const std::string& path) {
    fd.Reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  // Next - the next notification within 5 s, empty when none.
  std::string Next() {
    pollfd p{fd.Get(), POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return {};
    char buffer[512];
    ssize_t n = recv(fd.Get(), buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
};

TEST_F(ServiceProgramTest, RunsAsServiceServesClientsAndStopsOnSigterm) {
  NotifyListener notify(root_ + "/notify");
  setenv("NOTIFY_SOCKET", (root_ + "/notify").c_str(), 1);
  pid_t service = fork();
  ASSERT_GE(service, 0);
  if (service == 0) _exit(Main(Program(nullptr), {}));
  unsetenv("NOTIFY_SOCKET");
  ASSERT_TRUE(testing::WaitForPath(platform::pipe::PipeSocketPath("harnwick"), 5000));
  std::string ready;
  for (std::string n = notify.Next(); !n.empty(); n = notify.Next()) {
    if (n.find("READY=1") != std::string::npos) {
      ready = n;
      break;
    }
  }
  EXPECT_EQ(ready, "READY=1\nSTATUS=Drelm Disclaimer\n");

  EXPECT_EQ(Main(Program(nullptr), {"-client", "hello"}), 0);
  EXPECT_EQ(lines_.back(), "Client received: 0:Received: hello");
  EXPECT_EQ(Main(Program(nullptr), {"/CLIENT", "-S.", "again"}), 0);
  EXPECT_EQ(lines_.back(), "Client received: 0:Received: again");

  kill(service, SIGTERM);
  EXPECT_EQ(testing::WaitForExit(service, 5000), 0);
  EXPECT_EQ(notify.Next().rfind("STOPPING=1\n", 0), 0u);

  // The start and the stop are in the event log, as information under the service's name.
  std::vector<platform::eventlog::EventRecord> events;
  ASSERT_EQ(platform::eventlog::ReadEvents({{"HARNWICK"}, 0}, &events), 0u);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event_id, 2u);
  EXPECT_EQ(events[0].strings, std::vector<std::string>{"Drelm Disclaimer has stopped."});
  EXPECT_EQ(events[1].event_id, 1u);
  EXPECT_EQ(events[1].strings, std::vector<std::string>{"Drelm Disclaimer has started."});
  for (const auto& e : events) EXPECT_EQ(e.type, platform::eventlog::kEventInformation);
}

TEST_F(ServiceProgramTest, ConsoleModeTakesThePipeOptionAndStopsOnCtrlC) {
  pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) _exit(Main(Program(nullptr), {"-server", "-pipe", "other"}));
  ASSERT_TRUE(testing::WaitForPath(platform::pipe::PipeSocketPath("other"), 5000));
  EXPECT_FALSE(fs::exists(platform::pipe::PipeSocketPath("harnwick")));
  kill(server, SIGINT);
  EXPECT_EQ(testing::WaitForExit(server, 5000), 0);
  EXPECT_FALSE(fs::exists(platform::pipe::PipeSocketPath("other")));
  std::vector<platform::eventlog::EventRecord> events;
  ASSERT_EQ(platform::eventlog::ReadEvents({}, &events), 0u);
  EXPECT_TRUE(events.empty()) << "console mode reports no events";
}

// A request that is still being answered (an SMTP server that never answers holds one for
// minutes) never keeps a stopped service alive: the stop signal ends the process promptly, and
// the program's finish callback still does the end of the run.
TEST_F(ServiceProgramTest, AStopSignalEndsTheProcessWhileARequestHangs) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int signal;
  } const cases[] = {{"console, SIGTERM", {"-server"}, SIGTERM},
                     {"console, SIGINT", {"-server"}, SIGINT},
                     {"service, SIGTERM", {}, SIGTERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string entered = root_ + "/entered", finished = root_ + "/finished";
    fs::remove(entered);
    fs::remove(finished);
    fs::remove(platform::pipe::PipeSocketPath("harnwick"));
    pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
      ServiceProgram program = Program(nullptr);
      program.command = [entered](PipeConnection&, PipeEvents&, const char*, char*) {
        { std::ofstream(entered) << "in"; }
        pause();  // hangs until the process ends
        return 1;
      };
      program.finish = [finished] { std::ofstream(finished) << "done"; };
      _exit(Main(program, c.args));
    }
    ASSERT_TRUE(testing::WaitForPath(platform::pipe::PipeSocketPath("harnwick"), 5000));
    pid_t client = fork();
    ASSERT_GE(client, 0);
    if (client == 0) _exit(Main(Program(nullptr), {"-client", "hang"}));
    ASSERT_TRUE(testing::WaitForPath(entered, 5000));
    const auto signalled = std::chrono::steady_clock::now();
    kill(server, c.signal);
    // Well past the deadline for a loaded machine, far short of the minutes a hang takes.
    EXPECT_EQ(testing::WaitForExit(server, 10000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(10));
    EXPECT_TRUE(fs::exists(finished)) << "the end of the run was not done";
    (void)testing::WaitForExit(client, 5000);
  }
}

}  // namespace
}  // namespace drelm::common
