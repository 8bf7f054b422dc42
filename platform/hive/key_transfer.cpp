// key_transfer.cpp - store trees to hive bytes and back, snapshot in, transaction out.
#include "platform/hive/key_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/hive/hive_layout.h"
#include "platform/hive/hive_writer.h"
#include "platform/text/last_error.h"
#include "platform/text/utf.h"

namespace drelm::platform::hive {
namespace {

using namespace registry;

constexpr LONG kSuccess = 0;
constexpr LONG kNoMoreItems = 259;
constexpr LONG kInvalidParameter = 87;

// ReadTree - one key of the snapshot: class from the parent's enumeration, values, subkeys.
LONG ReadTree(HKEY key, unsigned depth, HiveKey& node) {
  if (depth > layout::kMaxDepth) return kErrorBadDb;
  uint32_t max_class = 0;
  uint32_t max_value_name = 0;
  uint32_t max_value_len = 0;
  LONG rc = RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, &max_class, nullptr,
                            &max_value_name, &max_value_len, nullptr, &node.last_write);
  if (rc != kSuccess) return rc;

  std::u16string name(static_cast<size_t>(max_value_name) + 1, u'\0');
  std::vector<uint8_t> data(max_value_len);
  for (uint32_t i = 0;; ++i) {
    uint32_t name_len = static_cast<uint32_t>(name.size());
    uint32_t data_len = static_cast<uint32_t>(data.size());
    uint32_t type = 0;
    rc = RegEnumValue(key, i, name.data(), &name_len, nullptr, &type, data.data(), &data_len);
    if (rc == kNoMoreItems) break;
    if (rc != kSuccess) return rc;
    node.values.push_back(HiveValue{name.substr(0, name_len), type,
                                    std::vector<uint8_t>(data.begin(), data.begin() + data_len)});
  }

  std::u16string sub(kMaxKeyNameChars + 1, u'\0');
  std::u16string cls(static_cast<size_t>(max_class) + 1, u'\0');
  for (uint32_t i = 0;; ++i) {
    uint32_t sub_len = static_cast<uint32_t>(sub.size());
    uint32_t cls_len = static_cast<uint32_t>(cls.size());
    rc = RegEnumKeyEx(key, i, sub.data(), &sub_len, nullptr, cls.data(), &cls_len, nullptr);
    if (rc == kNoMoreItems) break;
    if (rc != kSuccess) return rc;
    HiveKey& child = node.subkeys.emplace_back();
    child.name = sub.substr(0, sub_len);
    child.class_name = cls.substr(0, cls_len);
    UniqueHKey handle;
    rc = RegOpenKeyEx(key, child.name.c_str(), 0, KEY_READ, handle.put());
    if (rc == kSuccess) rc = ReadTree(handle.get(), depth + 1, child);
    if (rc != kSuccess) return rc;
  }
  return kSuccess;
}

// ClearKey - delete every subkey (depth first) and every value of key.
LONG ClearKey(HKEY key) {
  std::u16string name(kMaxValueNameChars + 1, u'\0');
  for (;;) {
    uint32_t len = static_cast<uint32_t>(name.size());
    LONG rc = RegEnumKeyEx(key, 0, name.data(), &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == kNoMoreItems) break;
    if (rc != kSuccess) return rc;
    const std::u16string sub = name.substr(0, len);
    UniqueHKey child;
    rc = RegOpenKeyEx(key, sub.c_str(), 0, KEY_ALL_ACCESS, child.put());
    if (rc == kSuccess) rc = ClearKey(child.get());
    child.reset();
    if (rc == kSuccess) rc = RegDeleteKey(key, sub.c_str());
    if (rc != kSuccess) return rc;
  }
  for (;;) {
    uint32_t len = static_cast<uint32_t>(name.size());
    LONG rc = RegEnumValue(key, 0, name.data(), &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == kNoMoreItems) break;
    if (rc != kSuccess) return rc;
    rc = RegDeleteValue(key, name.substr(0, len).c_str());
    if (rc != kSuccess) return rc;
  }
  return kSuccess;
}

// WriteTree - values and subkeys of node into the (empty) key.
LONG WriteTree(HKEY key, const HiveKey& node) {
  for (const HiveValue& value : node.values) {
    if (value.data.size() > UINT32_MAX) return kInvalidParameter;
    LONG rc = RegSetValueEx(key, value.name.c_str(), 0, value.type, value.data.data(),
                            static_cast<uint32_t>(value.data.size()));
    if (rc != kSuccess) return rc;
  }
  for (const HiveKey& child : node.subkeys) {
    UniqueHKey handle;
    LONG rc = RegCreateKeyEx(key, child.name.c_str(), 0,
                             child.class_name.empty() ? nullptr : child.class_name.c_str(),
                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, handle.put(),
                             nullptr);
    if (rc == kSuccess) rc = WriteTree(handle.get(), child);
    if (rc != kSuccess) return rc;
  }
  return kSuccess;
}

// FileError - the Win32 code of a failed file call; a path that exists (or is a link, which
// O_NOFOLLOW refuses) is 183, as RegSaveKey reports an existing file.
LONG FileError(int error) {
  if (error == EEXIST || error == ELOOP) return static_cast<LONG>(text::kErrorAlreadyExists);
  return static_cast<LONG>(text::Win32FromErrno(error));
}

// WriteNewFile - bytes into a file that must not exist yet (mode 0600); removed on failure.
LONG WriteNewFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return FileError(errno);
  size_t done = 0;
  int error = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    return FileError(error);
  }
  return kSuccess;
}

}  // namespace

LONG RegReadKeyTree(HKEY hKey, std::u16string_view rootName, HiveKey* out) {
  if (out == nullptr) return kInvalidParameter;
  RegSnapshot snapshot;
  LONG rc = snapshot.Load(hKey, nullptr);
  if (rc != kSuccess) return rc;
  HiveKey tree;
  tree.name = rootName;
  rc = ReadTree(snapshot.Key(), 0, tree);
  if (rc == kSuccess) *out = std::move(tree);
  return rc;
}

LONG RegReplaceKeyTree(HKEY hKey, const HiveKey& tree) {
  RegTransaction transaction;
  LONG rc = transaction.Begin(hKey);
  if (rc != kSuccess) return rc;
  rc = ClearKey(hKey);
  if (rc == kSuccess) rc = WriteTree(hKey, tree);
  if (rc != kSuccess) return rc;  // the transaction rolls back on destruction
  return transaction.Commit();
}

LONG RegSaveKeyToBuffer(HKEY hKey, std::vector<uint8_t>* out, std::u16string_view rootName) {
  if (out == nullptr) return kInvalidParameter;
  HiveKey tree;
  LONG rc = RegReadKeyTree(hKey, rootName, &tree);
  if (rc != kSuccess) return rc;
  auto bytes = WriteHive(tree);
  if (!bytes.ok()) return kErrorRegistryIoFailed;
  *out = std::move(bytes).value();
  return kSuccess;
}

LONG RegSaveKey(HKEY hKey, const char16_t* lpFile, const void* /*lpSecurityAttributes*/,
                std::u16string_view rootName) {
  if (lpFile == nullptr || *lpFile == 0) return kInvalidParameter;
  std::vector<uint8_t> bytes;
  const LONG rc = RegSaveKeyToBuffer(hKey, &bytes, rootName);
  if (rc != kSuccess) return rc;
  return WriteNewFile(text::Utf16ToUtf8(lpFile), bytes);
}

LONG RegRestoreKeyFromBuffer(HKEY hKey, std::span<const uint8_t> hive, uint32_t dwFlags,
                             std::string* reason) {
  if ((dwFlags & REG_WHOLE_HIVE_VOLATILE) != 0) return kInvalidParameter;
  auto tree = ReadHive(hive);
  if (!tree.ok()) {
    if (reason != nullptr) *reason = tree.error();
    return kErrorBadDb;
  }
  return RegReplaceKeyTree(hKey, tree.value());
}

LONG RegRestoreKey(HKEY hKey, const char16_t* lpFile, uint32_t dwFlags, std::string* reason) {
  if (lpFile == nullptr || *lpFile == 0) return kInvalidParameter;
  if ((dwFlags & REG_WHOLE_HIVE_VOLATILE) != 0) return kInvalidParameter;
  const std::string path = text::Utf16ToUtf8(lpFile);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return FileError(errno);
  auto tree = ReadHiveFile(path);
  if (!tree.ok()) {
    if (reason != nullptr) *reason = tree.error();
    return kErrorBadDb;
  }
  return RegReplaceKeyTree(hKey, tree.value());
}

}  // namespace drelm::platform::hive
