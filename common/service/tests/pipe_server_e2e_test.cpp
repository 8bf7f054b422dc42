// The pipe server as a real process: round trips, misbehaving clients, refused peers, blocks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "common/service/pipe_block.h"
#include "common/service/pipe_client.h"
#include "common/service/pipe_server.h"
#include "common/service/service_messages.h"
#include "common/testing/scoped_env.h"
#include "common/testing/test_process.h"
#include "platform/pipe/pipe_name.h"
#include "platform/pipe/pipe_peer.h"
#include "platform/pipe/pipe_remote.h"

namespace drelm::common {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::RunProgram;
using testing::WriteFileBytes;

constexpr const char* kPipe = "\\\\.\\pipe\\harnwick";

PipeEvents* g_events = nullptr;

// Fnv - FNV-1a of a block, in hex.
std::string Fnv(const unsigned char* data, size_t size) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  char text[32];
  std::snprintf(text, sizeof text, "%016" PRIx64, h);
  return text;
}

// TestCommand - "Q" stops, "W" receives a block, "L" streams three replies, "S" takes 200 ms
// and tells whether another request ran meanwhile, anything else is counted and echoed, so a
// test can tell whether a request ran.
int TestCommand(PipeConnection& pipe, PipeEvents& events, const char* request, char* reply) {
  static int served = 0;
  static std::atomic<int> inside{0};
  switch (request[0]) {
    case 'S': {
      const bool alone = ++inside == 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      --inside;
      SetPipeReply(reply, 0, alone ? "alone" : "overlapped");
      return 1;
    }
    case 'Q':
      SetPipeReply(reply, 0, "Stopping service");
      return 0;
    case 'W': {
      std::vector<unsigned char> block;
      if (!PipeReadAll(pipe, events, &block)) {
        SetPipeReply(reply, static_cast<int32_t>(0x80004004), "Failed to read the data from the pipe");
        return 1;
      }
      SetPipeReply(reply, static_cast<int32_t>(block.size()), Fnv(block.data(), block.size()));
      return 1;
    }
    case 'L':
      for (int i = 1; i <= 3; ++i) {
        char line[kPipeMessageSize] = {};
        SetPipeReply(line, i * 100, "file" + std::to_string(i));
        if (!WritePipeOverlapped(pipe, events, line, sizeof line)) return 1;
      }
      SetPipeReply(reply, -1, "No more log files");
      return 1;
    default:
      SetPipeReply(reply, 0, "Received #" + std::to_string(++served) + ": " + request);
      return 1;
  }
}

class PipeServerTest : public ::testing::Test {
 protected:
  std::optional<drelm::common::testing::ScopedEnv> root_env_;  // DRELM_ROOT, put back after
  void SetUp() override {
    SetServiceMessagesQuiet(true);
    root_ = testing::MakeTempDir();
    ASSERT_FALSE(root_.empty());
    chmod(root_.c_str(), 0755);
    root_env_.emplace("DRELM_ROOT", std::string(root_.c_str()));
    socket_ = platform::pipe::PipeSocketPath("harnwick");
    server_ = fork();
    ASSERT_GE(server_, 0);
    if (server_ == 0) {
      PipeEvents events;
      events.io_timeout_ms = io_timeout_ms_;
      g_events = &events;
      signal(SIGTERM, [](int) { g_events->stop.Set(); });
      PipeServerOptions options{kPipe, TestCommand, {}, {}, 0660};
      _exit(RunPipeServerLoop(options, events) == 0 ? 0 : 3);
    }
    ASSERT_TRUE(testing::WaitForPath(socket_, 5000));
  }

  void TearDown() override {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      testing::WaitForExit(server_, 5000);
    }
    root_env_.reset();
    fs::remove_all(root_);
  }

  // Call - one request, its decoded reply.
  PipeReply Call(const std::string& request) {
    char reply[kPipeMessageSize] = {};
    size_t length = 0;
    EXPECT_EQ(CallNamedPipe(kPipe, request.data(), request.size(), reply, sizeof reply, &length, 5000), 0u)
        << request;
    return DecodePipeReply(reply, length);
  }

  // Socat - raw bytes to the socket through socat (optionally under setpriv as nobody); the
  // bytes that came back and socat's exit status.
  // as_group: run as user nobody with that primary group ("" = as ourselves).
  std::pair<std::string, int> Socat(const std::string& bytes, const std::string& as_group = "") {
    std::string in = root_ + "/socat.in", out = root_ + "/socat.out";
    WriteFileBytes(in, bytes);
    chmod(in.c_str(), 0644);
    std::vector<std::string> argv;
    if (!as_group.empty()) argv = {"setpriv", "--reuid=65534", "--regid=" + as_group, "--clear-groups"};
    for (const char* a : {"socat", "-t", "5", "-"}) argv.push_back(a);
    argv.push_back("UNIX-CONNECT:" + socket_);
    int status = RunProgram(argv, in, out);
    return {ReadFileBytes(out), status};
  }

  std::string root_;
  std::string socket_;
  pid_t server_ = -1;
  int io_timeout_ms_ = 500;
};

// The server with the service's own I/O time-out of a minute: a client that held up the
// others would hold them up that long.
class PipeServerConcurrencyTest : public PipeServerTest {
 protected:
  void SetUp() override {
    io_timeout_ms_ = 60000;
    PipeServerTest::SetUp();
  }

  // Stalled - a connection that sent bytes (maybe none) and then nothing more.
  PipeConnection Stalled(const std::string& bytes) {
    PipeConnection client;
    EXPECT_EQ(platform::pipe::ConnectLocalPipe(socket_, &client), 0u);
    if (!bytes.empty()) {
      EXPECT_EQ(send(client.Fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    return client;
  }

  // A client held up by a stalled one would wait out its 60 s deadline; an answer within a few
  // seconds shows it was not, without tying the test to how busy the machine is.
  static constexpr int kAnswerBoundMs = 5000;

  // TimedCall - Call, and how long it took.
  std::pair<PipeReply, std::chrono::milliseconds> TimedCall(const std::string& request) {
    const auto begin = std::chrono::steady_clock::now();
    PipeReply reply = Call(request);
    return {reply, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin)};
  }
};

// Frame - a length-prefixed message as it travels.
std::string Frame(const std::string& payload) {
  uint32_t n = static_cast<uint32_t>(payload.size());
  std::string header{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 24)};
  return header + payload;
}

// ReplyOf - the first reply in bytes read from the socket.
PipeReply ReplyOf(const std::string& raw) {
  if (raw.size() < 4 + kPipeMessageSize) return {0, "<no reply: " + std::to_string(raw.size()) + " bytes>"};
  return DecodePipeReply(raw.data() + 4, kPipeMessageSize);
}

TEST_F(PipeServerTest, RoundTripThenStopEventEndsTheServer) {
  EXPECT_EQ(Call("hello").text, "Received #1: hello");
  EXPECT_EQ(Call("again").text, "Received #2: again");
  struct stat st{};
  ASSERT_EQ(stat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  kill(server_, SIGTERM);
  EXPECT_EQ(testing::WaitForExit(server_, 5000), 0);
  server_ = -1;
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(PipeServerTest, QuitRequestEndsTheLoopAfterItsReply) {
  EXPECT_EQ(Call("Q").text, "Stopping service");
  EXPECT_EQ(testing::WaitForExit(server_, 5000), 0);
  server_ = -1;
}

TEST_F(PipeServerTest, SecondServerOnTheSameNameIsRefused) {
  PipeEvents events;
  PipeServerOptions options{kPipe, TestCommand, {}, {}, 0660};
  EXPECT_EQ(RunPipeServerLoop(options, events), 231u);
  EXPECT_EQ(Call("still").text, "Received #1: still");
}

TEST_F(PipeServerTest, SilentClientIsDroppedAndTheNextIsServed) {
  std::optional<PipeConnection> silent = OpenPipeClient(kPipe);
  ASSERT_TRUE(silent);
  char buffer[16];
  // The server gives up on it after its I/O time-out and hangs up.
  EXPECT_EQ(silent->ReadMessage(buffer, sizeof buffer, 5000).error, 109u);
  EXPECT_EQ(Call("next").text, "Received #1: next");
}

TEST_F(PipeServerTest, RawFramesThatCannotBeServedRunNothing) {
  struct Case {
    const char* name;
    std::string bytes;
    bool error_reply;
  };
  const Case cases[] = {
      {"request of 1,500 bytes", Frame(std::string(1500, 'A')), true},
      {"request of 1,025 bytes", Frame(std::string(1025, 'A')), true},
      {"frame cut short", Frame(std::string(100, 'A')).substr(0, 50), false},
      {"huge declared length", std::string("\xff\xff\xff\x7f" "AAAA", 8), false},
      {"half a header", std::string("\x05\x00", 2), false},
  };
  for (const Case& c : cases) {
    auto [raw, status] = Socat(c.bytes);
    EXPECT_EQ(status, 0) << c.name;
    PipeReply reply = ReplyOf(raw);
    if (c.error_reply) {
      EXPECT_EQ(reply.status, kReplyInvalidArg) << c.name;
    } else {
      EXPECT_EQ(raw.size(), 0u) << c.name;
    }
  }
  // Nothing above reached the command handler, and the server still serves.
  std::string full_size("next");
  full_size.resize(kPipeMessageSize, '\0');  // exactly 1,024 bytes is still a request
  EXPECT_EQ(Call(full_size).text, "Received #1: next");
}

TEST_F(PipeServerTest, PipeGroupDecidesWhoIsServed) {
  // A member of the pipe group (here by its primary group) reaches the socket and is served.
  auto drelm = platform::pipe::LookupGroupId("drelm");
  ASSERT_TRUE(drelm) << "group drelm is created by scripts/install-deps";
  auto [served, ok] = Socat(Frame("member"), std::to_string(*drelm));
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(ReplyOf(served).text, "Received #1: member");
  // Anyone else cannot even reach the socket with the folder's own modes.
  auto [none, failed] = Socat(Frame("hello"), "65534");
  EXPECT_NE(failed, 0);
  EXPECT_TRUE(none.empty());
  // Opened up, the peer check still refuses the process before it reads the request.
  chmod(platform::pipe::PipeSocketDirectory().c_str(), 0755);
  chmod(socket_.c_str(), 0666);
  auto [raw, status] = Socat(Frame("hello"), "65534");
  EXPECT_EQ(status, 0);
  PipeReply reply = ReplyOf(raw);
  EXPECT_EQ(reply.status, kReplyAccessDenied);
  EXPECT_EQ(reply.text, "Access is denied.");
  EXPECT_EQ(Call("after").text, "Received #2: after");
}

TEST_F(PipeServerTest, BlocksArriveIntact) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{65534}, size_t{65535}, size_t{65536}, size_t{5} << 20}) {
    std::vector<unsigned char> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i * 31 + (i >> 9));
    PipeReply reply;
    EXPECT_EQ(PipeSendDataDefault(kPipe, "W", 1, data.data(), data.size(), &reply), size == 0 ? 1 : 0) << size;
    EXPECT_EQ(reply.status, static_cast<int32_t>(size));
    EXPECT_EQ(reply.text, Fnv(data.data(), data.size())) << size;
  }
}

TEST_F(PipeServerTest, TransactGathersStreamedRepliesUntilMinusOne) {
  std::vector<PipeReply> replies;
  EXPECT_EQ(PipeTransact(kPipe, "L", 2, &replies), 1);
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0].status, 100);
  EXPECT_EQ(replies[2].text, "file3");
  EXPECT_EQ(replies[3].status, -1);
  EXPECT_EQ(replies[3].text, "No more log files");
}

TEST_F(PipeServerTest, CommandWithDataReadsOneLongMessage) {
  std::vector<unsigned char> data;
  EXPECT_EQ(PipeCommandWithData(kPipe, "hi", 2, &data), 1);
  ASSERT_EQ(data.size(), kPipeMessageSize);
  EXPECT_EQ(DecodePipeReply(reinterpret_cast<char*>(data.data()), data.size()).text, "Received #1: hi");
}

TEST_F(PipeServerTest, MissingPipeFailsAtOnceWithItsText) {
  std::vector<std::string> lines;
  SetServiceMessageCallback([&](int, const std::string& text) { lines.push_back(text); });
  EXPECT_FALSE(OpenPipeClient("\\\\.\\pipe\\nobody-serves-this"));
  SetServiceMessageCallback(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Failed to create a handle to the pipe. ", 0), 0u) << lines[0];
}

TEST_F(PipeServerTest, RemoteNameTravelsThroughTheSshHelper) {
  // A stand-in for ssh on PATH: records its argv and connects to the socket the far end would
  // (the pipe's name is the last argument).
  std::string bin = root_ + "/bin";
  fs::create_directories(bin);
  WriteFileBytes(bin + "/ssh", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$DRELM_ROOT/ssh.argv\"\n"
                               "for name; do :; done\n"
                               "exec socat - UNIX-CONNECT:\"$DRELM_ROOT/run/drelm/$name.sock\"\n");
  fs::permissions(bin + "/ssh", fs::perms::owner_all);
  std::string old_path = getenv("PATH");
  setenv("PATH", (bin + ":" + old_path).c_str(), 1);
  std::vector<PipeReply> replies;
  EXPECT_EQ(PipeTransact("\\\\mailhost2\\pipe\\harnwick", "L", 2, &replies), 1) << LastServiceMessage();
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(ReadFileBytes(root_ + "/ssh.argv"), "-o|BatchMode=yes|-o|ConnectTimeout=5|mailhost2|harnwick|-proxy|harnwick|");
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[1].text, "file2");
}

TEST_F(PipeServerTest, ProxyRelaysFramesToTheLocalPipe) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  platform::pipe::UniqueFd far(fds[1]);
  PipeConnection near{platform::pipe::UniqueFd(fds[0])};
  uint32_t proxy_result = 1;
  std::thread proxy([&] { proxy_result = platform::pipe::RunPipeProxy("harnwick", far.Get(), far.Get()); });
  ASSERT_EQ(near.WriteMessage("relayed", 8, 5000).error, 0u);
  char reply[kPipeMessageSize];
  auto io = near.ReadMessage(reply, sizeof reply, 5000);
  EXPECT_EQ(DecodePipeReply(reply, io.bytes).text, "Received #1: relayed");
  shutdown(near.Fd(), SHUT_WR);
  proxy.join();
  EXPECT_EQ(proxy_result, 0u);
}

TEST_F(PipeServerConcurrencyTest, AStalledClientCostsTheOthersNothing) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"connected and silent", ""},
      {"half a header", std::string("\x05\x00", 2)},
      {"half a request", Frame(std::string(100, 'A')).substr(0, 50)},
      {"a block request whose block never comes", Frame("W")},
  };
  for (const Case& c : cases) {
    PipeConnection stalled = Stalled(c.bytes);
    const auto [reply, took] = TimedCall("next " + std::string(c.name));
    EXPECT_EQ(reply.text.rfind("Received #", 0), 0u) << c.name << ": " << reply.text;
    EXPECT_LT(took.count(), kAnswerBoundMs) << c.name;
  }
}

TEST_F(PipeServerConcurrencyTest, FiftyIdleConnectionsAndANewClientIsServed) {
  std::vector<PipeConnection> idle;
  for (int i = 0; i < 50; ++i) idle.push_back(Stalled(""));
  const auto [reply, took] = TimedCall("new");
  EXPECT_EQ(reply.text, "Received #1: new");
  EXPECT_LT(took.count(), kAnswerBoundMs);
}

TEST_F(PipeServerConcurrencyTest, RequestsStillRunOneAtATime) {
  PipeReply first, second;
  std::thread other([&] { first = Call("S"); });
  second = Call("S");
  other.join();
  EXPECT_EQ(first.text, "alone");
  EXPECT_EQ(second.text, "alone");
}

}  // namespace
}  // namespace drelm::common
