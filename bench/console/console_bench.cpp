// console_bench - the console's costs beside a peer measured in the same run.
//   BM_ShowList/N + BM_ShowListRecording/N (peer): selecting a list of N rows, the controller's
//     Show through the web host with the view the page reads ("view_bytes"), and the same Show
//     through a host that only records.
//   BM_FirstLoad + BM_FirstLoadBareServer (peer): the page's files, the session and the first
//     view from brenfold's server, and the same bytes from a bare httplib server.
//   BM_Update/N + BM_UpdateRawHwrite/N (peer): `brenfold --update` of N domains end to end
//     (process, lock, controller, HWRITE to the running service), and the HWRITE alone.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codecs/checksum.h"
#include "common/service/pipe_client.h"
#include "common/registry/registry.h"
#include "common/registry/registry_hive.h"
#include "console/core/component.h"
#include "console/core/static_node.h"
#include "console/web/console_app.h"
#include "console/web/web_console_host.h"
#include "harnwick_fixture.h"
#include "platform/web/web_server.h"
#include "recording_console_host.h"
#include "test_nodes.h"

std::span<const drelm::platform::web::WebAsset> ConsolePageAssets();

namespace {

using namespace drelm;
using namespace drelm::console;
using platform::registry::HKEY_LOCAL_MACHINE;
using nlohmann::json;

void FillList(int rows) {
  const std::u16string key = testing::kTestListKey;
  (void)common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, key.c_str());
  platform::registry::RegTransaction transaction;
  (void)transaction.Begin(HKEY_LOCAL_MACHINE);
  for (int i = 0; i < rows; ++i) {
    const std::u16string entry = key + u"\\" + platform::text::Utf8ToUtf16(std::to_string(i));
    (void)common::RegWriteStringA(HKEY_LOCAL_MACHINE, entry.c_str(), u"Name", ("domain" + std::to_string(i) + ".example").c_str());
  }
  (void)common::RegWriteDword(HKEY_LOCAL_MACHINE, key.c_str(), kCountValue, static_cast<uint32_t>(rows));
  (void)transaction.Commit();
}

void FillDomains(const char16_t* key, int count) {
  const std::u16string domains = std::u16string(key) + u"\\Domains";
  (void)common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, domains.c_str());
  platform::registry::RegTransaction transaction;
  (void)transaction.Begin(HKEY_LOCAL_MACHINE);
  for (int i = 0; i < count; ++i) {
    const std::u16string entry = domains + u"\\" + platform::text::Utf8ToUtf16(std::to_string(i));
    (void)common::RegWriteStringA(HKEY_LOCAL_MACHINE, entry.c_str(), u"DomainName", ("domain" + std::to_string(i) + ".example").c_str());
    (void)common::RegWriteDword(HKEY_LOCAL_MACHINE, entry.c_str(), u"Enabled", 0);
    (void)common::RegWriteDword(HKEY_LOCAL_MACHINE, entry.c_str(), u"PlainText", 0);
  }
  (void)common::RegWriteDword(HKEY_LOCAL_MACHINE, domains.c_str(), kCountValue, static_cast<uint32_t>(count));
  (void)transaction.Commit();
}

// Root - once per program: a temporary root; no service for the list benchmarks.
void Root() { static std::string root = service::testing::MakeHarnwickRoot(); }

void BM_ShowList(benchmark::State& state) {
  Root();
  platform::web::UiDispatcher ui;
  platform::web::EventStream events;
  web::WebConsoleHost host(ui, events, {});
  ConsoleModule module(host, {});
  auto list = std::make_unique<testing::TestListNode>(module);
  CComponentData data(module, [&](bool) { return std::move(list); });
  auto view = data.CreateComponent();
  host.Attach(&data, view.get());
  host.StartTree();
  FillList(static_cast<int>(state.range(0)));  // after the start, which drops a working copy it cannot use
  size_t bytes = 0;
  for (auto _ : state) {
    (void)host.Act({{"op", "select"}, {"item", 1}});
    bytes = host.View().dump().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["view_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ShowList)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ShowListRecording(benchmark::State& state) {
  Root();
  FillList(static_cast<int>(state.range(0)));
  testing::RecordingConsoleHost host;
  ConsoleModule module(host, {});
  testing::TestListNode node(module);
  for (auto _ : state) {
    host.rows.clear();
    (void)node.OnShow(host, true, 1);
    for (auto& [row, image] : host.rows) benchmark::DoNotOptimize(row->GetDisplayName(0));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ShowListRecording)->Arg(1000)->Unit(benchmark::kMillisecond);

// PageFiles - what the page's first load asks for: every file the program embeds for it (the
// page, its one script and one style sheet).
std::vector<std::string> PageFiles() {
  std::vector<std::string> files;
  for (const auto& asset : ConsolePageAssets()) files.emplace_back(asset.path == "/index.html" ? "/" : asset.path);
  return files;
}

void BM_FirstLoad(benchmark::State& state) {
  Root();
  const std::vector<std::string> files = PageFiles();
  for (auto _ : state) {
    state.PauseTiming();
    web::ConsoleAppOptions options;
    options.helpers = {};
    web::ConsoleApp app(options);
    std::string error;
    if (!app.Start(&error)) return state.SkipWithError(error.c_str());
    state.ResumeTiming();
    httplib::Client client("127.0.0.1", app.Port());
    for (const std::string& file : files) benchmark::DoNotOptimize(client.Get(file));
    const std::string origin = "http://127.0.0.1:" + std::to_string(app.Port());
    auto session = client.Post("/session", {{"Origin", origin}}, json{{"token", app.Token()}}.dump(), "application/json");
    const std::string cookie = session->get_header_value("Set-Cookie").substr(0, session->get_header_value("Set-Cookie").find(';'));
    benchmark::DoNotOptimize(client.Get("/api/view", {{"Cookie", cookie}}));
    state.PauseTiming();
    app.Stop();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstLoad)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_FirstLoadBareServer(benchmark::State& state) {
  httplib::Server server;
  for (const auto& asset : ConsolePageAssets()) {
    std::string path(asset.path == "/index.html" ? "/" : asset.path);
    std::string body(asset.body), type(asset.content_type);
    server.Get(path, [body, type](const httplib::Request&, httplib::Response& res) { res.set_content(body, type); });
  }
  server.Get("/api/view", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  server.Post("/session", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::vector<std::string> files = PageFiles();
  for (auto _ : state) {
    httplib::Client client("127.0.0.1", port);
    for (const std::string& file : files) benchmark::DoNotOptimize(client.Get(file));
    benchmark::DoNotOptimize(client.Post("/session", "{}", "application/json"));
    benchmark::DoNotOptimize(client.Get("/api/view"));
  }
  server.stop();
  thread.join();
}
BENCHMARK(BM_FirstLoadBareServer)->Unit(benchmark::kMillisecond)->Iterations(20);

// The service for the update benchmarks, once.
service::testing::HarnwickProcess* Service() {
  static service::testing::HarnwickProcess* process = [] {
    Root();
    auto* p = new service::testing::HarnwickProcess;
    if (!p->Start()) std::abort();
    return p;
  }();
  return process;
}

void BM_Update(benchmark::State& state) {
  Service();
  (void)common::RegWriteDword(HKEY_LOCAL_MACHINE, kProductKey, kInstallationTypeValue, 1);
  FillDomains(kWorkingKey, static_cast<int>(state.range(0)));
  const std::string command = std::string(BRENFOLD_PROGRAM) + " --update >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("brenfold --update failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Update)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_UpdateRawHwrite(benchmark::State& state) {
  Service();
  FillDomains(kWorkingKey, static_cast<int>(state.range(0)));
  std::string request = std::string("HWRITE") + kProductKeyNarrow;
  request.resize(260, '\0');
  for (auto _ : state) {
    std::vector<uint8_t> hive;
    (void)common::RegSaveKeyToBuffer(HKEY_LOCAL_MACHINE, kWorkingKey, &hive);
    std::vector<unsigned char> blob(hive.size() + 12, 0);
    const uint32_t size = static_cast<uint32_t>(hive.size()), crc = common::Crc32(hive.data(), hive.size());
    std::memcpy(blob.data(), &size, 4);
    std::memcpy(blob.data() + 4, &crc, 4);
    std::memcpy(blob.data() + 8, hive.data(), hive.size());
    common::PipeReply reply;
    if (common::PipeSendData(service::testing::kPipe, request.data(), std::strlen(request.c_str()) + 1, blob.data(),
                             blob.size(), &reply, true, common::kPipeClientTimeoutMs) != 1) {
      return state.SkipWithError("HWRITE failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UpdateRawHwrite)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
