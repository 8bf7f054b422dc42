// resend_bench.cpp - what sending a message again costs, through a private Postfix with
// drelm-milter running the engine. Baseline: a 4 KiB message to three recipients submitted on
// Postfix's public port. Resend: the same message resent by the post-categorize step (type 1
// with TR lines, type 3 with tracked entries) to the reinjection listener, where the milter's
// engine checks the tag and rebuilds the envelope before Postfix answers. Each iteration ends
// with Postfix's reply to the end of data. Needs root and Postfix, like the end-to-end tests.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/config/config_values.h"
#include "engine/config/settings_state.h"
#include "engine/resend/recipient_lists.h"
#include "engine/resend/resend_send.h"
#include "engine/smtp/smtp_mail_transport.h"
#include "mailhost/agent_standin_setup.h"
#include "mailhost/testing/mail_host_fixture.h"
#include "platform/mailmsg/memory_mail_msg.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;
namespace reg = drelm::platform::registry;
namespace mm = drelm::platform::mailmsg;
namespace config = drelm::engine::config;
namespace resend = drelm::engine::resend;

const std::vector<std::string> kRecipients = {"ann@example.org", "bo@example.org",
                                              "cy@example.org"};

std::string SampleMessage() {
  std::string m =
      "From: a@x.test\r\nTo: ann@example.org\r\nCc: bo@example.org\r\nSubject: figures for May\r\n"
      "Date: Sat, 12 Dec 2026 10:00:00 +0000\r\nMessage-ID: <bench@x.test>\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  while (m.size() < 4096) m += "The figures for May are attached; please check the totals.\r\n";
  return m;
}

bool WriteSetting(const char16_t* name, const std::u16string* text, uint32_t number) {
  reg::UniqueHKey key;
  if (reg::RegCreateKeyEx(reg::HKEY_LOCAL_MACHINE,
                          config::LiveKeyPath(config::ConfigKey::kSettings).c_str(), 0, nullptr, 0,
                          reg::KEY_ALL_ACCESS, nullptr, key.put(), nullptr) != 0)
    return false;
  if (text)
    return reg::RegSetValueEx(key.get(), name, 0, reg::REG_SZ,
                              reinterpret_cast<const uint8_t*>(text->c_str()),
                              static_cast<uint32_t>((text->size() + 1) * 2)) == 0;
  return reg::RegSetValueEx(key.get(), name, 0, reg::REG_DWORD,
                            reinterpret_cast<const uint8_t*>(&number), sizeof number) == 0;
}

// Host - the store, Postfix and the milter with the engine, made once for all benchmarks.
struct Host {
  Host() {
    char dir[] = "/tmp/drelm-resend-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return;
    root = dir;
    ::setenv("DRELM_ROOT", root.c_str(), 1);
    reg::RegUseStoreFile(reg::RegStore::kMachine, root / "var/lib/drelm/machine.db");
    const char* const domains[] = {"drelm.test"};
    if (AgentStandinWriteDefaultConfiguration(domains, 1) != 0) return;
    fixture = std::make_unique<drelm::mailhost::testing::MailHostFixture>("engine");
    if (!fixture->Ok()) return;
    const std::u16string listener =
        drelm::platform::text::W("127.0.0.1:" + std::to_string(fixture->ReinjectPort()));
    ok = WriteSetting(resend::kReinjectionListenerValue, &listener, 0);
  }
  ~Host() {
    fixture.reset();
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
  bool Use(int type) {
    return WriteSetting(u"Track IM recipients", nullptr, type == 3 ? 3u : 4u) &&
           WriteSetting(u"Use SMTP service", nullptr, type == 1 ? 3u : 4u) &&
           config::LoadSettings(false, drelm::engine::insert::NoOpSink());
  }
  fs::path root;
  std::unique_ptr<drelm::mailhost::testing::MailHostFixture> fixture;
  bool ok = false;
};

Host& TheHost() {
  static Host host;
  return host;
}

void BM_SubmitDirect(benchmark::State& state) {
  Host& host = TheHost();
  if (!host.ok) return state.SkipWithError("the Postfix fixture did not start");
  const std::string message = SampleMessage();
  drelm::engine::smtp::SmtpMailTransport transport("127.0.0.1", host.fixture->SmtpPort());
  for (auto _ : state) {
    if (!transport.Send("a@x.test", kRecipients, message).empty())
      return state.SkipWithError("a message was not accepted");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Resend(benchmark::State& state) {
  Host& host = TheHost();
  const int type = static_cast<int>(state.range(0));
  if (!host.ok || !host.Use(type)) return state.SkipWithError("the Postfix fixture did not start");
  const std::string content = SampleMessage();
  drelm::engine::pipeline::PipelineHooks hooks;
  hooks.sink = &drelm::engine::insert::NoOpSink();
  for (auto _ : state) {
    state.PauseTiming();
    mm::MemoryMailMsg message(content);
    static_cast<void>(message.PutStringA(mm::kPropSenderAddressSmtp, "a@x.test"));
    for (const std::string& address : kRecipients) message.RecipientList().AddSmtp(address);
    message.RecipientList().AddSmtp(resend::kTnefMarkerRecipient);
    static_cast<void>(message.PutDWORD(mm::kPropMessageStage, mm::kPropMessageStage + 2));
    state.ResumeTiming();
    resend::ProcessPostCategorize(message, hooks);
    uint32_t status = 0;
    if (message.GetDWORD(mm::kPropMessageStatus, &status) != mm::kSOk ||
        status != mm::kStatusAbortDelivery)
      return state.SkipWithError("a resend failed");
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SubmitDirect)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_Resend)->Arg(1)->Arg(3)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
