// pipeline_bench - the email test corpus through ProcessMessage, one in-memory message object a
// message: the checks, parse, body pass and save. items/s is messages per second; bytes/s
// counts the original messages.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/config/settings_state.h"
#include "engine/pipeline/message_pipeline.h"
#include "platform/mailmsg/memory_mail_msg.h"
#include "platform/registry/registry.h"

namespace {

using namespace drelm::engine;
namespace fs = std::filesystem;

std::vector<std::string> Corpus() {
  std::vector<std::string> messages;
  for (const auto& entry : fs::directory_iterator("/usr/lib/python3.11/test/test_email/data")) {
    if (entry.path().filename().string().rfind("msg_", 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    messages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return messages;
}

// Install - one domain with a plain-text and an HTML disclaimer; the statistics go to a store
// in a temporary folder.
void Install() {
  static bool done = false;
  if (done) return;
  done = true;
  char dir[] = "/tmp/drelm-pipeline-bench-XXXXXX";
  if (::mkdtemp(dir)) {
    ::setenv("DRELM_ROOT", dir, 1);
    drelm::platform::registry::RegUseStoreFile(drelm::platform::registry::RegStore::kMachine,
                                               fs::path(dir) / "machine.db");
  }
  auto settings = std::make_shared<config::EngineSettings>();
  settings->enabled = true;
  insert::DisclaimerRecord record;
  record.bottom = u"\r\nPlease consider the environment before printing this e-mail.";
  settings->disclaimers.plainText.push_back(record);
  record.bottom = u"<p>Please consider the environment before printing this e-mail.</p>";
  settings->disclaimers.html.push_back(record);
  settings->htmlImages.resize(1);
  settings->preparedPlainText.resize(1);
  settings->preparedHtml.resize(1);
  domains::DomainEntry domain;
  domain.name = u"@drelm.test";
  for (auto* side : {&domain.external, &domain.internal}) (*side)[0].choice = {0, 0, -1, -1};
  settings->domains.push_back(domain);
  config::InstallSettings(settings);
}

void ProcessCorpus(benchmark::State& state) {
  Install();
  const std::vector<std::string> corpus = Corpus();
  pipeline::PipelineHooks hooks;
  hooks.sink = &insert::NoOpSink();
  hooks.reload = [](insert::InsertSink&) {};
  int64_t messages = 0, bytes = 0, changed = 0;
  for (auto _ : state) {
    for (const std::string& content : corpus) {
      drelm::platform::mailmsg::MemoryMailMsg message(content);
      message.PutStringA(drelm::platform::mailmsg::kPropSenderAddressSmtp, "sender@drelm.test");
      message.RecipientList().AddSmtp("reader@example.org");
      benchmark::DoNotOptimize(pipeline::ProcessMessage(&message, 2, hooks));
      bytes += static_cast<int64_t>(content.size());
      if (message.Content() != content) ++changed;
    }
    messages += static_cast<int64_t>(corpus.size());
  }
  state.SetItemsProcessed(messages);
  state.SetBytesProcessed(bytes);
  // The share of messages that took a disclaimer.
  state.counters["changed"] = messages ? static_cast<double>(changed) / static_cast<double>(messages) : 0;
}
BENCHMARK(ProcessCorpus)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
