// product_key.cpp - paths below the product key and the configuration's change mark.
#include "common/registry/product_key.h"

#include <cctype>
#include <vector>

#include "common/registry/registry.h"
#include "platform/registry/registry.h"

namespace drelm::common {
namespace {

// KeyParts - the names of a key path, split on either separator, empty names dropped.
std::vector<std::string> KeyParts(std::string_view key) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : key) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::u16string ProductSubkey(std::u16string_view subkey) {
  return std::u16string(kProductKey) + u"\\" + std::u16string(subkey);
}

std::optional<std::string> ProductKeySuffix(std::string_view key) {
  static const std::vector<std::string> product = KeyParts(kProductKeyNarrow);
  const std::vector<std::string> parts = KeyParts(key);
  if (parts.size() < product.size()) return std::nullopt;
  for (size_t i = 0; i < product.size(); ++i) {
    if (!SameName(parts[i], product[i])) return std::nullopt;
  }
  std::string suffix;
  for (size_t i = product.size(); i < parts.size(); ++i) suffix += "\\" + parts[i];
  return suffix;
}

bool MarkConfigurationChanged() {
  return RegWriteDword(platform::registry::HKEY_LOCAL_MACHINE, ProductSubkey(u"Settings").c_str(),
                       kConfigurationUpdateValue, kConfigurationUpdatePending) == 1;
}

bool EngineDisabledAfterFailures() {
  return RegReadDword(platform::registry::HKEY_LOCAL_MACHINE, ProductSubkey(u"Status").c_str(),
                      u"Overall run count", 0) >= kEngineDisablingStart;
}

}  // namespace drelm::common
