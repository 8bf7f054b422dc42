// Transactions, snapshots, the atomic DWORD updates and the store's change stamp.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "temp_store.h"

namespace drelm::platform::registry {
namespace {

using testing::CreateKey;
using testing::Dword;
using testing::SetValue;

class RegistryConsistency : public testing::TempStoreTest {};

// ReadDword - the DWORD at root\path:name, or -1 when it cannot be read.
int64_t ReadDword(HKEY root, const char16_t* path, const char16_t* name) {
  UniqueHKey key;
  if (RegOpenKeyEx(root, path, 0, KEY_READ, key.put()) != 0) return -1;
  uint32_t v = 0, size = 4, type = 0;
  if (RegQueryValueEx(key.get(), name, nullptr, &type, reinterpret_cast<uint8_t*>(&v), &size) !=
          0 ||
      type != REG_DWORD)
    return -1;
  return v;
}

// ReadDwordFromOtherThread - the same read through another thread (another connection).
int64_t ReadDwordFromOtherThread(HKEY root, const char16_t* path, const char16_t* name) {
  int64_t v = 0;
  std::thread([&] { v = ReadDword(root, path, name); }).join();
  return v;
}

TEST_F(RegistryConsistency, TransactionCommitsAllOrNothing) {
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\T", u"a", REG_DWORD, Dword(1));
  {
    RegTransaction tx;
    ASSERT_EQ(tx.Begin(HKEY_LOCAL_MACHINE), 0);
    SetValue(HKEY_LOCAL_MACHINE, u"Software\\T", u"a", REG_DWORD, Dword(2));
    SetValue(HKEY_LOCAL_MACHINE, u"Software\\T\\New", u"b", REG_DWORD, Dword(3));
    // Inside: the own changes are seen; other readers still see the old tree.
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"Software\\T", u"a"), 2);
    EXPECT_EQ(ReadDwordFromOtherThread(HKEY_LOCAL_MACHINE, u"Software\\T", u"a"), 1);
    EXPECT_EQ(ReadDwordFromOtherThread(HKEY_LOCAL_MACHINE, u"Software\\T\\New", u"b"), -1);
    ASSERT_EQ(tx.Commit(), 0);
  }
  EXPECT_EQ(ReadDwordFromOtherThread(HKEY_LOCAL_MACHINE, u"Software\\T\\New", u"b"), 3);

  {
    RegTransaction tx;
    ASSERT_EQ(tx.Begin(HKEY_LOCAL_MACHINE), 0);
    SetValue(HKEY_LOCAL_MACHINE, u"Software\\T", u"a", REG_DWORD, Dword(9));
    {
      RegTransaction inner;  // nested: its rollback drops only its own part
      ASSERT_EQ(inner.Begin(HKEY_LOCAL_MACHINE), 0);
      SetValue(HKEY_LOCAL_MACHINE, u"Software\\T", u"c", REG_DWORD, Dword(5));
    }
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"Software\\T", u"c"), -1);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"Software\\T", u"a"), 9);
  }  // no commit: rolled back
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"Software\\T", u"a"), 2);
}

TEST_F(RegistryConsistency, SnapshotIsFrozenAndReadOnly) {
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\S\\Domains\\1", u"Name", REG_DWORD, Dword(10));
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\S\\Domains\\2", u"Name", REG_DWORD, Dword(20));
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\S\\Domains", u"Count", REG_DWORD, Dword(2));

  UniqueHKey domains;
  {
    RegSnapshot snap;
    ASSERT_EQ(snap.Load(HKEY_LOCAL_MACHINE, u"software\\s"), 0);
    SetValue(HKEY_LOCAL_MACHINE, u"Software\\S\\Domains", u"Count", REG_DWORD, Dword(3));
    CreateKey(HKEY_LOCAL_MACHINE, u"Software\\S\\Domains\\3");

    EXPECT_EQ(ReadDword(snap.Key(), u"DOMAINS", u"count"), 2);
    EXPECT_EQ(ReadDword(snap.Key(), u"Domains\\2", u"Name"), 20);
    EXPECT_EQ(ReadDword(snap.Key(), u"Domains\\3", u"Name"), -1);
    ASSERT_EQ(RegOpenKeyEx(snap.Key(), u"Domains", 0, KEY_READ | KEY_WOW64_64KEY, domains.put()),
              0);
    uint32_t v = 1;
    EXPECT_EQ(RegSetValueEx(domains.get(), u"x", 0, REG_DWORD, reinterpret_cast<uint8_t*>(&v), 4),
              5);
    UniqueHKey writable;
    EXPECT_EQ(RegOpenKeyEx(snap.Key(), u"Domains", 0, KEY_ALL_ACCESS, writable.put()), 5);
  }
  // A handle from the snapshot outlives it.
  uint32_t subKeys = 0;
  ASSERT_EQ(RegQueryInfoKey(domains.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(subKeys, 2u);

  RegSnapshot missing;
  EXPECT_EQ(missing.Load(HKEY_LOCAL_MACHINE, u"Software\\Absent"), 2);
}

TEST_F(RegistryConsistency, AtomicDwordUpdates) {
  uint32_t out = 0;
  // A value of another type restarts from zero; the sum wraps at 2^32.
  SetValue(HKEY_CURRENT_USER, u"Stats", u"Mails", REG_SZ, testing::Sz(u"x"));
  ASSERT_EQ(RegIncrementDword(HKEY_CURRENT_USER, u"Stats", u"Mails", 5, &out), 0);
  EXPECT_EQ(out, 5u);
  ASSERT_EQ(RegIncrementDword(HKEY_CURRENT_USER, u"Stats", u"Mails", 0xFFFFFFFFu, &out), 0);
  EXPECT_EQ(out, 4u);
  ASSERT_EQ(RegIncrementDword(HKEY_CURRENT_USER, u"New\\Path", u"n", 1, &out), 0);
  EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, u"New\\Path", u"n"), 1);

  struct Case {
    const char* name;
    RegExtreme which;
    uint32_t value;
    uint32_t stored;
  };
  const Case cases[] = {
      {"first_max_is_stored", RegExtreme::kMax, 50, 50},
      {"lower_max_kept", RegExtreme::kMax, 20, 50},
      {"higher_max_stored", RegExtreme::kMax, 70, 70},
      {"first_min_is_stored", RegExtreme::kMin, 70, 70},
      {"higher_min_kept", RegExtreme::kMin, 90, 70},
      {"lower_min_stored", RegExtreme::kMin, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char16_t* name = c.which == RegExtreme::kMax ? u"Max" : u"Min";
    ASSERT_EQ(RegUpdateDwordExtreme(HKEY_CURRENT_USER, u"Stats", name, c.value, c.which, &out), 0);
    EXPECT_EQ(out, c.stored);
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, u"Stats", name), c.stored);
  }

  bool swapped = true;
  uint32_t previous = 0;
  ASSERT_EQ(RegCompareExchangeDword(HKEY_CURRENT_USER, u"Stats", u"Cas", false, 0, 7, &swapped,
                                    &previous),
            0);
  EXPECT_FALSE(swapped);  // missing, and a missing value was not expected
  ASSERT_EQ(RegCompareExchangeDword(HKEY_CURRENT_USER, u"Stats", u"Cas", true, 0, 7, &swapped), 0);
  EXPECT_TRUE(swapped);
  ASSERT_EQ(RegCompareExchangeDword(HKEY_CURRENT_USER, u"Stats", u"Cas", false, 6, 8, &swapped,
                                    &previous),
            0);
  EXPECT_FALSE(swapped);
  EXPECT_EQ(previous, 7u);
  ASSERT_EQ(RegCompareExchangeDword(HKEY_CURRENT_USER, u"Stats", u"Cas", false, 7, 8, &swapped), 0);
  EXPECT_TRUE(swapped);
  EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, u"Stats", u"Cas"), 8);
}

TEST_F(RegistryConsistency, UpdateOfSeveralDwordsInOneStep) {
  SetValue(HKEY_CURRENT_USER, u"Stats", u"A", REG_DWORD, Dword(5));
  SetValue(HKEY_CURRENT_USER, u"Stats", u"Text", REG_SZ, testing::Sz(u"x"));
  const char16_t* names[] = {u"A", u"Missing", u"Text"};
  std::vector<std::optional<uint32_t>> seen;
  auto update = [&](bool write) {
    return RegUpdateDwords(HKEY_CURRENT_USER, u"Stats", names, [&](auto& values) {
      seen = values;
      values[0] = *values[0] + 1;
      values[1] = 9;
      return write;
    });
  };
  ASSERT_EQ(update(false), 0);  // declined: nothing written
  EXPECT_EQ(seen, (std::vector<std::optional<uint32_t>>{5, std::nullopt, std::nullopt}));
  EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, u"Stats", u"A"), 5);
  ASSERT_EQ(update(true), 0);
  EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, u"Stats", u"A"), 6);
  EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, u"Stats", u"Missing"), 9);
  EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, u"Stats", u"Text"), -1);  // left as it was
}

TEST_F(RegistryConsistency, ChangeStampMovesOnlyWithCommittedWrites) {
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\T", u"a", REG_DWORD, Dword(1));
  const uint64_t start = RegStoreChangeStamp(HKEY_LOCAL_MACHINE);
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"Software\\T", u"a"), 1);
  {
    RegTransaction abandoned;
    ASSERT_EQ(abandoned.Begin(HKEY_LOCAL_MACHINE), 0);
    SetValue(HKEY_LOCAL_MACHINE, u"Software\\T", u"a", REG_DWORD, Dword(2));
  }
  EXPECT_EQ(RegStoreChangeStamp(HKEY_LOCAL_MACHINE), start) << "reads and a rollback";
  // A write of another process moves it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(RegIncrementDword(HKEY_LOCAL_MACHINE, u"Software\\T", u"a", 1) == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const uint64_t afterChild = RegStoreChangeStamp(HKEY_LOCAL_MACHINE);
  EXPECT_NE(afterChild, start);
  {
    RegTransaction committed;
    ASSERT_EQ(committed.Begin(HKEY_LOCAL_MACHINE), 0);
    SetValue(HKEY_LOCAL_MACHINE, u"Software\\T", u"a", REG_DWORD, Dword(3));
    EXPECT_EQ(RegStoreChangeStamp(HKEY_LOCAL_MACHINE), afterChild) << "not before the commit";
    ASSERT_EQ(committed.Commit(), 0);
  }
  EXPECT_NE(RegStoreChangeStamp(HKEY_LOCAL_MACHINE), afterChild);
}

TEST_F(RegistryConsistency, ConcurrentThreadsLoseNoIncrement) {
  constexpr int kThreads = 4, kEach = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < kEach; ++i)
        ASSERT_EQ(RegIncrementDword(HKEY_LOCAL_MACHINE, u"Software\\Stats", u"N", 1), 0);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"Software\\Stats", u"N"), kThreads * kEach);
}

}  // namespace
}  // namespace drelm::platform::registry
