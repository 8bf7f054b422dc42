// harnwick_fixture.cpp - starting and stopping the real service for the tests.
#include "harnwick_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/service/pipe_client.h"

// Gives a test program a private installation root and runs the real service in it as a child
// process. MakeHarnwickRoot must run first, because the paths and the child's environment rest on
// the DRELM_ROOT it sets. Start then spawns the program and polls with Request until it answers;
// pid_ stays positive from there until WaitExit or Stop has reaped the child. Frame and ReadFrames
// turn messages into length-prefixed bytes and back.
extern char** environ;

namespace drelm::service::testing {

std::string MakeHarnwickRoot() {
  // One root per test program: the registry keeps the store it opened first.
  static std::string made;
  if (!made.empty()) return made;
  char dir[] = "/tmp/harnwick-test-XXXXXX";
  if (mkdtemp(dir) == nullptr) return {};
  made = dir;
  // Registered after made was constructed, so it runs before made is destroyed and can still read
  // the path.
  std::atexit([] { std::error_code ignored; std::filesystem::remove_all(made, ignored); });
  chmod(dir, 0755);
  setenv("DRELM_ROOT", dir, 1);
  setenv("DRELM_SERVICE_MANAGER", "supervisor", 1);
  return dir;
}

std::string SocketPath() { return std::string(std::getenv("DRELM_ROOT")) + "/run/drelm/harnwick.sock"; }

std::string LogFolder() { return std::string(std::getenv("DRELM_ROOT")) + "/var/log/drelm"; }

HarnwickProcess::~HarnwickProcess() {
  if (pid_ > 0) Stop();
}

bool HarnwickProcess::Start(const std::vector<std::string>& options) {
  output_ = std::string(std::getenv("DRELM_ROOT")) + "/harnwick-" + std::to_string(getpid()) + ".out";
  // A socket file left by an earlier run would otherwise pass the stat check below.
  unlink(SocketPath().c_str());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> words{HARNWICK_PROGRAM};
  words.insert(words.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // The pointers refer to the strings in words, so words must not change before posix_spawn has
  // run.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, words[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // Serving once a version request is answered.
  for (int i = 0; i < 200; ++i) {
    struct stat info {};
    if (stat(SocketPath().c_str(), &info) == 0 && Request("V").status == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Reached after 200 tries with 50 ms pauses, at least 10 s. pid_ keeps the child, so the
  // destructor still stops it.
  return false;
}

// Polls every 20 ms and returns waitpid's raw status, to be read with WIFEXITED and WEXITSTATUS:
// exit code 1 comes back as 256. Without a child it returns -1 at once.
int HarnwickProcess::WaitExit(int timeout_ms) {
  for (int waited = 0; pid_ > 0 && waited < timeout_ms; waited += 20) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is reaped, so its number may be reused and must not be signalled again.
      pid_ = -1;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

int HarnwickProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = WaitExit();
  // -1 with pid_ still set means that the wait timed out; SIGKILL cannot be ignored, so a blocking
  // waitpid will do.
  if (status == -1 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  return status;
}

std::string HarnwickProcess::Output() const {
  std::ifstream in(output_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

long HarnwickProcess::ResidentKb() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

std::string RunShell(const std::string& command, int* status) {
  std::string text;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return text;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) text.append(buffer.data(), n);
  int rc = pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return text;
}

common::PipeReply Request(const std::string& request) {
  std::string command = request;
  command.push_back('\0');
  std::array<char, common::kPipeMessageSize> reply{};
  size_t length = 0;
  // A bound, not a wait: a restart runs postconf and Postfix's reload, which on a loaded machine
  // take well over ten seconds.
  uint32_t error = common::CallNamedPipe(kPipe, command.data(), command.size(), reply.data(), reply.size(), &length, 120000);
  // Keeps the pipe error in the low half: error 2 gives 0xDEAD0002, which cannot be mistaken for
  // the 0 of success.
  if (error != 0) return {static_cast<int32_t>(0xDEAD0000u | error), "pipe call failed"};
  return common::DecodePipeReply(reply.data(), length);
}

std::string Frame(const std::string& payload) {
  uint32_t n = static_cast<uint32_t>(payload.size());
  // Low byte first: 260 bytes is 0x104, so the prefix is 04 01 00 00.
  std::string frame{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 24)};
  return frame + payload;
}

std::vector<std::string> ReadFrames(const std::string& stream) {
  std::vector<std::string> frames;
  size_t at = 0;
  while (stream.size() - at >= 4) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(stream[at + i])); };
    uint32_t n = b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
    // An incomplete last frame is left out. The loop condition guarantees 4 bytes, so the
    // subtraction cannot wrap.
    if (stream.size() - at - 4 < n) break;
    frames.push_back(stream.substr(at + 4, n));
    at += 4 + n;
  }
  return frames;
}

}  // namespace drelm::service::testing
