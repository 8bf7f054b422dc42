// Eight calling threads at once through the monitored message export, 200 messages each from
// Python's email corpus, in one process: every result, index and body must be what the same
// message gives when it goes through alone. Also run under ThreadSanitizer (see
// agent_threads.tsan.supp beside this file).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/agent/message_export.h"
#include "engine/config/settings_state.h"
#include "engine/report/engine_sink.h"
#include "mailhost/agent_corpus.h"
#include "mailhost/agent_standin_setup.h"
#include "standin_fixture.h"

#if defined(__SANITIZE_THREAD__)
// Under ThreadSanitizer: the tools' known false alarms are suppressed by the file beside this
// test, and any other report fails the run (exit code 66).
extern "C" const char* __tsan_default_options() {
  return "suppressions=" AGENT_THREADS_TSAN_SUPPRESSIONS ":exitcode=66";
}
// GLib's slice allocator uses locks TSan cannot see; plain malloc it can (see the file). GLib
// reads G_SLICE when it is loaded, before any code of this program runs: the program starts
// itself again with it set.
__attribute__((constructor)) static void SliceByMalloc(int, char** argv) {
  if (::getenv("G_SLICE") != nullptr) return;
  ::setenv("G_SLICE", "always-malloc", 1);
  ::execv("/proc/self/exe", argv);
}
#endif

namespace drelm::mailhost::testing {
namespace {

namespace agent = engine::agent;

constexpr int kThreads = 8;
constexpr int kMessagesEach = 200;

using CorpusMessage = AgentCorpusMessage;

// Outcome - what one call left: result, indexes and the bodies as they came back.
struct Outcome {
  int32_t result = -1, domain = -2, disclaimer = -2;
  std::u16string html, plain;
  bool operator==(const Outcome&) const = default;
};

// Send - one message through the monitored export in fresh buffers with room to spare.
Outcome Send(const CorpusMessage& message) {
  auto buffer = [](const std::u16string& body) {
    return body.empty() ? std::u16string() : body + std::u16string(4096, u'\0');
  };
  std::u16string html = buffer(message.html), plain = buffer(message.plain);
  Outcome outcome;
  std::unique_ptr<agent::MailDetails> details;
  outcome.result = agent::MonitoredAddDisclaimerToMessage(
      {message.raw.data(), static_cast<uint32_t>(message.raw.size()),
       html.empty() ? nullptr : html.data(), static_cast<uint32_t>(html.size()),
       plain.empty() ? nullptr : plain.data(), static_cast<uint32_t>(plain.size())},
      {&outcome.domain, &outcome.disclaimer, &details});
  outcome.html = html.c_str();
  outcome.plain = plain.c_str();
  return outcome;
}

// The load without and with the mail lock ("Allow mutex" 2: every message takes the named
// mutex "MutexToProtectMail").
class AgentThreads : public StandinTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(AgentThreads, EightThreadsGiveWhatEachMessageGivesAlone) {
  ASSERT_EQ(AgentStandinWriteDefaultConfiguration(kAgentCorpusDomains,
                                                  std::size(kAgentCorpusDomains)),
            0);
  SetNumber(u"Software\\Hollinar\\Drelm Disclaimer", u"Allow mutex", GetParam());
  ASSERT_TRUE(engine::config::LoadSettings(false, engine::report::TheEngineSink()));
  const std::vector<CorpusMessage> corpus = LoadAgentCorpus();
  ASSERT_GT(corpus.size(), 40u);

  std::vector<Outcome> alone;
  size_t rewritten = 0;
  for (const CorpusMessage& message : corpus) {
    alone.push_back(Send(message));
    rewritten += alone.back().result == agent::kBodyRewritten ? 1 : 0;
  }
  ASSERT_GT(rewritten, corpus.size() / 4) << "the configuration adds too few disclaimers";

  // Each thread starts at its own place in the corpus, so different messages meet.
  std::vector<std::vector<Outcome>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kMessagesEach; ++n) {
        seen[t].push_back(Send(corpus[(t * 37 + n) % corpus.size()]));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kMessagesEach));
    for (int n = 0; n < kMessagesEach; ++n) {
      const size_t index = (t * 37 + n) % corpus.size();
      const Outcome& got = seen[t][n];
      const Outcome& want = alone[index];
      EXPECT_EQ(got.result, want.result) << corpus[index].name << " thread " << t;
      EXPECT_EQ(got.domain, want.domain) << corpus[index].name;
      EXPECT_EQ(got.disclaimer, want.disclaimer) << corpus[index].name;
      EXPECT_TRUE(got.html == want.html && got.plain == want.plain)
          << corpus[index].name << ": the bodies differ from the message's own run";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(MailLock, AgentThreads, ::testing::Values(1u, 2u),
                         [](const auto& info) { return info.param == 2 ? "Held" : "Free"; });

}  // namespace
}  // namespace drelm::mailhost::testing
