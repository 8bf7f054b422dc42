// Checks arbitrary bytes as a received settings blob and reads them as a hive file, the two
// steps a configuration transfer takes before anything is restored. A copy with the base
// block's checksum set lets mutations reach the bins behind it.
//
// DRELM_FUZZ_WRITE_SEEDS=folder writes a small hive and its framed blob there as seeds, and
// exits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "platform/hive/hive_layout.h"
#include "platform/hive/hive_reader.h"
#include "platform/hive/hive_writer.h"
#include "service/service_requests.h"

namespace hive = drelm::platform::hive;

namespace {

void WriteSeeds(const std::string& folder) {
  hive::HiveKey root;
  root.name = u"Drelm Disclaimer";
  root.values.push_back({u"Version", hive::kRegSz, hive::StringValueData(u"4.1.0")});
  root.values.push_back({u"Count", hive::kRegDword, hive::DwordValueData(7)});
  hive::HiveKey settings;
  settings.name = u"Settings";
  settings.values.push_back({u"Admin e-mail", hive::kRegSz, hive::StringValueData(u"a@b.c")});
  settings.values.push_back({u"Blob", hive::kRegBinary, std::vector<uint8_t>(300, 0xAB)});
  settings.values.push_back({u"List", hive::kRegMultiSz, hive::StringValueData(u"x")});
  settings.values.push_back({u"Big", hive::kRegBinary, std::vector<uint8_t>(20000, 0x11)});
  root.subkeys.push_back(settings);
  for (int i = 0; i < 30; ++i) root.subkeys.push_back({u"K" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + (i < 26 ? u"" : u"2"), {}, 0, {}, {}});
  auto bytes = hive::WriteHive(root);
  if (!bytes.ok()) std::abort();
  std::ofstream(folder + "/hive", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.value().data()), static_cast<std::streamsize>(bytes.value().size()));
  auto blob = drelm::service::BuildSettingsBlob(bytes.value());
  std::ofstream(folder + "/blob", std::ios::binary)
      .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("DRELM_FUZZ_WRITE_SEEDS")) {
    WriteSeeds(folder);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const unsigned char> bytes(data, size);
  (void)drelm::service::CheckSettingsBlob(bytes);
  (void)hive::ReadHive(bytes);
  if (size >= 512) {
    std::vector<uint8_t> fixed(data, data + size);
    const uint32_t sum = hive::layout::BaseBlockChecksum(fixed.data());
    for (int i = 0; i < 4; ++i) fixed[hive::layout::kBaseChecksum + i] = static_cast<uint8_t>(sum >> (8 * i));
    (void)hive::ReadHive(fixed);
  }
  if (size < 4096) {
    // The same bytes framed as the sender frames them must pass the check.
    auto blob = drelm::service::BuildSettingsBlob(bytes);
    if (drelm::service::CheckSettingsBlob(blob).status != 0) __builtin_trap();
  }
  return 0;
}
