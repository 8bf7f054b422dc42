// The crash guard: the message hash, the stored "RCH" ring and the post-crash handling.
#include "engine/config/crash_guard.h"

#include <gtest/gtest.h>

#include "engine/config/config_values.h"
#include "engine/config/tests/config_fixture.h"
#include "platform/registry/registry.h"

namespace drelm::engine::config {
namespace {

namespace reg = platform::registry;

// StoredRing - the 64 hashes of "RCH".
std::vector<uint32_t> StoredRing() {
  const std::u16string path = std::u16string(kLiveKey) + u"\\Status";
  reg::UniqueHKey key;
  if (reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, path.c_str(), 0, reg::KEY_READ, key.put()) != 0)
    return {};
  uint8_t data[256];
  uint32_t size = sizeof data, type = 0;
  if (reg::RegQueryValueEx(key.get(), kCrashGuardValue, nullptr, &type, data, &size) != 0)
    return {};
  EXPECT_EQ(type, reg::REG_BINARY);
  EXPECT_EQ(size, 256u);
  std::vector<uint32_t> ring;
  for (uint32_t at = 0; at + 4 <= size; at += 4)
    ring.push_back(data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
                   uint32_t{data[at + 3]} << 24);
  return ring;
}

TEST(MessageCrashHash, CoversTheFirst512BytesOnly) {
  EXPECT_EQ(MessageCrashHash(""), 0u);
  // 0x01000000 reaches the top bit after seven shifts; the eighth folds in the polynomial.
  EXPECT_EQ(MessageCrashHash("\x01"), 0x488781EDu);
  EXPECT_EQ(MessageCrashHash("\x02"), 0x910F03DAu);
  const std::string a(600, 'a');
  std::string b = a;
  b[599] = 'b';
  EXPECT_EQ(MessageCrashHash(a), MessageCrashHash(b));
  b[511] = 'b';
  EXPECT_NE(MessageCrashHash(a), MessageCrashHash(b));
  EXPECT_NE(MessageCrashHash("short message"), MessageCrashHash("short messagf"));
}

class CrashGuardTest : public testing::ConfigStoreTest {
 protected:
  CrashGuardHooks Hooks() {
    CrashGuardHooks hooks;
    hooks.now = [this] { return now_; };
    hooks.dumpMessage = [this](std::string_view message) -> std::optional<std::u16string> {
      dumps_.emplace_back(message);
      return u"/var/log/drelm/crash-1.dmc";
    };
    hooks.supportAddress = u"support@example.com";
    return hooks;
  }
  // Crashed - a previous run that was processing the messages when it went down.
  void Crashed(const std::vector<std::string>& messages) {
    CrashGuard previous(sink_, Hooks());
    previous.LoadCrashGuardState(false);
    uint32_t hash = 0;
    for (const auto& message : messages)
      ASSERT_TRUE(previous.BeginMessageCrashGuard(message, hash));
  }
  int64_t now_ = 1'000'000;
  std::vector<std::string> dumps_;
};

TEST_F(CrashGuardTest, TheRingIsStoredAfterEveryChange) {
  CrashGuard guard(sink_, Hooks());
  guard.LoadCrashGuardState(false);
  uint32_t first = 0, second = 0;
  ASSERT_TRUE(guard.BeginMessageCrashGuard(std::string_view("message one"), first));
  ASSERT_TRUE(guard.BeginMessageCrashGuard(std::string_view("message two"), second));
  auto ring = StoredRing();
  ASSERT_EQ(ring.size(), 64u);
  EXPECT_EQ(ring[0], first);
  EXPECT_EQ(ring[1], second);
  guard.EndMessageCrashGuard(first);
  ring = StoredRing();
  EXPECT_EQ(ring[0], 0u);
  EXPECT_EQ(ring[1], second);
}

TEST_F(CrashGuardTest, AMessageThatCrashedThePreviousRunIsDumpedOnceAndSkipped) {
  Crashed({"innocent", "poison"});
  CrashGuard guard(sink_, Hooks());
  guard.LoadCrashGuardState(true);
  EXPECT_EQ(guard.SuspectCount(), 2u);
  uint32_t hash = 0;
  EXPECT_TRUE(guard.BeginMessageCrashGuard(std::string_view("another"), hash));
  guard.EndMessageCrashGuard(hash);
  EXPECT_FALSE(guard.BeginMessageCrashGuard(std::string_view("poison"), hash));
  guard.EndMessageCrashGuard(hash);
  ASSERT_EQ(dumps_.size(), 1u);
  EXPECT_EQ(dumps_[0], "poison");
  EXPECT_TRUE(
      sink_.Has("Post crash message dump 2 of 2. Please e-mail the file "
                "'/var/log/drelm/crash-1.dmc' to support@example.com"));
  // A second copy afterwards is processed normally.
  EXPECT_TRUE(guard.BeginMessageCrashGuard(std::string_view("poison"), hash));
  EXPECT_EQ(guard.SuspectCount(), 1u);
}

TEST_F(CrashGuardTest, NoSuspectsAfterACleanStopOrAfterTwoHours) {
  Crashed({"poison"});
  {
    CrashGuard clean(sink_, Hooks());
    clean.LoadCrashGuardState(false);
    uint32_t hash = 0;
    EXPECT_TRUE(clean.BeginMessageCrashGuard(std::string_view("poison"), hash));
  }
  Crashed({"poison"});
  CrashGuard late(sink_, Hooks());
  late.LoadCrashGuardState(true);
  now_ += kSuspectWindowSeconds + 1;
  uint32_t hash = 0;
  EXPECT_TRUE(late.BeginMessageCrashGuard(std::string_view("poison"), hash));
  EXPECT_TRUE(dumps_.empty());
}

}  // namespace
}  // namespace drelm::engine::config
