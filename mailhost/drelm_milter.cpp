// drelm_milter.cpp - the milter daemon: the mail host on Postfix.
//
// Usage: drelm-milter --socket SPEC [--sink pass|test] [--progress SECONDS] [--cap SECONDS]
// SPEC is libmilter's form ("unix:/run/drelm/milter.sock", "inet:10025@127.0.0.1"). The sink
// is "pass" (changes nothing) until the engine library provides it; "test" is the host's test
// stand-in. The daemon serves until SIGTERM or SIGINT.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mailhost/milter/milter_host.h"

namespace mh = drelm::mailhost;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: drelm-milter --socket SPEC [--sink pass|test] [--progress SECONDS] "
               "[--cap SECONDS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  mh::MilterHostOptions options;
  std::string sinkName = "pass";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (arg == "--socket") {
      options.socket = value;
    } else if (arg == "--sink") {
      sinkName = value;
    } else if (arg == "--progress" || arg == "--cap") {
      char* end = nullptr;
      const long seconds = std::strtol(value, &end, 10);
      if (end == value || *end != '\0' || seconds <= 0) return Usage();
      (arg == "--progress" ? options.limits.progressEvery : options.limits.cap) =
          std::chrono::seconds(seconds);
    } else {
      return Usage();
    }
  }
  auto sink = mh::MakeSink(sinkName);
  if (options.socket.empty() || sink == nullptr) return Usage();
  return mh::RunMilterHost(std::move(sink), options);
}
