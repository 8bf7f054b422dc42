// registry.h - the registry helpers every deliverable uses: typed reads with a caller's
// default, writes that create the key on the way, deletion and copying of whole key trees.
//
// Keys are named by a root (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, ...) or an open key and a
// subkey path. The configuration holds REG_SZ and REG_DWORD values only, so only those have
// typed helpers; copies move every type byte for byte.
//
// Contracts:
//   - reads never fail towards the caller: a missing key or value leaves the default; the flag
//     result (1/0) tells whether the key opened. A string that exists but does not fit the
//     caller's buffer is the one exception: the default stays in the buffer, the result is 0
//     and the thread's last error is 234, so a truncated setting is never taken for a default;
//   - writes return 1 only when the value was stored (not merely when the key opened);
//   - deletions return Win32 codes; a recursive delete is one store transaction: it happens
//     whole or not at all;
//   - copies are one transaction on the target store (all or nothing), carry values of any size,
//     and refuse (0) a target that is the source itself or lies below it.
//
// Narrow ("A") forms take and give UTF-8, the platform's ANSI code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/registry/registry.h"
#include "platform/text/hresult.h"

namespace drelm::common {

using platform::registry::HKEY;
using platform::registry::LONG;

using platform::text::HResultFromWin32;

// Length limit of a subkey path taken by the write helpers (characters, terminator included).
inline constexpr size_t kRegPathBufferChars = 1024;

// ---- Reads (KEY_READ) ----

// RegReadDword - the REG_DWORD value; def when the key or value is missing or not a DWORD.
[[nodiscard]] uint32_t RegReadDword(HKEY root, const char16_t* subkey, const char16_t* name,
                                    uint32_t def);
// RegReadDwordOrZero - RegReadDword with default 0.
[[nodiscard]] uint32_t RegReadDwordOrZero(HKEY root, const char16_t* subkey, const char16_t* name);

// RegReadStringDefault - the default into buffer (cut at size - 1), then a REG_SZ value that
// fits in size characters over it. 1 when the key opened and nothing was cut.
int RegReadStringDefault(HKEY root, const char16_t* subkey, const char16_t* name, char16_t* buffer,
                         size_t size, const char16_t* def);
// RegReadStringOrEmpty - RegReadStringDefault with an empty default.
int RegReadStringOrEmpty(HKEY root, const char16_t* subkey, const char16_t* name, char16_t* buffer,
                         size_t size);

// RegReadStringADefault / RegReadStringAOrEmpty - the same into a narrow (UTF-8) buffer; size
// in bytes.
int RegReadStringADefault(HKEY root, const char16_t* subkey, const char16_t* name, char* buffer,
                          size_t size, const char* def);
int RegReadStringADefault(HKEY root, const char* subkey, const char* name, char* buffer,
                          size_t size, const char* def);
int RegReadStringAOrEmpty(HKEY root, const char16_t* subkey, const char16_t* name, char* buffer,
                          size_t size);
int RegReadStringAOrEmpty(HKEY root, const char* subkey, const char* name, char* buffer,
                          size_t size);

// RegReadString - a new copy of a REG_SZ value in *out (null when missing or not REG_SZ);
// 1 when the key opened.
int RegReadString(HKEY root, const char16_t* subkey, const char16_t* name,
                  std::unique_ptr<char16_t[]>* out);
// RegReadStringA - as RegReadString, converted to UTF-8.
int RegReadStringA(HKEY root, const char16_t* subkey, const char16_t* name,
                   std::unique_ptr<char[]>* out);
int RegReadStringA(HKEY root, const char* subkey, const char* name, std::unique_ptr<char[]>* out);

// RegKeyExists - 1 when the key opens for reading.
[[nodiscard]] int RegKeyExists(HKEY root, const char16_t* subkey);
// RegValueExists - 1 when the value exists.
[[nodiscard]] int RegValueExists(HKEY root, const char16_t* subkey, const char16_t* name);

// ---- Writes (create the key with KEY_ALL_ACCESS; 1 when the value was stored) ----

// RegWriteString - REG_SZ with its terminator; a null text only creates the key.
int RegWriteString(HKEY root, const char16_t* subkey, const char16_t* name, const char16_t* text);
// RegWriteStringA - UTF-8 text, then as RegWriteString.
int RegWriteStringA(HKEY root, const char16_t* subkey, const char16_t* name, const char* text);
int RegWriteStringA(HKEY root, const char* subkey, const char* name, const char* text);
// RegWriteDword - REG_DWORD.
int RegWriteDword(HKEY root, const char16_t* subkey, const char16_t* name, uint32_t value);
// RegWriteDefaultString - the unnamed value of key (or key\subkey) as REG_SZ.
int RegWriteDefaultString(HKEY root, const char16_t* key, const char16_t* subkey,
                          const char16_t* text);

// ---- Deletion (Win32 results) ----

// RegDeleteValueByName - delete one value.
LONG RegDeleteValueByName(HKEY root, const char16_t* subkey, const char16_t* name);
// RegDeleteAllValues - delete every value of the key.
LONG RegDeleteAllValues(HKEY root, const char16_t* subkey);
// RegDeleteKeyRecursive - delete every subkey depth first; then with keep the key's values
// (the empty key stays), else the key. The first error stops the walk, undoes it and is
// returned.
LONG RegDeleteKeyRecursive(HKEY root, const char16_t* subkey, bool keep);
// RegDeleteKeyTree - RegDeleteKeyRecursive without keep.
LONG RegDeleteKeyTree(HKEY root, const char16_t* subkey);

// ---- Copying (1 on success; all or nothing) ----

// RegCopyKey - the source key's subkeys and values into the target key (created as needed).
int RegCopyKey(HKEY sourceRoot, const char16_t* sourceSubkey, HKEY targetRoot,
               const char16_t* targetSubkey);
// RegCopySubkeys - every subkey of source (with its class, subkeys and values) under target.
int RegCopySubkeys(HKEY source, HKEY target);
// RegCopyValues - every value of source into target, same names and types.
int RegCopyValues(HKEY source, HKEY target);
// RegCopyValue - one value under a new name (the target key is created as needed).
int RegCopyValue(HKEY sourceRoot, const char16_t* sourceSubkey, const char16_t* name,
                 HKEY targetRoot, const char16_t* targetSubkey, const char16_t* newName);

}  // namespace drelm::common
