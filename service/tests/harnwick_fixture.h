// harnwick_fixture.h - the real harnwick program in a temporary installation root.
//
// HarnwickRoot makes a temporary DRELM_ROOT and points this test process at it (so the
// registry calls here and in the service use one machine store). HarnwickProcess starts
// "harnwick -server" there, waits for its socket and stops it again.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/service/pipe_reply.h"

namespace drelm::service::testing {

// The service's pipe as clients name it.
inline constexpr char kPipe[] = "\\\\.\\pipe\\harnwick";

// MakeHarnwickRoot - the program's temporary root (mode 0755, made at the first call and
// removed at exit), set as DRELM_ROOT; its path.
std::string MakeHarnwickRoot();

// SocketPath - the service's socket in the current root.
std::string SocketPath();

// LogFolder - the service's log folder in the current root.
std::string LogFolder();

class HarnwickProcess {
 public:
  HarnwickProcess() = default;
  ~HarnwickProcess();
  HarnwickProcess(const HarnwickProcess&) = delete;
  HarnwickProcess& operator=(const HarnwickProcess&) = delete;

  // Start - run "harnwick -server" (or with the options given: none runs it as the service)
  // and wait until it serves; false on failure.
  bool Start(const std::vector<std::string>& options = {"-server"});
  // Stop - SIGTERM and wait; the exit status.
  int Stop();
  // WaitExit - wait for an exit that is on its way (after Q); the exit status, -1 on time-out.
  int WaitExit(int timeout_ms = 20000);
  [[nodiscard]] pid_t Pid() const { return pid_; }
  // Output - what the program printed so far.
  [[nodiscard]] std::string Output() const;
  // ResidentKb - VmRSS of the process.
  [[nodiscard]] long ResidentKb() const;

 private:
  pid_t pid_ = -1;
  std::string output_;
};

// RunShell - sh -c command; standard output and error together; *status the exit status.
std::string RunShell(const std::string& command, int* status = nullptr);

// Request - one request and its single reply on a fresh connection.
common::PipeReply Request(const std::string& request);

// Frame - the length-prefixed frame of one message.
std::string Frame(const std::string& payload);

// ReadFrames - split a stream of frames into messages.
std::vector<std::string> ReadFrames(const std::string& stream);

}  // namespace drelm::service::testing
