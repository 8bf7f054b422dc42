// event_store.cpp - the SQLite event store: connections, reports, reads and retention.
//
// Connections are the registry store's (platform/registry/store.h): the same file preparation
// (mode 0660, group drelm), busy handler and synchronous=NORMAL in WAL mode. This file keeps a
// small pool of them for the one event store file, and its own schema.
#include "platform/eventlog/event_store.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "platform/eventlog/event_mirror.h"
#include "platform/registry/store.h"

namespace drelm::platform::eventlog {
namespace {

namespace db = registry::detail;

constexpr auto kBusyDeadline = std::chrono::seconds(60);
constexpr size_t kMaxIdleConnections = 8;

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS events("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " generated INTEGER NOT NULL,"
    " written INTEGER NOT NULL,"
    " source TEXT NOT NULL,"
    " event INTEGER NOT NULL,"
    " type INTEGER NOT NULL,"
    " category INTEGER NOT NULL,"
    " computer TEXT NOT NULL,"
    " strings BLOB NOT NULL);";

const char kInsert[] =
    "INSERT INTO events(generated, written, source, event, type, category, computer, strings)"
    " VALUES(?, ?, CAST(? AS TEXT), ?, ?, ?, CAST(? AS TEXT), ?)";
const char kTrim[] = "DELETE FROM events WHERE id <= ?";
const char kSelect[] =
    "SELECT id, generated, written, source, event, type, category, computer, strings"
    " FROM events ORDER BY id DESC";
const char kSelectBefore[] =
    "SELECT id, generated, written, source, event, type, category, computer, strings"
    " FROM events WHERE id < ? ORDER BY id DESC";

// The process's view of the store: the file, idle connections on it, the retention cap.
struct StoreState {
  std::mutex mutex;
  std::filesystem::path override_file;
  std::filesystem::path file;  // of the pooled connections
  std::vector<std::unique_ptr<db::Connection>> idle;
  uint64_t generation = 0;  // bumped when the file changes: older connections are dropped
  bool initialised = false;
  size_t retention = kDefaultEventRetention;
};

StoreState& State() {
  static StoreState state;
  return state;
}

std::filesystem::path PathUnlocked(const StoreState& s) {
  if (!s.override_file.empty()) return s.override_file;
  const char* root = std::getenv("DRELM_ROOT");
  std::filesystem::path base = (root != nullptr && *root != 0) ? root : "/";
  return base / "var/lib/drelm/events.db";
}

// SwitchFileUnlocked - pool connections on file from now on; the old ones are dropped.
void SwitchFileUnlocked(StoreState& s, std::filesystem::path file) {
  s.file = std::move(file);
  s.idle.clear();
  ++s.generation;
  s.initialised = false;
}

void ExecQuiet(db::Connection& conn, const char* sql) noexcept {
  sqlite3_exec(conn.Handle(), sql, nullptr, nullptr, nullptr);
}

// Initialise - WAL mode and the schema (once per process and file; idempotent across processes).
void Initialise(db::Connection& conn) {
  conn.Exec("PRAGMA journal_mode=WAL");
  conn.Exec("BEGIN IMMEDIATE");
  try {
    conn.Exec(kSchema);
    conn.Exec("COMMIT");
  } catch (...) {
    ExecQuiet(conn, "ROLLBACK");
    throw;
  }
}

// Lease - a pooled connection for one store step; a connection that failed is not pooled.
class Lease {
 public:
  Lease() {
    StoreState& s = State();
    std::filesystem::path file;
    bool initialise;
    {
      std::lock_guard lock(s.mutex);
      // The default path follows DRELM_ROOT, which a test may change between calls.
      if (std::filesystem::path now = PathUnlocked(s); now != s.file) SwitchFileUnlocked(s, now);
      generation_ = s.generation;
      while (!s.idle.empty() && !conn_) {
        conn_ = std::move(s.idle.back());
        s.idle.pop_back();
        if (conn_->Inherited()) conn_.reset();  // the parent's, left alone after a fork
      }
      initialise = !s.initialised;
      file = s.file;
    }
    if (!conn_) conn_ = std::make_unique<db::Connection>(file);
    if (initialise) {
      Initialise(*conn_);
      std::lock_guard lock(s.mutex);
      if (s.generation == generation_) s.initialised = true;
    }
  }
  ~Lease() {
    if (!conn_ || failed_) return;
    StoreState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.generation == generation_ && s.idle.size() < kMaxIdleConnections)
      s.idle.push_back(std::move(conn_));
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  db::Connection& operator*() const noexcept { return *conn_; }
  void Fail() noexcept { failed_ = true; }

 private:
  std::unique_ptr<db::Connection> conn_;
  uint64_t generation_ = 0;
  bool failed_ = false;
};

// Backoff - a short, growing pause between retries of a busy store.
void Backoff(int attempt) {
  std::this_thread::sleep_for(std::chrono::microseconds(200 * std::min(attempt + 1, 50)));
}

// RunStep - body(conn) in its own transaction (write: BEGIN IMMEDIATE); a busy store is
// retried until the deadline (1460), other SQLite failures become Win32 codes, and so does a
// failed allocation (14).
template <class Body>
uint32_t RunStep(bool write, Body&& body) {
  auto deadline = std::chrono::steady_clock::now() + kBusyDeadline;
  for (int attempt = 0;; ++attempt) {
    std::optional<Lease> lease;
    try {
      lease.emplace();
      db::Connection& conn = **lease;
      conn.Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
      try {
        body(conn);
        conn.Exec("COMMIT");
      } catch (...) {
        ExecQuiet(conn, "ROLLBACK");
        throw;
      }
      return 0;
    } catch (const db::SqliteError& e) {
      bool busy = db::IsBusy(e.code);
      if (lease && !busy) lease->Fail();
      if (!busy || std::chrono::steady_clock::now() >= deadline)
        return static_cast<uint32_t>(db::MapSqliteError(e.code));
    } catch (const std::bad_alloc&) {
      return 14;  // ERROR_OUTOFMEMORY: a report never throws at its caller
    }
    Backoff(attempt);
  }
}

// ComputerName - this host's name (read once).
const std::string& ComputerName() {
  static const std::string name = [] {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::string();
    return std::string(buffer);
  }();
  return name;
}

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// PackStrings / UnpackStrings - insertion strings as one blob, each followed by a NUL (a
// string is cut at a NUL of its own, as a C string would be).
std::string PackStrings(const std::vector<std::string>& strings) {
  std::string blob;
  for (const std::string& s : strings) {
    blob.append(s.data(), std::min(s.find('\0'), s.size()));
    blob.push_back('\0');
  }
  return blob;
}

std::vector<std::string> UnpackStrings(const std::vector<uint8_t>& blob) {
  std::vector<std::string> strings;
  size_t start = 0;
  for (size_t i = 0; i < blob.size(); ++i) {
    if (blob[i] != 0) continue;
    strings.emplace_back(reinterpret_cast<const char*>(blob.data()) + start, i - start);
    start = i + 1;
  }
  return strings;
}

std::string BlobText(const db::Statement& st, int col) {
  std::vector<uint8_t> bytes = st.Blob(col);
  return std::string(bytes.begin(), bytes.end());
}

// SameSource - source names compare without regard to ASCII case, as registry key names do.
bool SameSource(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// ValidReport - the limits of the header.
bool ValidReport(const EventReport& report) {
  if (report.source.empty() || report.source.size() > kMaxSourceBytes ||
      report.source.find('\\') != std::string::npos)
    return false;
  if (report.strings.size() > kMaxInsertionStrings) return false;
  size_t bytes = 0;
  for (const std::string& s : report.strings) bytes += s.size() + 1;
  return bytes <= kMaxInsertionBytes;
}

}  // namespace

uint32_t ReportEvent(const EventReport& report) {
  if (!ValidReport(report)) return 87;  // ERROR_INVALID_PARAMETER
  MirrorEvent(report);
  const int64_t generated = NowSeconds();
  const std::string strings = PackStrings(report.strings);
  size_t retention;
  {
    std::lock_guard lock(State().mutex);
    retention = State().retention;
  }
  return RunStep(true, [&](db::Connection& conn) {
    {
      auto ins = conn.Prepare(kInsert);
      ins.Bind(1, generated).Bind(2, NowSeconds());
      ins.BindBlob(3, report.source.data(), report.source.size());
      ins.Bind(4, report.event_id).Bind(5, report.type).Bind(6, report.category);
      ins.BindBlob(7, ComputerName().data(), ComputerName().size());
      ins.BindBlob(8, strings.data(), strings.size());
      ins.Step();
    }
    // Record numbers ascend without gaps, so one range delete keeps the newest `retention`.
    const int64_t last = conn.LastInsertId();
    if (last > static_cast<int64_t>(retention)) {
      auto trim = conn.Prepare(kTrim);
      trim.Bind(1, last - static_cast<int64_t>(retention)).Step();
    }
  });
}

uint32_t ReadEvents(const EventQuery& query, std::vector<EventRecord>* out) {
  std::vector<EventRecord> records;
  uint32_t result = RunStep(false, [&](db::Connection& conn) {
    records.clear();
    auto sel = conn.Prepare(query.before > 0 ? kSelectBefore : kSelect);
    if (query.before > 0) sel.Bind(1, query.before);
    while (sel.Step()) {
      if (query.limit != 0 && records.size() >= query.limit) break;
      std::string source = BlobText(sel, 3);
      if (!query.sources.empty() &&
          std::none_of(query.sources.begin(), query.sources.end(),
                       [&](const std::string& s) { return SameSource(s, source); }))
        continue;
      EventRecord r;
      r.record_number = sel.Int(0);
      r.time_generated = sel.Int(1);
      r.time_written = sel.Int(2);
      r.source = std::move(source);
      r.event_id = static_cast<uint32_t>(sel.Int(4));
      r.type = static_cast<uint16_t>(sel.Int(5));
      r.category = static_cast<uint16_t>(sel.Int(6));
      r.computer = BlobText(sel, 7);
      r.strings = UnpackStrings(sel.Blob(8));
      records.push_back(std::move(r));
    }
  });
  if (result == 0) *out = std::move(records);
  return result;
}

size_t SetEventRetention(size_t count) {
  std::lock_guard lock(State().mutex);
  return std::exchange(State().retention, std::max<size_t>(count, 1));
}

std::filesystem::path EventStorePath() {
  std::lock_guard lock(State().mutex);
  return PathUnlocked(State());
}

void EventStoreUseFile(const std::filesystem::path& file) {
  StoreState& s = State();
  std::lock_guard lock(s.mutex);
  s.override_file = file;
  SwitchFileUnlocked(s, PathUnlocked(s));
}

}  // namespace drelm::platform::eventlog
