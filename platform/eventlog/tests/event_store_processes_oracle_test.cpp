// Several processes on one event store: four writers report 1,000 events each while another
// process keeps reading. Every event must be stored once, a read must never fail or show the
// records out of order, and the sqlite3 shell (not our code) must find the file sound and
// count the same events. The store file does not exist when they start.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "event_log_fixture.h"
#include "platform/eventlog/event_store.h"

namespace drelm::platform::eventlog {
namespace {

using testing::EventLogTest;

constexpr int kWriters = 4;
constexpr uint32_t kEventsPerWriter = 1000;

std::string WriterSource(int w) { return "Writer " + std::to_string(w); }

// Child bodies: each returns the process exit status (0 good).
int Writer(int w) {
  for (uint32_t i = 0; i < kEventsPerWriter; ++i) {
    EventReport r;
    r.source = WriterSource(w);
    r.event_id = 0x40000000u | i;
    r.strings = {std::to_string(i)};
    if (ReportEvent(r) != 0) return 1;
  }
  return 0;
}

int Reader(const std::filesystem::path& done) {
  for (int rounds = 0; !std::filesystem::exists(done) || rounds < 10; ++rounds) {
    std::vector<EventRecord> records;
    if (ReadEvents({{}, 200}, &records) != 0) return 1;
    for (size_t i = 1; i < records.size(); ++i)
      if (records[i].record_number >= records[i - 1].record_number) return 2;
  }
  return 0;
}

int Wait(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Shell - the sqlite3 shell's output for a statement on the store.
std::string Shell(const std::filesystem::path& file, const std::string& sql) {
  std::string command = "sqlite3 '" + file.string() + "' '" + sql + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  int status = ::pclose(pipe);
  if (status != 0) out += " [exit " + std::to_string(status) + "]";
  return out;
}

TEST_F(EventLogTest, FourProcessesWriteWhileOneReads) {
  const auto done = dir_ / "writers-done";
  // No store file yet: the children race to create it, as programs do on a fresh machine.
  pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) ::_exit(Reader(done));
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(Writer(w));
    writers.push_back(pid);
  }
  for (pid_t pid : writers) EXPECT_EQ(Wait(pid), 0) << "a writer failed";
  WriteFile("writers-done", "");
  EXPECT_EQ(Wait(reader), 0) << "a read failed (1) or was out of order (2)";

  std::vector<EventRecord> records;
  ASSERT_EQ(ReadEvents({}, &records), 0u);
  ASSERT_EQ(records.size(), kWriters * kEventsPerWriter);
  // Newest first overall, and so each writer's events from its last to its first.
  std::map<std::string, uint32_t> next;  // the sequence number expected next, per writer
  for (int w = 0; w < kWriters; ++w) next[WriterSource(w)] = kEventsPerWriter - 1;
  for (size_t i = 0; i < records.size(); ++i) {
    const EventRecord& r = records[i];
    if (i > 0) {
      ASSERT_LT(r.record_number, records[i - 1].record_number);
    }
    ASSERT_TRUE(next.count(r.source)) << r.source;
    uint32_t& expected = next[r.source];
    ASSERT_EQ(r.event_id, 0x40000000u | expected) << r.source;
    ASSERT_EQ(r.strings, std::vector<std::string>{std::to_string(expected)});
    --expected;
  }
  for (const auto& [source, n] : next) EXPECT_EQ(n, uint32_t(-1)) << source << " lost events";

  const auto file = dir_ / "events.db";
  EXPECT_EQ(Shell(file, "PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(Shell(file, "SELECT source, count(*), count(DISTINCT event) FROM events GROUP BY source ORDER BY source;"),
            "Writer 0|1000|1000\nWriter 1|1000|1000\nWriter 2|1000|1000\nWriter 3|1000|1000\n");
}

}  // namespace
}  // namespace drelm::platform::eventlog
