// console_app.h - the interactive console: the server, the console's thread, the host and the
// controller wired together.
//
// Start serves the page and prints nothing itself; the caller prints Url(). The controller is
// built on the console's thread once the server listens, so the start-up's questions (an
// unreachable service, ...) wait for the page like any other box. The console ends when the
// page closes it (its unsent changes are offered first) or when Stop is called (a signal):
// then the working copy stays as it is.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "console/core/component_data.h"
#include "console/core/console_module.h"
#include "console/core/root_children.h"

namespace drelm::console::web {

struct ConsoleAppOptions {
  std::string address = "127.0.0.1";
  int port = 0;
  std::chrono::milliseconds answer_wait{60000};
  ConsoleServerHelpers helpers = DefaultConsoleServerHelpers();
  // The root's children (the console's own by default).
  RootChildren children = DefaultRootChildren();
};

class ConsoleApp {
 public:
  explicit ConsoleApp(ConsoleAppOptions options);
  ~ConsoleApp();
  ConsoleApp(const ConsoleApp&) = delete;
  ConsoleApp& operator=(const ConsoleApp&) = delete;

  // Start - serve and start the console; false with the reason.
  [[nodiscard]] bool Start(std::string* error);
  [[nodiscard]] std::string Url() const;
  [[nodiscard]] int Port() const;
  [[nodiscard]] std::string Token() const;
  // WaitClosed - true once the page closed the console, false when wait ran out.
  bool WaitClosed(std::chrono::milliseconds wait);
  // BlockStopSignals - SIGINT, SIGTERM and SIGHUP held for ServeUntilStopped; call before Start
  // (before any thread exists).
  static void BlockStopSignals();
  // ServeUntilStopped - until the page closes the console or a stop signal comes; then Stop.
  void ServeUntilStopped();
  // Stop - the console ends without offering its changes (after the page closed it, or on a
  // signal).
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace drelm::console::web
