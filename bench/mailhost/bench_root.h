// bench_root.h - the mail host benchmarks' engine configuration: the embedded default (the
// senders of x.test take the plain-text and HTML disclaimer) in a store under a temporary
// DRELM_ROOT, made once per program and inherited by the daemons and programs it starts.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "mailhost/agent_standin_setup.h"
#include "mailhost/engine_sink.h"
#include "mailhost/milter/milter_message.h"
#include "platform/registry/registry.h"

namespace drelm::bench {

// BenchRoot - the folder, made and configured on the first call; empty when that failed.
inline const std::filesystem::path& BenchRoot() {
  static const std::filesystem::path root = [] {
    char dir[] = "/tmp/drelm-mailhost-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return std::filesystem::path();
    ::setenv("DRELM_ROOT", dir, 1);
    namespace reg = platform::registry;
    reg::RegUseStoreFile(reg::RegStore::kMachine,
                         std::filesystem::path(dir) / "var/lib/drelm/machine.db");
    const char* domains[] = {"x.test"};
    if (AgentStandinWriteDefaultConfiguration(domains, 1) != 0) return std::filesystem::path();
    return std::filesystem::path(dir);
  }();
  return root;
}

// BenchEngine - the engine library loaded once per program over BenchRoot's configuration,
// note its start line; null when either failed.
inline mailhost::EngineSink* BenchEngine(const char* note) {
  static const std::unique_ptr<mailhost::EngineSink> sink = [note] {
    std::string error;
    if (BenchRoot().empty()) return std::unique_ptr<mailhost::EngineSink>();
    return mailhost::EngineSink::Load(CORVANE_LIBRARY, &error, note);
  }();
  return sink.get();
}

// MessagesThroughEngine - each of state's iterations hands content (a message as the milter
// puts it together) from a@x.test to b@y.test to sink; false, the benchmark skipped, as soon as
// a message did not take the disclaimer.
inline bool MessagesThroughEngine(benchmark::State& state, mailhost::EngineSink& sink,
                                  const std::string& content) {
  const std::vector<std::string> recipients{"b@y.test"};
  for (auto _ : state) {
    auto message = mailhost::MakeMessage(content, "a@x.test", recipients);
    if (mailhost::CallSink(sink, *message) != mailhost::SinkOutcome::kDeliver ||
        message->Content().size() <= content.size()) {
      state.SkipWithError("a message did not take the disclaimer");
      return false;
    }
  }
  return true;
}

}  // namespace drelm::bench
