// binding_bench - what following the event bindings costs the milter host per message: the
// bindings of the submission and the post-categorize events of one instance read from the
// machine store, as the bound sink does for every message.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/registry/registry.h"
#include "setup/binding/binding_store.h"

namespace {

namespace reg = drelm::platform::registry;
namespace binding = drelm::setup::binding;

void BM_ReadBothEventsBindings(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "bindbench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  reg::RegUseStoreFile(reg::RegStore::kMachine, std::filesystem::path(dir) / "machine.db");
  binding::WriteVirtualServer({1, "/etc/postfix", "unix:/run/drelm/milter.sock"});
  for (const char* type : {binding::kSubmissionEventType, binding::kPostCategorizeEventType}) {
    binding::BindingRecord record{binding::NewBindingId(), "DrelmDisclaimer",
                                  "DrelmDisclaimer.AddDisclaimer", true, std::nullopt, 0x4000, "1"};
    if (!binding::WriteBinding(1, type, record)) std::abort();
  }
  for (auto _ : state) {
    auto submission = binding::ReadBindings(1, binding::kSubmissionEventType);
    auto categorized = binding::ReadBindings(1, binding::kPostCategorizeEventType);
    benchmark::DoNotOptimize(submission);
    benchmark::DoNotOptimize(categorized);
  }
  reg::RegUseStoreFile(reg::RegStore::kMachine, {});
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_ReadBothEventsBindings)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
