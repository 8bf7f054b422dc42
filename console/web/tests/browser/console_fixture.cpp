// console_fixture - brenfold with the test nodes in place of two folders (test_nodes.h), for the
// browser tests: prints its address, serves until SIGTERM or SIGINT.
#include <cstdio>

#include "../test_nodes.h"
#include "console/web/console_app.h"

int main() {
  drelm::console::web::ConsoleApp::BlockStopSignals();
  drelm::console::web::ConsoleAppOptions options;
  options.children = drelm::console::testing::TestRootChildren();
  options.answer_wait = std::chrono::seconds(300);
  drelm::console::web::ConsoleApp app(options);
  std::string error;
  if (!app.Start(&error)) {
    std::fprintf(stderr, "console_fixture: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", app.Url().c_str());
  std::fflush(stdout);
  app.ServeUntilStopped();
  return 0;
}
