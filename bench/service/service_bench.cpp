// service_bench - the real harnwick serving configuration transfers and log reads.
//
// Each configuration size gets a service of its own, so "service_peak_kb" (the service's VmHWM
// after the runs) is that size's peak. Configurations hold N domains of a few values each.
//   BM_Hread/N   - HREAD of the product key: save, frame, one message; "blob_bytes" its size.
//   BM_Hwrite/N  - HWRITE of a configuration of N domains over the product key.
//   BM_LogRead   - "L" read of a 50 MB engine log, in 1,019-byte pieces.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "common/service/pipe_client.h"
#include "common/registry/registry.h"
#include "common/registry/registry_hive.h"
#include "common/service/service_messages.h"
#include "harnwick_fixture.h"
#include "platform/text/utf.h"
#include "service/service_requests.h"

namespace {

using namespace drelm;
using platform::registry::HKEY_LOCAL_MACHINE;
constexpr char16_t kProduct[] = u"Software\\Hollinar\\Drelm Disclaimer";
constexpr char16_t kSource[] = u"Software\\Hollinar\\KESTTMP";

// FillDomains - key\Domains holds count domains.
void FillDomains(const char16_t* key, int count) {
  (void)common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, (std::u16string(key) + u"\\Domains").c_str());
  platform::registry::RegTransaction transaction;
  (void)transaction.Begin(HKEY_LOCAL_MACHINE);
  for (int i = 0; i < count; ++i) {
    std::u16string domain = std::u16string(key) + u"\\Domains\\domain" + platform::text::Utf8ToUtf16(std::to_string(i)) + u".example";
    (void)common::RegWriteStringA(HKEY_LOCAL_MACHINE, domain.c_str(), u"Name", "example domain");
    (void)common::RegWriteDword(HKEY_LOCAL_MACHINE, domain.c_str(), u"Disclaimer", static_cast<uint32_t>(i % 7));
    (void)common::RegWriteDword(HKEY_LOCAL_MACHINE, domain.c_str(), u"Enabled", 0);
  }
  (void)transaction.Commit();
}

std::string HRequest(const std::string& text) {
  std::string request = text;
  request.resize(260, '\0');
  return request;
}

// Service - a fresh service for one benchmark run.
std::unique_ptr<service::testing::HarnwickProcess> StartService() {
  service::testing::MakeHarnwickRoot();
  auto process = std::make_unique<service::testing::HarnwickProcess>();
  if (!process->Start()) return nullptr;
  return process;
}

long PeakKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void BM_Hread(benchmark::State& state) {
  common::SetServiceMessagesQuiet(true);
  auto service = StartService();
  if (!service) return state.SkipWithError("the service did not start");
  FillDomains(kProduct, static_cast<int>(state.range(0)));
  std::string request = HRequest("HREADSoftware\\Hollinar\\Drelm Disclaimer");
  std::vector<unsigned char> blob;
  for (auto _ : state) {
    if (common::PipeCommandWithData(service::testing::kPipe, request.data(), request.size(), &blob) != 1)
      return state.SkipWithError("HREAD failed");
  }
  state.counters["blob_bytes"] = static_cast<double>(blob.size());
  state.counters["service_peak_kb"] = static_cast<double>(PeakKb(service->Pid()));
}
BENCHMARK(BM_Hread)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Hwrite(benchmark::State& state) {
  common::SetServiceMessagesQuiet(true);
  auto service = StartService();
  if (!service) return state.SkipWithError("the service did not start");
  FillDomains(kSource, static_cast<int>(state.range(0)));
  std::vector<uint8_t> hive;
  (void)common::RegSaveKeyToBuffer(HKEY_LOCAL_MACHINE, kSource, &hive);
  std::vector<unsigned char> blob = service::BuildSettingsBlob(hive);
  std::string request = HRequest("HWRITESoftware\\Hollinar\\Drelm Disclaimer");
  for (auto _ : state) {
    common::PipeReply reply;
    if (common::PipeSendDataDefault(service::testing::kPipe, request.data(), request.size(), blob.data(), blob.size(),
                                    &reply) != 1)
      return state.SkipWithError("HWRITE failed");
  }
  state.counters["blob_bytes"] = static_cast<double>(blob.size());
  state.counters["service_peak_kb"] = static_cast<double>(PeakKb(service->Pid()));
}
BENCHMARK(BM_Hwrite)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LogRead(benchmark::State& state) {
  common::SetServiceMessagesQuiet(true);
  auto service = StartService();
  if (!service) return state.SkipWithError("the service did not start");
  constexpr size_t kLogBytes = 50u * 1024 * 1024;
  {
    std::ofstream log(service::testing::LogFolder() + "/ds261212.log", std::ios::binary);
    std::string line = "2026-12-12 10:00:00: Added the disclaimer to the message from someone@example.org\n";
    for (size_t written = 0; written < kLogBytes; written += line.size()) log << line;
  }
  std::string request = "Lds261212.log";
  request.push_back('\0');
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<common::PipeReply> pieces;
    common::PipeTransact(service::testing::kPipe, request.data(), request.size(), &pieces);
    for (const auto& piece : pieces) bytes += piece.status > 0 ? static_cast<size_t>(piece.status) : 0;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["service_peak_kb"] = static_cast<double>(PeakKb(service->Pid()));
}
BENCHMARK(BM_LogRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
