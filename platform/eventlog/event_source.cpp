// event_source.cpp - source registration in the registry and the lookup of catalogue files.
#include "platform/eventlog/event_source.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace drelm::platform::eventlog {
namespace {

namespace reg = registry;

// ValidSource - a source name is one registry key name.
bool ValidSource(std::u16string_view source) {
  return !source.empty() && source.size() <= reg::kMaxKeyNameChars &&
         source.find(u'\\') == std::u16string_view::npos;
}

std::u16string SourceKey(std::u16string_view source) {
  std::u16string key(kEventSourcesKey);
  key += u'\\';
  key += source;
  return key;
}

// ReadPathValue - "EventMessageFile" of the source (expanded when REG_EXPAND_SZ), as UTF-8.
bool ReadPathValue(std::u16string_view source, std::string* out) {
  reg::UniqueHKey key;
  if (reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, SourceKey(source).c_str(), 0, reg::KEY_READ,
                        key.put()) != 0)
    return false;
  uint32_t type = 0;
  uint32_t size = 0;
  if (reg::RegQueryValueEx(key.get(), u"EventMessageFile", nullptr, &type, nullptr, &size) != 0 ||
      (type != reg::REG_SZ && type != reg::REG_EXPAND_SZ))
    return false;
  std::vector<uint8_t> data(size);
  if (reg::RegQueryValueEx(key.get(), u"EventMessageFile", nullptr, &type, data.data(), &size) != 0)
    return false;
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2)
    text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  if (size_t nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
  *out = text::Utf16ToUtf8(text);
  if (type == reg::REG_EXPAND_SZ) *out = ExpandEnvironmentText(*out);
  return true;
}

// HasValue - whether the key holds name with exactly this type and data.
bool HasValue(reg::HKEY key, const char16_t* name, uint32_t type, std::span<const uint8_t> data) {
  std::vector<uint8_t> stored(data.size() + 1);
  uint32_t storedType = 0;
  uint32_t size = static_cast<uint32_t>(stored.size());
  return reg::RegQueryValueEx(key, name, nullptr, &storedType, stored.data(), &size) == 0 &&
         storedType == type && size == data.size() &&
         std::equal(data.begin(), data.end(), stored.begin());
}

// Registered - whether the source is registered with this catalogue already.
bool Registered(std::u16string_view source, std::span<const uint8_t> path,
                std::span<const uint8_t> types) {
  reg::UniqueHKey key;
  return reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, SourceKey(source).c_str(), 0, reg::KEY_READ,
                           key.put()) == 0 &&
         HasValue(key.get(), u"EventMessageFile", reg::REG_EXPAND_SZ, path) &&
         HasValue(key.get(), u"TypesSupported", reg::REG_DWORD, types);
}

}  // namespace

uint32_t InstallEventSource(std::u16string_view message_file, std::u16string_view source) {
  if (!ValidSource(source)) return 87;  // ERROR_INVALID_PARAMETER
  std::vector<uint8_t> path;
  for (char16_t c : message_file) {
    path.push_back(static_cast<uint8_t>(c));
    path.push_back(static_cast<uint8_t>(c >> 8));
  }
  path.insert(path.end(), {0, 0});
  const uint8_t types[4] = {7, 0, 0, 0};  // error, warning, information
  // Every start registers its source: reads find it there already, and nothing is written.
  if (Registered(source, path, types)) return 0;
  reg::UniqueHKey key;
  if (reg::LONG r = reg::RegCreateKeyEx(reg::HKEY_LOCAL_MACHINE, SourceKey(source).c_str(), 0,
                                        nullptr, reg::REG_OPTION_NON_VOLATILE, reg::KEY_ALL_ACCESS,
                                        nullptr, key.put(), nullptr);
      r != 0)
    return static_cast<uint32_t>(r);
  if (reg::LONG r = reg::RegSetValueEx(key.get(), u"EventMessageFile", 0, reg::REG_EXPAND_SZ,
                                       path.data(), static_cast<uint32_t>(path.size()));
      r != 0)
    return static_cast<uint32_t>(r);
  return static_cast<uint32_t>(
      reg::RegSetValueEx(key.get(), u"TypesSupported", 0, reg::REG_DWORD, types, sizeof types));
}

uint32_t InstallEventSource(std::string_view message_file, std::string_view source) {
  return InstallEventSource(text::AnsiToWide(message_file), text::AnsiToWide(source));
}

std::vector<std::filesystem::path> EventMessageFiles(std::string_view source) {
  std::u16string wide = text::AnsiToWide(source);
  std::vector<std::filesystem::path> files;
  std::string value;
  if (!ValidSource(wide) || !ReadPathValue(wide, &value)) return files;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(';', start);
    if (end == std::string::npos) end = value.size();
    if (end > start) files.emplace_back(value.substr(start, end - start));
    start = end + 1;
  }
  return files;
}

std::string ExpandEnvironmentText(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t close = text[i] == '%' ? text.find('%', i + 1) : std::string_view::npos;
    if (close == std::string_view::npos || close == i + 1) {
      out.push_back(text[i++]);
      continue;
    }
    std::string name(text.substr(i + 1, close - i - 1));
    if (const char* value = std::getenv(name.c_str()); value != nullptr) {
      out += value;
      i = close + 1;
    } else {
      out.push_back(text[i++]);  // the closing "%" may open the next name
    }
  }
  return out;
}

}  // namespace drelm::platform::eventlog
