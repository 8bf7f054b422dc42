// The hive reader and the ".reg" import over arbitrary bytes. A hive that reads is written
// again and must read back to the same tree (in name order: the writer lists subkeys and values
// sorted, as a hive's lookups need, where the file read may have had them in any order), and is
// restored over a key of a private store
// (the import a settings transfer or a settings file does); a copy with the base block's
// checksum set lets mutations reach the bins. The same bytes are decoded and parsed as a
// registry-editor file.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/hive/hive_layout.h"
#include "platform/hive/hive_names.h"
#include "platform/hive/hive_reader.h"
#include "platform/hive/hive_writer.h"
#include "platform/hive/key_transfer.h"
#include "platform/registry/registry.h"
#include "tools/regtool/reg_import.h"

namespace hive = drelm::platform::hive;
namespace reg = drelm::platform::registry;

using drelm::fuzz::Require;

namespace {

reg::HKEY target = nullptr;

// InNameOrder - key with its values and subkeys, all the way down, sorted by name.
hive::HiveKey InNameOrder(hive::HiveKey key) {
  const auto byName = [](const auto& a, const auto& b) { return hive::CompareNames(a.name, b.name) < 0; };
  std::sort(key.values.begin(), key.values.end(), byName);
  for (hive::HiveKey& subkey : key.subkeys) subkey = InNameOrder(std::move(subkey));
  std::sort(key.subkeys.begin(), key.subkeys.end(), byName);
  return key;
}

void Hive(std::span<const uint8_t> bytes) {
  auto tree = hive::ReadHive(bytes);
  if (!tree.ok()) return;
  auto written = hive::WriteHive(tree.value());
  if (written.ok()) {
    auto again = hive::ReadHive(written.value());
    Require(again.ok());
    const hive::HiveKey was = InNameOrder(tree.value()), now = InNameOrder(again.value());
    Require(now.values == was.values && now.subkeys == was.subkeys);
  }
  (void)hive::RegReplaceKeyTree(target, tree.value());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  drelm::fuzz::UsePrivateRoot();
  if (reg::RegCreateKeyEx(reg::HKEY_LOCAL_MACHINE, u"Software\\Fuzz", 0, nullptr, 0,
                          reg::KEY_READ | reg::KEY_WRITE, nullptr, &target, nullptr) != 0)
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  Hive(bytes);
  if (size >= 512) {
    std::vector<uint8_t> fixed(data, data + size);
    const uint32_t sum = hive::layout::BaseBlockChecksum(fixed.data());
    for (int i = 0; i < 4; ++i) fixed[hive::layout::kBaseChecksum + i] = static_cast<uint8_t>(sum >> (8 * i));
    Hive(fixed);
  }
  const std::u16string text =
      drelm::platform::registry::tool::DecodeRegFile(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<drelm::platform::registry::tool::RegChange> changes;
  std::string error;
  (void)drelm::platform::registry::tool::ParseRegText(text, &changes, &error);
  return 0;
}
