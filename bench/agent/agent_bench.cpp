// agent_bench - messages per second through MonitoredAddDisclaimerToMessage: every msg_*.txt of
// Debian's Python email test data with its first inline HTML and plain-text bodies, on the
// stand-in's embedded default configuration (a store in a temporary DRELM_ROOT), each message's
// buffers fresh copies, from 1 and 8 calling threads. The bodies are taken out once, before
// the timing.
//
// Where the time of one message goes: the same from 1 and 8 threads for the store writes each
// message makes besides its disclaimer - the crash guard's begin and end (each stores the whole
// "RCH" ring) and one statistics count - on the same store. The export's time less these is
// the part that could run in parallel.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/agent/message_export.h"
#include "engine/config/crash_guard.h"
#include "engine/config/settings_state.h"
#include "engine/report/engine_sink.h"
#include "engine/report/statistics.h"
#include "mailhost/agent_corpus.h"
#include "mailhost/agent_standin_setup.h"
#include "platform/registry/registry.h"

namespace {

namespace agent = drelm::engine::agent;
namespace fs = std::filesystem;

using CorpusMessage = drelm::mailhost::AgentCorpusMessage;

const std::vector<CorpusMessage>& Corpus() {
  static const std::vector<CorpusMessage> corpus = [] {
    static std::string root = fs::temp_directory_path() / "drelm-agent-bench-XXXXXX";
    ::setenv("DRELM_ROOT", ::mkdtemp(root.data()), 1);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(root, ignored);
    });
    const auto& domains = drelm::mailhost::kAgentCorpusDomains;
    AgentStandinWriteDefaultConfiguration(domains, std::size(domains));
    (void)drelm::engine::config::LoadSettings(false, drelm::engine::report::TheEngineSink());
    return drelm::mailhost::LoadAgentCorpus();
  }();
  return corpus;
}

// Buffer - a fresh caller buffer for body with room for the disclaimer.
std::u16string Buffer(const std::u16string& body) {
  return body.empty() ? std::u16string() : body + std::u16string(4096, u'\0');
}

using Export = int32_t (*)(const agent::MessageBuffers&, const agent::MessageOutputs&);

template <Export run>
void ExportOnCorpus(benchmark::State& state) {
  const auto& corpus = Corpus();
  size_t next = static_cast<size_t>(state.thread_index());
  int64_t added = 0;
  for (auto _ : state) {
    const CorpusMessage& message = corpus[next++ % corpus.size()];
    std::u16string html = Buffer(message.html);
    std::u16string plain = Buffer(message.plain);
    int32_t domain = -1, disclaimer = -1;
    std::unique_ptr<agent::MailDetails> details;
    const int32_t result = run(
        {message.raw.data(), static_cast<uint32_t>(message.raw.size()),
         html.empty() ? nullptr : html.data(), static_cast<uint32_t>(html.size()),
         plain.empty() ? nullptr : plain.data(), static_cast<uint32_t>(plain.size())},
        {&domain, &disclaimer, &details});
    added += result == agent::kBodyRewritten ? 1 : 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["added"] = benchmark::Counter(static_cast<double>(added));
}

void BM_MonitoredExportOnCorpus(benchmark::State& state) {
  ExportOnCorpus<agent::MonitoredAddDisclaimerToMessage>(state);
}
BENCHMARK(BM_MonitoredExportOnCorpus)->Threads(1)->Threads(8)->UseRealTime();

// The same on the calling thread (no worker, no monitor): the monitor's share.
void BM_DirectExportOnCorpus(benchmark::State& state) {
  ExportOnCorpus<agent::AddDisclaimerToMessage>(state);
}
BENCHMARK(BM_DirectExportOnCorpus)->Threads(1)->Threads(8)->UseRealTime();

// One message's crash guard: begin and end, each a store write of the ring under the guard's
// lock.
void BM_CrashGuardBeginEnd(benchmark::State& state) {
  const auto& corpus = Corpus();
  static drelm::engine::config::CrashGuard guard(drelm::engine::report::TheEngineSink(), {});
  size_t next = static_cast<size_t>(state.thread_index());
  for (auto _ : state) {
    uint32_t hash = 0;
    (void)guard.BeginMessageCrashGuard(corpus[next++ % corpus.size()].raw, hash);
    guard.EndMessageCrashGuard(hash);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CrashGuardBeginEnd)->Threads(1)->Threads(8)->UseRealTime();

// One message's statistics count: an atomic increment in the store.
void BM_StatisticsCount(benchmark::State& state) {
  (void)Corpus();
  for (auto _ : state) {
    drelm::engine::report::BumpStatistic(drelm::engine::report::StatCounter::kExternalMailProcessed);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_StatisticsCount)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
