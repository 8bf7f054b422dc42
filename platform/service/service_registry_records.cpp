// service_registry_records.cpp - reading and writing service keys of the machine store.
#include "platform/service/service_registry_records.h"

#include <cstring>

#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace drelm::platform::service {
namespace reg = platform::registry;
using text::Utf16ToUtf8;
using text::Utf8ToUtf16;
namespace {

constexpr char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services";

std::u16string KeyOf(std::string_view name) { return std::u16string(kServicesKey) + u"\\" + Utf8ToUtf16(name); }

// ReadValue - raw type and bytes of one value; false when missing.
bool ReadValue(reg::HKEY key, const char16_t* name, uint32_t* type, std::vector<uint8_t>* data) {
  uint32_t size = 0;
  if (reg::RegQueryValueEx(key, name, nullptr, type, nullptr, &size) != 0) return false;
  data->resize(size);
  return reg::RegQueryValueEx(key, name, nullptr, type, data->data(), &size) == 0 && (data->resize(size), true);
}

// Units - the UTF-16 units of value bytes.
std::u16string Units(const std::vector<uint8_t>& data) {
  std::u16string out(data.size() / 2, u'\0');
  std::memcpy(out.data(), data.data(), out.size() * 2);
  return out;
}

std::string ReadString(reg::HKEY key, const char16_t* name) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (!ReadValue(key, name, &type, &data) || type != reg::REG_SZ) return {};
  std::u16string units = Units(data);
  return Utf16ToUtf8(units.substr(0, units.find(u'\0')));
}

std::vector<std::string> ReadMulti(reg::HKEY key, const char16_t* name, bool* present = nullptr) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  std::vector<std::string> out;
  bool ok = ReadValue(key, name, &type, &data) && type == reg::REG_MULTI_SZ;
  if (present) *present = ok;
  if (!ok) return out;
  std::u16string units = Units(data);
  // Strings end with a terminator each; the list ends with an empty one.
  for (size_t start = 0; start < units.size();) {
    size_t end = units.find(u'\0', start);
    if (end == std::u16string::npos || end == start) break;
    out.push_back(Utf16ToUtf8(units.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

uint64_t ReadNumber(reg::HKEY key, const char16_t* name) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (!ReadValue(key, name, &type, &data)) return 0;
  uint64_t value = 0;
  if ((type == reg::REG_DWORD && data.size() == 4) || (type == reg::REG_QWORD && data.size() == 8))
    for (size_t i = data.size(); i-- > 0;) value = (value << 8) | data[i];
  return value;
}

reg::LONG WriteString(reg::HKEY key, const char16_t* name, std::string_view value) {
  std::u16string units = Utf8ToUtf16(value);
  units.push_back(u'\0');
  return reg::RegSetValueEx(key, name, 0, reg::REG_SZ, reinterpret_cast<const uint8_t*>(units.data()),
                            static_cast<uint32_t>(units.size() * 2));
}

reg::LONG WriteMulti(reg::HKEY key, const char16_t* name, const std::vector<std::string>& values) {
  std::u16string units;
  for (const std::string& v : values) {
    if (v.empty()) continue;  // an empty string would end the list early
    units += Utf8ToUtf16(v);
    units.push_back(u'\0');
  }
  units.push_back(u'\0');
  return reg::RegSetValueEx(key, name, 0, reg::REG_MULTI_SZ, reinterpret_cast<const uint8_t*>(units.data()),
                            static_cast<uint32_t>(units.size() * 2));
}

reg::LONG WriteNumber(reg::HKEY key, const char16_t* name, uint64_t value, bool wide) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return reg::RegSetValueEx(key, name, 0, wide ? reg::REG_QWORD : reg::REG_DWORD, bytes, wide ? 8 : 4);
}

}  // namespace

std::optional<ServiceRecord> RegistryServiceRecordStore::Load(std::string_view name) {
  reg::UniqueHKey key;
  reg::HKEY raw{};
  if (reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, KeyOf(name).c_str(), 0, reg::KEY_READ, &raw) != 0) return std::nullopt;
  key.reset(raw);
  ServiceRecord r;
  bool present = false;
  r.config.command = ReadMulti(raw, u"Command", &present);
  if (!present) return std::nullopt;
  r.config.name = std::string(name);
  r.config.display_name = ReadString(raw, u"DisplayName");
  r.config.description = ReadString(raw, u"Description");
  uint64_t start = ReadNumber(raw, u"Start");
  r.config.start_type = static_cast<StartType>(start > 4 ? 4 : start);
  r.config.dependencies = ReadMulti(raw, u"DependOnService");
  r.process.pid = static_cast<pid_t>(ReadNumber(raw, u"Pid"));
  r.process.start_time = ReadNumber(raw, u"StartTime");
  r.stop_requested = ReadNumber(raw, u"StopRequested") != 0;
  r.exit_code = static_cast<uint32_t>(ReadNumber(raw, u"ExitCode"));
  r.watcher.pid = static_cast<pid_t>(ReadNumber(raw, u"WatcherPid"));
  r.watcher.start_time = ReadNumber(raw, u"WatcherStartTime");
  r.crashed = ReadNumber(raw, u"Crashed") != 0;
  r.crashes = static_cast<uint32_t>(ReadNumber(raw, u"Crashes"));
  return r;
}

uint32_t RegistryServiceRecordStore::Save(const ServiceRecord& r) {
  reg::HKEY raw{};
  reg::LONG error = reg::RegCreateKeyEx(reg::HKEY_LOCAL_MACHINE, KeyOf(r.config.name).c_str(), 0, nullptr, 0,
                                        reg::KEY_ALL_ACCESS, nullptr, &raw, nullptr);
  if (error != 0) return static_cast<uint32_t>(error);
  reg::UniqueHKey key(raw);
  reg::RegTransaction transaction;
  if ((error = transaction.Begin(raw)) != 0) return static_cast<uint32_t>(error);
  const reg::LONG results[] = {
      WriteString(raw, u"DisplayName", r.config.display_name),
      WriteString(raw, u"Description", r.config.description),
      WriteNumber(raw, u"Start", static_cast<uint32_t>(r.config.start_type), false),
      WriteMulti(raw, u"Command", r.config.command),
      WriteMulti(raw, u"DependOnService", r.config.dependencies),
      WriteNumber(raw, u"Pid", static_cast<uint32_t>(r.process.pid), false),
      WriteNumber(raw, u"StartTime", r.process.start_time, true),
      WriteNumber(raw, u"StopRequested", r.stop_requested ? 1 : 0, false),
      WriteNumber(raw, u"ExitCode", r.exit_code, false),
      WriteNumber(raw, u"WatcherPid", static_cast<uint32_t>(r.watcher.pid), false),
      WriteNumber(raw, u"WatcherStartTime", r.watcher.start_time, true),
      WriteNumber(raw, u"Crashed", r.crashed ? 1 : 0, false),
      WriteNumber(raw, u"Crashes", r.crashes, false),
  };
  for (reg::LONG result : results) {
    if (result != 0) return static_cast<uint32_t>(result);  // rolled back with the transaction
  }
  return static_cast<uint32_t>(transaction.Commit());
}

uint32_t RegistryServiceRecordStore::Erase(std::string_view name) {
  reg::LONG error = reg::RegDeleteKey(reg::HKEY_LOCAL_MACHINE, KeyOf(name).c_str());
  return error == 2 ? 0 : static_cast<uint32_t>(error);
}

std::vector<std::string> RegistryServiceRecordStore::Names() {
  std::vector<std::string> names;
  reg::HKEY raw{};
  if (reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, kServicesKey, 0, reg::KEY_READ, &raw) != 0) return names;
  reg::UniqueHKey key(raw);
  char16_t buffer[reg::kMaxKeyNameChars + 1];
  for (uint32_t i = 0;; ++i) {
    uint32_t length = static_cast<uint32_t>(std::size(buffer));
    if (reg::RegEnumKeyEx(raw, i, buffer, &length, nullptr, nullptr, nullptr, nullptr) != 0) break;
    std::string name = Utf16ToUtf8(std::u16string_view(buffer, length));
    if (Load(name)) names.push_back(name);
  }
  return names;
}

}  // namespace drelm::platform::service
