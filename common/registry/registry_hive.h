// registry_hive.h - hive transfer: a key tree saved to a hive file (or buffer) and restored into
// a key, the way a whole configuration travels between the console and the service.
//
// Contracts:
//   - RegSaveKeyToFile replaces the file: an existing file is removed, then the hive is written
//     to a new file (mode 0600) that is never opened through a link another user placed there;
//   - a restore parses and checks the whole hive before it touches the target, then replaces
//     the target's tree in one store transaction: a missing, corrupt or hostile file, or a store
//     failure half-way, leaves the target exactly as it was. A restore always replaces the
//     target's values and subkeys whole, so the empty-first flag only documents intent;
//   - CopyKeyThroughHiveFile moves the tree through memory and leaves no file anywhere;
//   - privileges are the platform's store permissions: EnablePrivilege tells whether this
//     process may read (backup) or write (restore) the machine store.
//
// Narrow forms take UTF-8 text (the service's build).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/registry/registry.h"
#include "platform/text/hresult.h"

namespace drelm::common {

inline constexpr int32_t kHResultFail = platform::text::kEFail;

// Privilege names the hive transfer asks for.
inline constexpr char16_t kSeBackupPrivilege[] = u"SeBackupPrivilege";
inline constexpr char16_t kSeRestorePrivilege[] = u"SeRestorePrivilege";

// EnablePrivilege - 1 when the privilege is switched off, or switched on and this process holds
// it (backup: may read the machine store; restore: may write it); 0 otherwise, with the
// thread's last error set (1313 for an unknown name, 1300 when not held).
int EnablePrivilege(const char16_t* name, int enable);

// RegSaveKeyToFile - root\subkey saved as a hive to file (replacing it). E_FAIL for a null
// subkey or file; otherwise the Win32 result of opening the key and saving it.
[[nodiscard]] int32_t RegSaveKeyToFile(HKEY root, const char16_t* subkey, const char16_t* file);
[[nodiscard]] int32_t RegSaveKeyToFile(HKEY root, const char* subkey, const char* file);

// RegRestoreKeyFromFile - the hive file restored into root\subkey (created as needed). E_FAIL
// when the file does not exist (nothing touched); otherwise the HRESULT of the restore.
[[nodiscard]] int32_t RegRestoreKeyFromFile(HKEY root, const char16_t* subkey,
                                            const char16_t* file, bool force, bool emptyFirst);
[[nodiscard]] int32_t RegRestoreKeyFromFile(HKEY root, const char* subkey, const char* file,
                                            bool force, bool emptyFirst);

// RegRestoreKeyFromFileForce - RegRestoreKeyFromFile with force and empty-first.
[[nodiscard]] int32_t RegRestoreKeyFromFileForce(HKEY root, const char16_t* subkey,
                                                 const char16_t* file);

// CopyKeyThroughHiveFile - the source tree saved as a hive and restored over the target (force,
// empty-first). The hive stays in memory: folder, the place for a temporary hive file in the
// function's interface, is accepted and not used. 1 on success.
int CopyKeyThroughHiveFile(HKEY sourceRoot, const char16_t* sourceSubkey, HKEY targetRoot,
                           const char16_t* targetSubkey, const char16_t* folder);

// RegSaveKeyToBuffer - root\subkey as hive file bytes (for the pipe transfer); Win32 result.
[[nodiscard]] LONG RegSaveKeyToBuffer(HKEY root, const char16_t* subkey,
                                      std::vector<uint8_t>* out);

// RegRestoreKeyFromBuffer - hive file bytes restored into root\subkey, as
// RegRestoreKeyFromFile; E_FAIL for a null subkey, HRESULT of the restore otherwise.
[[nodiscard]] int32_t RegRestoreKeyFromBuffer(HKEY root, const char16_t* subkey,
                                              std::span<const uint8_t> hive, bool force,
                                              bool emptyFirst);

}  // namespace drelm::common
