// registry.h - the registry: keys and typed values in SQLite stores, with the Win32 calling shape.
//
// Two stores stand in for the Windows hives: the machine store (HKEY_LOCAL_MACHINE, with
// HKEY_CLASSES_ROOT mapped to its "Software\Classes") in $DRELM_ROOT/var/lib/drelm/machine.db,
// and one user store per uid (HKEY_CURRENT_USER) in .../user-<uid>.db. Several processes and
// threads read and write one store at once; each call is atomic, and a busy store is waited for
// (bounded), never reported as "locked".
//
// Contract, as on Windows:
//   - every call returns a Win32 code (0 success, 2 missing key or value, 5 access denied or a
//     key with subkeys to delete, 6 bad handle, 87 bad parameter, 161 a path with an empty
//     component or a leading backslash, 234 buffer too small,
//     259 no more items, 1018 the key behind an open handle was deleted, 1460 store busy past
//     the deadline);
//   - key and value names are UTF-16, compared case-insensitively and stored as first written;
//     subkeys enumerate in the order of their upper-cased names, values in creation order;
//   - value data is kept as the exact bytes given, with the Windows type codes (REG_SZ is
//     UTF-16LE with its terminator, REG_DWORD 4 bytes little-endian);
//   - sizes of names are in characters (the terminator counts in the buffer size, not in the
//     length returned), sizes of data in bytes;
//   - a handle stays valid until RegCloseKey (or its UniqueHKey goes); a handle from a
//     RegSnapshot reads the snapshot's frozen tree and refuses writes (5).
//
// Additions that Windows lacks: RegTransaction (a series of calls on one store, committed
// together: readers see all or none of it), RegSnapshot (a consistent in-memory copy of a tree),
// atomic DWORD updates for statistics, the store's change stamp, and the test hook
// RegUseStoreFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace drelm::platform::registry {

using LONG = int32_t;
using REGSAM = uint32_t;

// HKEY - a key handle: a predefined root or a value from RegOpenKeyEx/RegCreateKeyEx.
struct HKEY {
  uint64_t value = 0;
  constexpr HKEY() noexcept = default;
  constexpr HKEY(std::nullptr_t) noexcept {}
  constexpr explicit HKEY(uint64_t v) noexcept : value(v) {}
  constexpr explicit operator bool() const noexcept { return value != 0; }
  friend constexpr bool operator==(HKEY, HKEY) noexcept = default;
};

inline constexpr HKEY HKEY_CLASSES_ROOT{0x80000000u};
inline constexpr HKEY HKEY_CURRENT_USER{0x80000001u};
inline constexpr HKEY HKEY_LOCAL_MACHINE{0x80000002u};
inline constexpr HKEY HKEY_USERS{0x80000003u};  // not backed: calls on it give 6

// Value types (Windows codes).
inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_DWORD_BIG_ENDIAN = 5;
inline constexpr uint32_t REG_LINK = 6;
inline constexpr uint32_t REG_MULTI_SZ = 7;
inline constexpr uint32_t REG_RESOURCE_LIST = 8;
inline constexpr uint32_t REG_FULL_RESOURCE_DESCRIPTOR = 9;
inline constexpr uint32_t REG_RESOURCE_REQUIREMENTS_LIST = 10;
inline constexpr uint32_t REG_QWORD = 11;

// Access rights (checked on the handle: a read-only handle cannot write).
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_EXECUTE = 0x20019;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// RegCreateKeyEx options (accepted; every key is kept on disk) and dispositions.
inline constexpr uint32_t REG_OPTION_NON_VOLATILE = 0;
inline constexpr uint32_t REG_OPTION_VOLATILE = 1;
inline constexpr uint32_t REG_OPTION_BACKUP_RESTORE = 4;
inline constexpr uint32_t REG_CREATED_NEW_KEY = 1;
inline constexpr uint32_t REG_OPENED_EXISTING_KEY = 2;

// Limits, as on Windows.
inline constexpr size_t kMaxKeyNameChars = 255;
inline constexpr size_t kMaxValueNameChars = 16383;

// Win32 codes this module returns beyond those of platform/text/last_error.h.
inline constexpr LONG kErrorBadPathname = 161;
inline constexpr LONG kErrorDiskFull = 112;
inline constexpr LONG kErrorRegistryIoFailed = 1016;
inline constexpr LONG kErrorBadDb = 1009;

// RegOpenKeyEx - open root\subKey (null or empty: the root itself) with the given access.
[[nodiscard]] LONG RegOpenKeyEx(HKEY hKey, const char16_t* lpSubKey, uint32_t ulOptions,
                                REGSAM samDesired, HKEY* phkResult);

// RegCreateKeyEx - open root\subKey, creating every missing key of the path; disposition, when
// given, receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. lpClass may be null.
[[nodiscard]] LONG RegCreateKeyEx(HKEY hKey, const char16_t* lpSubKey, uint32_t Reserved,
                                  const char16_t* lpClass, uint32_t dwOptions, REGSAM samDesired,
                                  const void* lpSecurityAttributes, HKEY* phkResult,
                                  uint32_t* lpdwDisposition);

// RegCloseKey - release a handle (predefined roots: no-op).
LONG RegCloseKey(HKEY hKey);

// RegQueryValueEx - type and data of one value (null or empty name: the unnamed value).
// lpData null with lpcbData: only the size. A buffer too small: 234 and *lpcbData = size.
[[nodiscard]] LONG RegQueryValueEx(HKEY hKey, const char16_t* lpValueName, uint32_t* lpReserved,
                                   uint32_t* lpType, uint8_t* lpData, uint32_t* lpcbData);

// RegSetValueEx - create or replace one value with the exact bytes given.
[[nodiscard]] LONG RegSetValueEx(HKEY hKey, const char16_t* lpValueName, uint32_t Reserved,
                                 uint32_t dwType, const uint8_t* lpData, uint32_t cbData);

// RegEnumKeyEx - the index-th subkey's name (and class); 259 past the end. *lpcchName is the
// buffer size in characters on entry and the name's length on return. lpftLastWriteTime, when
// given, receives the key's last write as a FILETIME count (100 ns since 1601).
[[nodiscard]] LONG RegEnumKeyEx(HKEY hKey, uint32_t dwIndex, char16_t* lpName, uint32_t* lpcchName,
                                uint32_t* lpReserved, char16_t* lpClass, uint32_t* lpcchClass,
                                uint64_t* lpftLastWriteTime);

// RegEnumValue - the index-th value (creation order): name, type and data; 259 past the end.
[[nodiscard]] LONG RegEnumValue(HKEY hKey, uint32_t dwIndex, char16_t* lpValueName,
                                uint32_t* lpcchValueName, uint32_t* lpReserved, uint32_t* lpType,
                                uint8_t* lpData, uint32_t* lpcbData);

// RegQueryInfoKey - counts and maximum sizes of a key's subkeys and values (lengths in
// characters without terminator, data in bytes); every out pointer may be null.
[[nodiscard]] LONG RegQueryInfoKey(HKEY hKey, char16_t* lpClass, uint32_t* lpcchClass,
                                   uint32_t* lpReserved, uint32_t* lpcSubKeys,
                                   uint32_t* lpcbMaxSubKeyLen, uint32_t* lpcbMaxClassLen,
                                   uint32_t* lpcValues, uint32_t* lpcbMaxValueNameLen,
                                   uint32_t* lpcbMaxValueLen, uint32_t* lpcbSecurityDescriptor,
                                   uint64_t* lpftLastWriteTime);

// RegDeleteKey - delete hKey\lpSubKey and its values; 5 when it has subkeys (delete those
// first), 2 when missing. An empty subKey deletes the key of the handle itself; a store's
// root keys cannot be deleted (5).
[[nodiscard]] LONG RegDeleteKey(HKEY hKey, const char16_t* lpSubKey);

// RegDeleteValue - delete one value; 2 when missing.
[[nodiscard]] LONG RegDeleteValue(HKEY hKey, const char16_t* lpValueName);

// RegIsSubkeyOf - within receives whether key is ancestor itself or lies below it (both in one
// store; keys of different stores or of snapshots are never within each other).
[[nodiscard]] LONG RegIsSubkeyOf(HKEY key, HKEY ancestor, bool* within);

// ---- Atomic updates (one store transaction each) ----

// RegIncrementDword - add delta (mod 2^32) to a REG_DWORD value under hKey\subKey (null: hKey),
// creating the key and the value (from 0) as needed; newValue receives the result. A value of
// another type is replaced.
[[nodiscard]] LONG RegIncrementDword(HKEY hKey, const char16_t* subKey, const char16_t* valueName,
                                     uint32_t delta, uint32_t* newValue = nullptr);

// RegCompareExchangeDword - set the REG_DWORD value to desired when it currently equals
// expected (a missing value matches when expectMissing is true); previous receives the value
// found (0 when missing) and swapped whether the value was written. 0 unless the store failed.
[[nodiscard]] LONG RegCompareExchangeDword(HKEY hKey, const char16_t* subKey,
                                           const char16_t* valueName, bool expectMissing,
                                           uint32_t expected, uint32_t desired, bool* swapped,
                                           uint32_t* previous = nullptr);

enum class RegExtreme { kMin, kMax };

// RegUpdateDwordExtreme - store value when the value is missing, not a DWORD, or when value is
// below (kMin) / above (kMax) the stored one; stored receives the value now stored.
[[nodiscard]] LONG RegUpdateDwordExtreme(HKEY hKey, const char16_t* subKey,
                                         const char16_t* valueName, uint32_t value,
                                         RegExtreme which, uint32_t* stored = nullptr);

// RegUpdateDwords - one atomic step over several values of hKey\subKey (created as needed):
// values receives the REG_DWORD value of each name (nullopt when missing or of another type);
// when update returns true, every value it changed is written. update may run more than once
// (a busy store is retried), each time on freshly read values: only its last run counts.
[[nodiscard]] LONG RegUpdateDwords(
    HKEY hKey, const char16_t* subKey, std::span<const char16_t* const> names,
    const std::function<bool(std::vector<std::optional<uint32_t>>& values)>& update);

// RegStoreChangeStamp - a number that changes whenever a write to the store of hKey has been
// committed, by any process of this installation (a cheap read: no store access). Compare
// two readings to tell whether anything was written in between; equal readings mean nothing
// was. When the stamp cannot be kept, every reading differs.
[[nodiscard]] uint64_t RegStoreChangeStamp(HKEY hKey) noexcept;

// ---- RAII ----

// UniqueHKey - owns one handle and closes it.
class UniqueHKey {
 public:
  UniqueHKey() noexcept = default;
  explicit UniqueHKey(HKEY h) noexcept : h_(h) {}
  UniqueHKey(UniqueHKey&& o) noexcept : h_(o.release()) {}
  UniqueHKey& operator=(UniqueHKey&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueHKey(const UniqueHKey&) = delete;
  UniqueHKey& operator=(const UniqueHKey&) = delete;
  ~UniqueHKey() { reset(); }

  [[nodiscard]] HKEY get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return static_cast<bool>(h_); }
  // put - close the current handle and give its slot to an out-parameter.
  HKEY* put() noexcept {
    reset();
    return &h_;
  }
  HKEY release() noexcept {
    HKEY h = h_;
    h_ = HKEY{};
    return h;
  }
  void reset(HKEY h = HKEY{}) noexcept {
    if (h_) RegCloseKey(h_);
    h_ = h;
  }

 private:
  HKEY h_{};
};

// ---- Transactions and snapshots ----

// RegTransaction - while active, every call of this thread on the store of its key runs in
// one write transaction: Commit makes all of it visible at once, destruction without Commit
// rolls it back. Other writers wait; readers keep seeing the old state until Commit.
// Transactions on one store nest (only the outermost commits). Not shared between threads.
class RegTransaction {
 public:
  RegTransaction() noexcept;
  ~RegTransaction();
  RegTransaction(const RegTransaction&) = delete;
  RegTransaction& operator=(const RegTransaction&) = delete;

  // Begin - start the transaction on the store that hKey belongs to (waits for other writers,
  // bounded: 1460 on time-out).
  [[nodiscard]] LONG Begin(HKEY hKey);
  // Commit - make the changes visible; the transaction ends either way.
  [[nodiscard]] LONG Commit();
  // Rollback - drop the changes.
  void Rollback() noexcept;
  [[nodiscard]] bool Active() const noexcept { return state_ != nullptr; }

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// RegSnapshot - a frozen, in-memory copy of one key tree, read in one consistent store read.
// Key() is a read-only handle usable with every read call above (RegOpenKeyEx on it opens
// subkeys of the copy); handles opened from it stay valid after the snapshot is destroyed.
class RegSnapshot {
 public:
  RegSnapshot() noexcept;
  ~RegSnapshot();
  RegSnapshot(RegSnapshot&&) noexcept;
  RegSnapshot& operator=(RegSnapshot&&) noexcept;

  // Load - copy hKey\subKey and everything below it; 2 when the key is missing.
  [[nodiscard]] LONG Load(HKEY hKey, const char16_t* subKey);
  // Key - the handle of the copied key (null before a successful Load).
  [[nodiscard]] HKEY Key() const noexcept { return key_.get(); }

 private:
  UniqueHKey key_;
};

// ---- Store location (tests and tools) ----

enum class RegStore { kMachine, kUser };

// RegStorePath - the file that backs a store: the override if set, else the default path.
[[nodiscard]] std::filesystem::path RegStorePath(RegStore which);

// RegUseStoreFile - use the given file for a store from now on (empty path: back to the
// default). Open handles keep the store they were opened on.
void RegUseStoreFile(RegStore which, const std::filesystem::path& file);

}  // namespace drelm::platform::registry
