// resend_tag.cpp - the installation's HMAC key and the tag over a resend's recipients.
#include "engine/resend/resend_tag.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>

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

bool ReadKey(reg::HKEY key, Key* out) {
  uint32_t type = 0;
  uint32_t size = kKeySize;
  return reg::RegQueryValueEx(key, kTagKeyValue, nullptr, &type, out->data(), &size) == 0 &&
         type == reg::REG_BINARY && size == kKeySize;
}

// TagKey - the stored key, made and stored when there is none.
std::optional<Key> TagKey() {
  reg::UniqueHKey key;
  if (reg::RegCreateKeyEx(reg::HKEY_LOCAL_MACHINE, kTagKeyPath, 0, nullptr, 0,
                          reg::KEY_READ | reg::KEY_WRITE, nullptr, key.put(), nullptr) != 0)
    return std::nullopt;
  Key value{};
  if (ReadKey(key.get(), &value)) return value;
  reg::RegTransaction transaction;
  if (transaction.Begin(key.get()) != 0) return std::nullopt;
  // Another process may have stored one while this one waited.
  if (!ReadKey(key.get(), &value)) {
    const Crypto* crypto = TheCrypto();
    if (crypto == nullptr || crypto->randomBytes(value.data(), static_cast<int>(value.size())) != 1)
      return std::nullopt;
    if (reg::RegSetValueEx(key.get(), kTagKeyValue, 0, reg::REG_BINARY, value.data(),
                           static_cast<uint32_t>(value.size())) != 0)
      return std::nullopt;
  }
  if (transaction.Commit() != 0) return std::nullopt;
  return value;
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
