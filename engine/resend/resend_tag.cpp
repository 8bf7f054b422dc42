// resend_tag.cpp - the installation's HMAC key and the tag over a resend's recipients.
#include "engine/resend/resend_tag.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "engine/message/header_lines.h"
#include "platform/library/shared_library.h"
#include "platform/registry/registry.h"

namespace drelm::engine::resend {

namespace reg = platform::registry;

namespace {

// Crypto - the libcrypto functions of tags, from the library opened at the first tag: most
// processes never make or check one, and need not load it.
struct Crypto {
  decltype(&::HMAC) hmac;
  decltype(&::EVP_sha256) sha256;
  decltype(&::RAND_bytes) randomBytes;
  decltype(&::CRYPTO_memcmp) memcmp;
};

// TheCrypto - the functions; null when the library or one of them is missing.
const Crypto* TheCrypto() {
  static const Crypto* const crypto = []() -> const Crypto* {
    static platform::library::SharedLibrary library(DRELM_CRYPTO_SONAME);
    static const Crypto c{library.Function<decltype(::HMAC)>("HMAC"),
                          library.Function<decltype(::EVP_sha256)>("EVP_sha256"),
                          library.Function<decltype(::RAND_bytes)>("RAND_bytes"),
                          library.Function<decltype(::CRYPTO_memcmp)>("CRYPTO_memcmp")};
    return c.hmac && c.sha256 && c.randomBytes && c.memcmp ? &c : nullptr;
  }();
  return crypto;
}

constexpr size_t kKeySize = 32;
using Key = std::array<uint8_t, kKeySize>;

// OwnOnly - st is this account's and nobody else may read or write it.
bool OwnOnly(const struct stat& st) { return st.st_uid == geteuid() && (st.st_mode & 077) == 0; }

// PrivateFolder - the key's folder, made 0700 when missing; false when it is not ours alone.
bool PrivateFolder(const std::filesystem::path& folder) {
  if (mkdir(folder.c_str(), 0700) == 0) {
    chmod(folder.c_str(), 0700);  // no set-group-id bit from the store's folder
  } else if (errno != EEXIST) {
    return false;
  }
  struct stat st{};
  return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && OwnOnly(st);
}

// ReadKeyFile - the key in path; false when there is none or it is not ours alone.
bool ReadKeyFile(const std::filesystem::path& path, Key* key) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && OwnOnly(st) &&
                  st.st_size == static_cast<off_t>(kKeySize) &&
                  read(fd, key->data(), kKeySize) == static_cast<ssize_t>(kKeySize);
  close(fd);
  return ok;
}

// MakeKeyFile - a new key put in place at path unless another process put one there first.
void MakeKeyFile(const std::filesystem::path& path) {
  Key key{};
  const Crypto* crypto = TheCrypto();
  if (crypto == nullptr || crypto->randomBytes(key.data(), static_cast<int>(key.size())) != 1) return;
  std::string temp = path.string() + ".XXXXXX";
  const int fd = mkstemp(temp.data());  // mode 0600
  if (fd < 0) return;
  const bool written = write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && fsync(fd) == 0;
  close(fd);
  // link() never replaces: the first key in place is the key.
  if (written) (void)link(temp.c_str(), path.c_str());
  unlink(temp.c_str());
}

// TagKey - the installation's key, made when there is none.
std::optional<Key> TagKey() {
  const std::filesystem::path path = ResendKeyFile();
  if (!PrivateFolder(path.parent_path())) return std::nullopt;
  Key key{};
  if (ReadKeyFile(path, &key)) return key;
  MakeKeyFile(path);
  if (ReadKeyFile(path, &key)) return key;
  return std::nullopt;
}

std::string Hex(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Data - what the tag covers: the type, then the entries in a fixed order, each on its line.
std::string Data(int type, std::vector<std::string> entries) {
  std::sort(entries.begin(), entries.end());
  std::string data = "drelm-resend " + std::to_string(type) + "\n";
  for (const std::string& entry : entries) data += entry + "\n";
  return data;
}

}  // namespace

std::filesystem::path ResendKeyFile() {
  return reg::RegStorePath(reg::RegStore::kMachine).parent_path() / "private" / "resend.key";
}

std::optional<std::string> ResendTag(int type, std::vector<std::string> entries) {
  const Crypto* crypto = TheCrypto();
  if (crypto == nullptr) return std::nullopt;
  const std::optional<Key> key = TagKey();
  if (!key) return std::nullopt;
  const std::string data = Data(type, std::move(entries));
  uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!crypto->hmac(crypto->sha256(), key->data(), static_cast<int>(key->size()),
                    reinterpret_cast<const uint8_t*>(data.data()), data.size(), mac, &size))
    return std::nullopt;
  return Hex(mac, size);
}

bool VerifyResendTag(std::string_view tag, int type, std::vector<std::string> entries) {
  const std::optional<std::string> expected = ResendTag(type, std::move(entries));
  return expected && tag.size() == expected->size() &&
         TheCrypto()->memcmp(tag.data(), expected->data(), tag.size()) == 0;
}

bool ReceivedOnReinjection(platform::mailmsg::MailMsgProperties& message) {
  uint32_t value = 0;
  return message.GetDWORD(kPropReceivedOnReinjection, &value) == platform::mailmsg::kSOk &&
         value == 1;
}

std::optional<std::string> TakeResendTag(std::string& content) {
  const size_t end = message::FindHeaderEnd(content);
  const std::string_view headers(content.data(), end);
  std::optional<std::string> value = message::GetHeaderValue(headers, kResendTagHeader);
  if (!value) return std::nullopt;
  size_t size = end;
  if (message::RemoveHeader(content.data(), size, kResendTagHeader)) content.erase(size, end - size);
  const size_t first = value->find_first_not_of(" \t");
  const size_t last = value->find_last_not_of(" \t\r\n");
  return first == std::string::npos ? std::string() : value->substr(first, last - first + 1);
}

}  // namespace drelm::engine::resend
