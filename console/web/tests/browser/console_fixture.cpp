// console_fixture - brenfold with the test nodes in place of two folders (test_nodes.h), for the
// browser tests: prints its address, serves until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>

#include "../test_nodes.h"
#include "console/web/console_app.h"

int main() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  drelm::console::web::ConsoleAppOptions options;
  options.children = drelm::console::testing::TestRootChildren();
  options.answer_wait = std::chrono::seconds(20);
  drelm::console::web::ConsoleApp app(options);
  std::string error;
  if (!app.Start(&error)) {
    std::fprintf(stderr, "console_fixture: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", app.Url().c_str());
  std::fflush(stdout);
  for (;;) {
    if (app.WaitClosed(std::chrono::milliseconds(0))) break;
    timespec wait{0, 200 * 1000 * 1000};
    if (sigtimedwait(&signals, nullptr, &wait) > 0) break;
  }
  app.Stop();
  return 0;
}
