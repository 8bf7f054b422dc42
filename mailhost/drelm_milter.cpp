// drelm_milter.cpp - the milter daemon: the mail host on Postfix.
//
// Usage: drelm-milter --socket SPEC [--sink pass|test|engine|bindings] [--engine PATH]
//                     [--instance N] [--progress SECONDS] [--cap SECONDS]
// SPEC is libmilter's form ("unix:/run/drelm/milter.sock", "inet:10025@127.0.0.1"). The sink
// is "pass" (changes nothing), "engine" (the disclaimer engine, libcorvane.so at PATH, by
// default the one built alongside), "bindings" (whatever the enabled event bindings of mail-host
// instance N, default 1, name: bound_sink.h) or "test" (the host's test stand-in). The daemon
// serves until SIGTERM or SIGINT.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "mailhost/bound_sink.h"
#include "mailhost/engine_sink.h"
#include "mailhost/milter/milter_host.h"

namespace mh = drelm::mailhost;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: drelm-milter --socket SPEC [--sink pass|test|engine|bindings] [--engine PATH] "
               "[--instance N] [--progress SECONDS] [--cap SECONDS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  mh::MilterHostOptions options;
  std::string sinkName = "pass";
  std::string enginePath = CORVANE_LIBRARY;
  long instance = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (arg == "--socket") {
      options.socket = value;
    } else if (arg == "--sink") {
      sinkName = value;
    } else if (arg == "--engine") {
      enginePath = value;
    } else if (arg == "--instance") {
      char* end = nullptr;
      instance = std::strtol(value, &end, 10);
      if (end == value || *end != '\0' || instance <= 0 || instance > 0xFFFF) return Usage();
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
  if (options.socket.empty()) return Usage();
  std::shared_ptr<mh::MailHostSink> sink;
  if (sinkName == "engine") {
    std::string error;
    sink = mh::EngineSink::Load(enginePath, &error);
    if (sink == nullptr) {
      std::fprintf(stderr, "drelm-milter: the engine did not load: %s\n", error.c_str());
      return 1;
    }
  } else if (sinkName == "bindings") {
    sink = std::make_shared<mh::BoundSink>(static_cast<int>(instance));
  } else {
    sink = mh::MakeSink(sinkName);
  }
  if (sink == nullptr) return Usage();
  return mh::RunMilterHost(std::move(sink), options);
}
