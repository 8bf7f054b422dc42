// smtp_peers.h - SMTP servers on loopback for the client's tests: the aiosmtpd capture server
// (scripts/smtp-capture), Postfix's smtp-sink, and a scripted peer that answers with canned
// replies and keeps what it was sent.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace drelm::engine::smtp::testing {

// ChildProcess - a program run by argv, stopped (SIGTERM, then SIGKILL) and reaped at the end.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  [[nodiscard]] bool Running() const noexcept { return pid_ > 0; }
  // Ended - whether the program has ended (it stays to be reaped by the destructor).
  [[nodiscard]] bool Ended() const noexcept;

 private:
  pid_t pid_ = -1;
};

// WaitForPort - until something accepts on 127.0.0.1:port; false after timeout.
bool WaitForPort(int port, std::chrono::seconds timeout = std::chrono::seconds(30));

// CapturePeer - scripts/smtp-capture on a free port, keeping messages in a fresh folder. It is
// ready once the server says it listens; a port another program took in the meantime makes the
// server end, and another port is tried.
class CapturePeer {
 public:
  CapturePeer();
  ~CapturePeer();
  [[nodiscard]] bool Ok() const noexcept { return ok_; }
  [[nodiscard]] int Port() const noexcept { return port_; }
  // Message - the bytes of the n-th message (1-based) and its envelope file, waiting for it up
  // to the timeout; empty when it did not arrive.
  [[nodiscard]] std::string Message(int n, std::string* envelope = nullptr,
                                    std::chrono::seconds timeout = std::chrono::seconds(30)) const;

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
  bool ok_ = false;
};

// SinkPeer - /usr/sbin/smtp-sink on 127.0.0.1 and a free port with the given options.
class SinkPeer {
 public:
  explicit SinkPeer(const std::vector<std::string>& options);
  [[nodiscard]] bool Ok() const noexcept { return ok_; }
  [[nodiscard]] int Port() const noexcept { return port_; }

 private:
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
  bool ok_ = false;
};

// ScriptedPeer - accepts one connection, sends replies[0] at once and then the next reply
// after each line it receives, hangs up on a line once they run out, and keeps every byte it
// received.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<std::string> replies);
  ~ScriptedPeer();
  [[nodiscard]] int Port() const noexcept { return port_; }
  // Received - what the client sent, once it has closed the connection.
  [[nodiscard]] std::string Received();

 private:
  void Serve();
  std::vector<std::string> replies_;
  int listener_ = -1;
  int port_ = 0;
  std::string received_;
  std::thread thread_;
};

}  // namespace drelm::engine::smtp::testing
