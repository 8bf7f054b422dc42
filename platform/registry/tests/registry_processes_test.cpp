// Several processes on one store: writers bump a shared counter while another process replaces
// a subtree in transactions and readers check every snapshot of it. No update may be lost, no
// caller may see a busy store, no snapshot may show half a replacement, and SQLite's own
// integrity check must pass afterwards.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"

namespace drelm::platform::registry {
namespace {

constexpr int kWriters = 4;
constexpr int kIncrements = 10000;
constexpr int kReaders = 2;
constexpr int kMinRounds = 30;  // replacements and snapshots each side must at least make
constexpr auto kDeadline = std::chrono::seconds(300);
constexpr const char16_t* kTree = u"Software\\Drelm\\Tree";

// DeleteTree - remove parent\name and everything below it (the test's own small walk).
LONG DeleteTree(HKEY parent, const char16_t* name) {
  UniqueHKey key;
  if (LONG r = RegOpenKeyEx(parent, name, 0, KEY_ALL_ACCESS, key.put()); r != 0) return r;
  for (;;) {
    char16_t sub[256];
    uint32_t cch = 256;
    LONG r = RegEnumKeyEx(key.get(), 0, sub, &cch, nullptr, nullptr, nullptr, nullptr);
    if (r == 259) break;
    if (r != 0) return r;
    if (r = DeleteTree(key.get(), sub); r != 0) return r;
  }
  key.reset();
  return RegDeleteKey(parent, name);
}

// ReplaceTree - the tree becomes n numbered subkeys with "Count" = n, in one transaction.
LONG ReplaceTree(uint32_t n) {
  RegTransaction tx;
  if (LONG r = tx.Begin(HKEY_LOCAL_MACHINE); r != 0) return r;
  if (LONG r = DeleteTree(HKEY_LOCAL_MACHINE, kTree); r != 0 && r != 2) return r;
  UniqueHKey tree;
  if (LONG r = RegCreateKeyEx(HKEY_LOCAL_MACHINE, kTree, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              tree.put(), nullptr);
      r != 0)
    return r;
  for (uint32_t i = 1; i <= n; ++i) {
    UniqueHKey sub;
    std::u16string name;
    for (char c : std::to_string(i)) name.push_back(static_cast<char16_t>(c));
    if (LONG r = RegCreateKeyEx(tree.get(), name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                sub.put(), nullptr);
        r != 0)
      return r;
    if (LONG r = RegSetValueEx(sub.get(), u"Index", 0, REG_DWORD,
                               reinterpret_cast<const uint8_t*>(&i), 4);
        r != 0)
      return r;
  }
  if (LONG r = RegSetValueEx(tree.get(), u"Count", 0, REG_DWORD,
                             reinterpret_cast<const uint8_t*>(&n), 4);
      r != 0)
    return r;
  return tx.Commit();
}

// Child bodies: each returns the process exit status (0 good).
int Writer() {
  for (int i = 0; i < kIncrements; ++i)
    if (RegIncrementDword(HKEY_LOCAL_MACHINE, u"Software\\Drelm\\Stats", u"Total", 1) != 0)
      return 1;
  return 0;
}

int Replacer(const std::filesystem::path& stop) {
  for (uint32_t round = 0; round < kMinRounds || !std::filesystem::exists(stop); ++round)
    if (ReplaceTree(round % 9 + 1) != 0) return 1;
  return 0;
}

int Reader(const std::filesystem::path& stop) {
  for (int round = 0; round < kMinRounds || !std::filesystem::exists(stop); ++round) {
    RegSnapshot snap;
    if (LONG r = snap.Load(HKEY_LOCAL_MACHINE, kTree); r != 0) {
      std::fprintf(stderr, "reader: snapshot failed: %d\n", static_cast<int>(r));
      return 1;
    }
    uint32_t count = 0, size = 4, subKeys = 0;
    if (RegQueryValueEx(snap.Key(), u"Count", nullptr, nullptr,
                        reinterpret_cast<uint8_t*>(&count), &size) != 0)
      return 1;
    if (RegQueryInfoKey(snap.Key(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
      return 1;
    if (count != subKeys) return 3;
  }
  return 0;
}

// Spawn - run body in a child process.
template <class Body>
pid_t Spawn(Body body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

// WaitAll - wait for every pid until the deadline; kill the rest after it. Exit statuses in
// order, -1 for a child that was killed or crashed.
std::vector<int> WaitAll(const std::vector<pid_t>& pids,
                         std::chrono::steady_clock::time_point deadline) {
  std::vector<int> status(pids.size(), -2);
  size_t left = pids.size();
  while (left > 0) {
    for (size_t i = 0; i < pids.size(); ++i) {
      if (status[i] != -2) continue;
      int ws = 0;
      if (::waitpid(pids[i], &ws, WNOHANG) == pids[i]) {
        status[i] = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
        --left;
      }
    }
    if (left == 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      for (size_t i = 0; i < pids.size(); ++i)
        if (status[i] == -2) {
          ::kill(pids[i], SIGKILL);
          ::waitpid(pids[i], nullptr, 0);
          status[i] = -1;
        }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

TEST(RegistryProcesses, NoLostUpdatesAndWholeSnapshots) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "regproc-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path dir = tmpl;
  const auto store = dir / "machine.db";
  const auto stop = dir / "stop";
  RegUseStoreFile(RegStore::kMachine, store);
  // The children inherit this process's open connections and must leave them alone.
  ASSERT_EQ(ReplaceTree(3), 0);

  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  std::vector<pid_t> writers, others;
  for (int i = 0; i < kWriters; ++i) writers.push_back(Spawn(Writer));
  others.push_back(Spawn([&] { return Replacer(stop); }));
  for (int i = 0; i < kReaders; ++i) others.push_back(Spawn([&] { return Reader(stop); }));

  std::vector<int> writerStatus = WaitAll(writers, deadline);
  { std::FILE* f = std::fopen(stop.c_str(), "w"); if (f) std::fclose(f); }
  std::vector<int> otherStatus = WaitAll(others, deadline);
  for (int s : writerStatus) EXPECT_EQ(s, 0) << "writer";
  EXPECT_EQ(otherStatus[0], 0) << "replacer";
  for (size_t i = 1; i < otherStatus.size(); ++i) EXPECT_EQ(otherStatus[i], 0) << "reader";

  UniqueHKey stats;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Drelm\\Stats", 0, KEY_READ, stats.put()),
            0);
  uint32_t total = 0, size = 4;
  ASSERT_EQ(RegQueryValueEx(stats.get(), u"Total", nullptr, nullptr,
                            reinterpret_cast<uint8_t*>(&total), &size),
            0);
  EXPECT_EQ(total, static_cast<uint32_t>(kWriters * kIncrements));
  stats.reset();
  RegUseStoreFile(RegStore::kMachine, {});

  // SQLite's own command-line shell is the judge of the file.
  std::string cmd = "sqlite3 '" + store.string() + "' 'PRAGMA integrity_check'";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256] = {};
  std::string out = std::fgets(line, sizeof line, p) ? line : "";
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(out, "ok\n");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace drelm::platform::registry
