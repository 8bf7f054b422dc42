// registry_key.h - RegistryKey, one open registry key with typed reads that fall back to a
// default, for the engine's loaders.
//
// The holder owns its handle: Close, a new Open and destruction close it. Reads on a closed
// holder give the default, like reads of a missing value, so a loader can read a whole list of
// values without checking each step; Open's result tells a missing key from an empty one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/registry/registry.h"
#include "platform/registry/registry.h"

namespace drelm::engine::util {

using platform::registry::HKEY;

class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(RegistryKey&&) noexcept = default;
  RegistryKey& operator=(RegistryKey&&) noexcept = default;

  // Open - closes the held key, then opens root\subkey (creating it, with no class and default
  // options, when create is set). False leaves the holder closed.
  bool Open(const char16_t* subkey, HKEY root = platform::registry::HKEY_LOCAL_MACHINE,
            platform::registry::REGSAM access = platform::registry::KEY_READ, bool create = false);
  // Close - closes the held key, if any.
  void Close() noexcept { key_.reset(); }
  // IsOpen - whether a key is held.
  [[nodiscard]] bool IsOpen() const noexcept { return static_cast<bool>(key_); }
  // Handle - the open key (null when closed), for the common registry helpers.
  [[nodiscard]] HKEY Handle() const noexcept { return key_.get(); }
  // Root - the root of the last Open.
  [[nodiscard]] HKEY Root() const noexcept { return root_; }

  // QueryDword - the REG_DWORD value, or def when closed, missing or of another type.
  [[nodiscard]] uint32_t QueryDword(const char16_t* name, uint32_t def) const;
  // QueryString - true when a REG_SZ value was read into buffer (cut to length - 1
  // characters); otherwise def, when given, is copied into the buffer (bounded).
  bool QueryString(const char16_t* name, char16_t* buffer, size_t length,
                   const char16_t* def) const;
  // QueryStringAlloc - the REG_SZ value, else def (nullopt when def is null).
  [[nodiscard]] std::optional<std::u16string> QueryStringAlloc(const char16_t* name,
                                                               const char16_t* def) const;

 private:
  HKEY root_ = platform::registry::HKEY_LOCAL_MACHINE;
  platform::registry::UniqueHKey key_;
};

}  // namespace drelm::engine::util
