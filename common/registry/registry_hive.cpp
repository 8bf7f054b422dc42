// registry_hive.cpp - hive transfer of key trees between the store, files and buffers.
#include "common/registry/registry_hive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/hive/key_transfer.h"
#include "platform/text/last_error.h"
#include "platform/text/utf.h"

namespace drelm::common {
namespace {

namespace hive = platform::hive;
namespace registry = platform::registry;
namespace text = platform::text;

constexpr uint32_t kErrorNoSuchPrivilege = 1313;

// LastPathPart - the name of the key a subkey path ends in (the saved hive's root name).
std::u16string_view LastPathPart(std::u16string_view path) {
  while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  const size_t cut = path.rfind(u'\\');
  return cut == std::u16string_view::npos ? path : path.substr(cut + 1);
}

// StoreAccessible - whether the machine store (or the folder it will be created in) allows mode.
bool StoreAccessible(int mode) {
  std::filesystem::path at = registry::RegStorePath(registry::RegStore::kMachine);
  std::error_code ec;
  while (!at.empty() && !std::filesystem::exists(at, ec) && at != at.parent_path()) {
    at = at.parent_path();
  }
  return ::access(at.c_str(), mode) == 0;
}

// RestoreTree - the checked tree into root\subkey, created as needed, in one transaction.
int32_t RestoreTree(HKEY root, const char16_t* subkey, const hive::HiveKey& tree) {
  registry::RegTransaction transaction;
  LONG rc = transaction.Begin(root);
  if (rc != 0) return HResultFromWin32(rc);
  registry::UniqueHKey target;
  rc = registry::RegCreateKeyEx(root, subkey, 0, nullptr, registry::REG_OPTION_BACKUP_RESTORE,
                                registry::KEY_ALL_ACCESS, nullptr, target.put(), nullptr);
  if (rc != 0) {
    rc = registry::RegCreateKeyEx(root, subkey, 0, nullptr, registry::REG_OPTION_NON_VOLATILE,
                                  registry::KEY_ALL_ACCESS, nullptr, target.put(), nullptr);
  }
  if (rc == 0) rc = hive::RegReplaceKeyTree(target.get(), tree);
  if (rc == 0) rc = transaction.Commit();
  return HResultFromWin32(rc);  // uncommitted, the transaction rolls back as it goes
}

// PrivilegeScope - the two transfer privileges switched on for one save or restore.
class PrivilegeScope {
 public:
  explicit PrivilegeScope(bool restore) : restore_(restore) {
    if (restore_) (void)EnablePrivilege(kSeRestorePrivilege, 1);
    (void)EnablePrivilege(kSeBackupPrivilege, 1);
  }
  ~PrivilegeScope() {
    if (restore_) (void)EnablePrivilege(kSeRestorePrivilege, 0);
    (void)EnablePrivilege(kSeBackupPrivilege, 0);
  }
  PrivilegeScope(const PrivilegeScope&) = delete;
  PrivilegeScope& operator=(const PrivilegeScope&) = delete;

 private:
  bool restore_;
};

// Wide - narrow text as wide, keeping null as null.
struct Wide {
  explicit Wide(const char* narrow) : is_null(narrow == nullptr) {
    if (narrow != nullptr) text = text::Utf8ToUtf16(narrow);
  }
  const char16_t* get() const { return is_null ? nullptr : text.c_str(); }
  std::u16string text;
  bool is_null;
};

}  // namespace

// EnablePrivilege - the store's file permissions stand in for the process token.
int EnablePrivilege(const char16_t* name, int enable) {
  if (name == nullptr) {
    text::SetLastError(kErrorNoSuchPrivilege);
    return 0;
  }
  const std::u16string_view which(name);
  int mode = 0;
  if (which == kSeBackupPrivilege) {
    mode = R_OK;
  } else if (which == kSeRestorePrivilege) {
    mode = W_OK;
  } else {
    text::SetLastError(kErrorNoSuchPrivilege);
    return 0;
  }
  if (enable == 0 || StoreAccessible(mode)) return 1;
  text::SetLastError(text::kErrorPrivilegeNotHeld);
  return 0;
}

// RegSaveKeyToFile - open, remove the old file, save to a new one.
int32_t RegSaveKeyToFile(HKEY root, const char16_t* subkey, const char16_t* file) {
  if (subkey == nullptr || file == nullptr) return kHResultFail;
  registry::UniqueHKey key;
  LONG rc = registry::RegOpenKeyEx(root, subkey, 0, registry::KEY_READ, key.put());
  if (rc != 0) return rc;
  PrivilegeScope privileges(false);
  // Removing first means a link planted at the path is removed, never written through.
  const std::string path = text::Utf16ToUtf8(file);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return static_cast<int32_t>(text::Win32FromErrno(errno));
  return hive::RegSaveKey(key.get(), file, nullptr, LastPathPart(subkey));
}

int32_t RegSaveKeyToFile(HKEY root, const char* subkey, const char* file) {
  return RegSaveKeyToFile(root, Wide(subkey).get(), Wide(file).get());
}

// RegRestoreKeyFromFile - check the file whole, then replace the target in one transaction.
int32_t RegRestoreKeyFromFile(HKEY root, const char16_t* subkey, const char16_t* file, bool force,
                              bool emptyFirst) {
  (void)force;       // nothing holds keys open against a restore here
  (void)emptyFirst;  // a restore always replaces the target's tree whole
  if (subkey == nullptr || file == nullptr) return kHResultFail;
  const std::string path = text::Utf16ToUtf8(file);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return kHResultFail;
  PrivilegeScope privileges(true);
  auto tree = hive::ReadHiveFile(path);
  if (!tree.ok()) return HResultFromWin32(registry::kErrorBadDb);
  return RestoreTree(root, subkey, tree.value());
}

int32_t RegRestoreKeyFromFile(HKEY root, const char* subkey, const char* file, bool force,
                              bool emptyFirst) {
  return RegRestoreKeyFromFile(root, Wide(subkey).get(), Wide(file).get(), force, emptyFirst);
}

int32_t RegRestoreKeyFromFileForce(HKEY root, const char16_t* subkey, const char16_t* file) {
  return RegRestoreKeyFromFile(root, subkey, file, true, true);
}

// CopyKeyThroughHiveFile - save to memory, restore from memory.
int CopyKeyThroughHiveFile(HKEY sourceRoot, const char16_t* sourceSubkey, HKEY targetRoot,
                           const char16_t* targetSubkey, const char16_t* /*folder*/) {
  std::vector<uint8_t> hive;
  if (RegSaveKeyToBuffer(sourceRoot, sourceSubkey, &hive) != 0) return 0;
  return RegRestoreKeyFromBuffer(targetRoot, targetSubkey, hive, true, true) == 0 ? 1 : 0;
}

// RegSaveKeyToBuffer - open and save from one snapshot.
LONG RegSaveKeyToBuffer(HKEY root, const char16_t* subkey, std::vector<uint8_t>* out) {
  if (subkey == nullptr || out == nullptr) return static_cast<LONG>(text::kErrorInvalidParameter);
  registry::UniqueHKey key;
  LONG rc = registry::RegOpenKeyEx(root, subkey, 0, registry::KEY_READ, key.put());
  if (rc != 0) return rc;
  PrivilegeScope privileges(false);
  return hive::RegSaveKeyToBuffer(key.get(), out, LastPathPart(subkey));
}

// RegRestoreKeyFromBuffer - as RegRestoreKeyFromFile, from bytes.
int32_t RegRestoreKeyFromBuffer(HKEY root, const char16_t* subkey, std::span<const uint8_t> hive,
                                bool force, bool emptyFirst) {
  (void)force;
  (void)emptyFirst;
  if (subkey == nullptr) return kHResultFail;
  PrivilegeScope privileges(true);
  auto tree = hive::ReadHive(hive);
  if (!tree.ok()) return HResultFromWin32(registry::kErrorBadDb);
  return RestoreTree(root, subkey, tree.value());
}

}  // namespace drelm::common
