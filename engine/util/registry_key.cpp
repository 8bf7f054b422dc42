// registry_key.cpp - RegistryKey over the platform registry and the common read helpers.
#include "engine/util/registry_key.h"

#include <memory>

#include "common/disclaimer/disclaimer_text.h"

namespace drelm::engine::util {

namespace reg = platform::registry;

// Open - see the header.
bool RegistryKey::Open(const char16_t* subkey, HKEY root, reg::REGSAM access, bool create) {
  Close();
  root_ = root;
  const reg::LONG result =
      create ? reg::RegCreateKeyEx(root, subkey, 0, nullptr, reg::REG_OPTION_NON_VOLATILE, access,
                                   nullptr, key_.put(), nullptr)
             : reg::RegOpenKeyEx(root, subkey, 0, access, key_.put());
  if (result != 0) key_.reset();
  return result == 0;
}

// QueryDword - the common helper reads the open key itself (empty subkey).
uint32_t RegistryKey::QueryDword(const char16_t* name, uint32_t def) const {
  if (!key_) return def;
  return common::RegReadDword(key_.get(), nullptr, name, def);
}

// QueryString - see the header.
bool RegistryKey::QueryString(const char16_t* name, char16_t* buffer, size_t length,
                              const char16_t* def) const {
  if (buffer == nullptr || length == 0) return false;
  if (auto text = QueryStringAlloc(name, nullptr)) {
    common::CopyToBuffer(buffer, length, *text, false);
    return true;
  }
  if (def != nullptr) common::CopyToBuffer(buffer, length, def, false);
  return false;
}

// QueryStringAlloc - see the header.
std::optional<std::u16string> RegistryKey::QueryStringAlloc(const char16_t* name,
                                                            const char16_t* def) const {
  std::unique_ptr<char16_t[]> value;
  if (key_) common::RegReadString(key_.get(), nullptr, name, &value);
  if (value) return std::u16string(value.get());
  if (def != nullptr) return std::u16string(def);
  return std::nullopt;
}

}  // namespace drelm::engine::util
