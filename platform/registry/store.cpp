// store.cpp - SQLite connections, the connection pool, store files and their schema.
#include "platform/registry/store.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

namespace drelm::platform::registry::detail {
namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr auto kInitialiseDeadline = std::chrono::seconds(60);
constexpr size_t kMaxIdleConnections = 8;
// Pages the write-ahead log may hold before a commit folds it into the store file.
constexpr int kCheckpointPages = 128;
// The change stamp file: one 64-bit counter at its start.
constexpr size_t kStampFileSize = 64;

// The thread's pinned connections, one per store at most.
thread_local std::vector<std::pair<const Store*, Connection*>> t_pins;

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " folded BLOB NOT NULL,"
    " class BLOB,"
    " written INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE(parent, folded));"
    "CREATE TABLE IF NOT EXISTS vals("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " key INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " folded BLOB NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE(key, folded));"
    "INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES(1, 0, x'', x'');";

// BusyWait - SQLite's busy handler: short pauses (SQLite's own timeout sleeps up to 100 ms at
// a time, which starves writers under contention); gives up after kBusyTimeoutMs, and the
// caller's retry loop takes over until its deadline.
int BusyWait(void*, int count) {
  static thread_local uint64_t seed = 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(::getpid());
  seed = seed * 6364136223846793005ull + 1442695040888963407ull;
  long pause = std::min<long>(50L << std::min(count, 5), 2000);  // microseconds
  pause += static_cast<long>((seed >> 33) % static_cast<uint64_t>(pause));
  if (count * 2000L > kBusyTimeoutMs * 1000L) return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(pause));
  return 1;
}

[[noreturn]] void Throw(sqlite3* db, int code) {
  throw SqliteError{code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code)};
}

// NoBulkPageCache - SQLite's page caches take their pages as they need them. By default each
// connection's cache first allocates room for 20 pages and writes a header into each, 21 pages
// of memory faulted in before the first read; a short-lived process (corvane-run, one message)
// reads only a handful. Set before SQLite starts; where another part of the process started it
// first, the call is refused and the default stays.
void NoBulkPageCache() {
  static std::once_flag once;
  std::call_once(once, [] {
    static_cast<void>(sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0));
  });
}

// DrelmGroup - the gid of group "drelm", if it exists.
bool DrelmGroup(gid_t* gid) {
  struct group grp {};
  struct group* found = nullptr;
  char buffer[1024];
  if (getgrnam_r("drelm", &grp, buffer, sizeof buffer, &found) != 0 || found == nullptr)
    return false;
  *gid = found->gr_gid;
  return true;
}

// PrepareStoreFile - create a missing store file mode 0660 and a missing store folder mode
// 2770 (SQLite creates its -wal and -shm files there), both group drelm. Only root or a member
// may hand them to the group; otherwise they stay the caller's.
void PrepareStoreFile(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) return;
  gid_t gid = 0;
  bool haveGroup = DrelmGroup(&gid);
  const auto folder = file.parent_path();
  if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0770) == 0) {
      if (haveGroup) (void)::chown(folder.c_str(), static_cast<uid_t>(-1), gid);
      ::chmod(folder.c_str(), 02770);
    }
  }
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
  if (fd < 0) return;  // SQLite's own open reports the failure
  ::fchmod(fd, 0660);
  if (haveGroup) (void)::fchown(fd, static_cast<uid_t>(-1), gid);
  ::close(fd);
}

struct StoreTable {
  std::mutex mutex;
  std::shared_ptr<Store> machine;
  std::map<uid_t, std::shared_ptr<Store>> users;
  std::filesystem::path machineOverride;
  std::filesystem::path userOverride;
};

StoreTable& Stores() {
  static StoreTable table;
  return table;
}

std::filesystem::path DefaultFolder() {
  const char* root = std::getenv("DRELM_ROOT");
  std::filesystem::path base = (root != nullptr && *root != 0) ? root : "/";
  return base / "var/lib/drelm";
}

}  // namespace

// ---- Statement ----

Statement::~Statement() {
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
}

Statement& Statement::Bind(int i, int64_t v) {
  int rc = sqlite3_bind_int64(s_, i, v);
  if (rc != SQLITE_OK) Throw(sqlite3_db_handle(s_), rc);
  return *this;
}

Statement& Statement::BindBlob(int i, const void* data, size_t size) {
  static const char kEmpty = 0;
  int rc = sqlite3_bind_blob64(s_, i, size ? data : &kEmpty, size, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) Throw(sqlite3_db_handle(s_), rc);
  return *this;
}

Statement& Statement::BindText(int i, std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return BindBlob(i, bytes.data(), bytes.size());
}

Statement& Statement::BindNull(int i) {
  int rc = sqlite3_bind_null(s_, i);
  if (rc != SQLITE_OK) Throw(sqlite3_db_handle(s_), rc);
  return *this;
}

bool Statement::Step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Throw(sqlite3_db_handle(s_), rc);
}

int64_t Statement::Int(int col) const { return sqlite3_column_int64(s_, col); }

bool Statement::IsNull(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }

std::u16string Statement::Text(int col) const {
  const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(s_, col));
  size_t n = static_cast<size_t>(sqlite3_column_bytes(s_, col)) / 2;
  std::u16string out(n, u'\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  return out;
}

std::vector<uint8_t> Statement::Blob(int col) const {
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s_, col));
  size_t n = static_cast<size_t>(sqlite3_column_bytes(s_, col));
  return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>{};
}

// ---- Connection ----

Connection::Connection(const std::filesystem::path& file) : owner_(::getpid()) {
  NoBulkPageCache();
  PrepareStoreFile(file);
  int rc =
      sqlite3_open_v2(file.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    SqliteError err{rc, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)};
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw err;
  }
  sqlite3_extended_result_codes(db_, 0);
  sqlite3_busy_handler(db_, BusyWait, nullptr);
  Exec("PRAGMA synchronous=NORMAL");
  // Closing the last connection leaves the log in place: no checkpoint (two syncs) and no
  // deleting it at every process exit, no creating it again (two syncs) at the next start.
  // Commits stay as durable as they were. The first process to open the store after all have
  // closed it reads the log back (SQLite's recovery), so the log is kept short: a commit that
  // finds it over kCheckpointPages folds it into the file.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  int persist = 1;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  sqlite3_wal_autocheckpoint(db_, kCheckpointPages);
  Exec("PRAGMA journal_size_limit=1048576");
}

Connection::~Connection() {
  // In a forked child the handle is the parent's: closing it could checkpoint or unlink files
  // under the parent's feet, so the child leaves it be.
  if (Inherited()) return;
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

bool Connection::Inherited() const noexcept { return ::getpid() != owner_; }

Statement Connection::Prepare(const char* sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) {
    // A statement still stepping belongs to an outer loop: callers never nest one statement.
    if (sqlite3_stmt_busy(it->second)) throw SqliteError{SQLITE_MISUSE, "statement in use"};
    return Statement(it->second);
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) Throw(db_, rc);
  cache_.emplace(sql, stmt);
  return Statement(stmt);
}

void Connection::Exec(const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    SqliteError err{rc, message ? message : sqlite3_errstr(rc)};
    sqlite3_free(message);
    throw err;
  }
}

int64_t Connection::LastInsertId() const noexcept { return sqlite3_last_insert_rowid(db_); }

int Connection::Changes() const noexcept { return sqlite3_changes(db_); }

// ---- Lease and Store ----

Lease::~Lease() {
  if (owned_ && !discard_) store_.Release(std::move(owned_));
}

Store::Store(std::filesystem::path file) : file_(std::move(file)) {}

Store::~Store() {
  if (stamp_ != nullptr) ::munmap(stamp_, kStampFileSize);
}

// MappedStamp - the counter in "<store>-stamp", mapped on first use (created like the store
// file, so every process that may write the store may raise it).
uint64_t* Store::MappedStamp() noexcept {
  std::call_once(stampOnce_, [this] {
    try {
      const std::filesystem::path path = file_.string() + "-stamp";
      PrepareStoreFile(path);
      int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      int protection = PROT_READ | PROT_WRITE;
      if (fd < 0) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        protection = PROT_READ;
      }
      if (fd < 0) return;
      struct stat st {};
      const bool sized = ::fstat(fd, &st) == 0 &&
                         (static_cast<size_t>(st.st_size) >= kStampFileSize ||
                          (protection & PROT_WRITE && ::ftruncate(fd, kStampFileSize) == 0));
      void* map = sized ? ::mmap(nullptr, kStampFileSize, protection, MAP_SHARED, fd, 0) : MAP_FAILED;
      ::close(fd);
      if (map == MAP_FAILED) return;
      stamp_ = static_cast<uint64_t*>(map);
      stampWritable_ = (protection & PROT_WRITE) != 0;
    } catch (...) {
    }
  });
  return stamp_;
}

uint64_t Store::ChangeStamp() noexcept {
  if (uint64_t* stamp = MappedStamp())
    return std::atomic_ref<uint64_t>(*stamp).load(std::memory_order_acquire);
  // No shared counter: every reading differs, so callers always look at the store itself.
  static std::atomic<uint64_t> unknown{uint64_t{1} << 63};
  return unknown.fetch_add(1, std::memory_order_relaxed);
}

void Store::NoteCommit() noexcept {
  uint64_t* stamp = MappedStamp();
  // A read-only mapping belongs to a process that cannot commit a write either.
  if (stamp == nullptr || !stampWritable_) return;
  std::atomic_ref<uint64_t>(*stamp).fetch_add(1, std::memory_order_release);
}

Lease Store::Acquire() {
  if (Connection* pinned = PinnedConnection()) return Lease(*this, nullptr, pinned);
  std::unique_ptr<Connection> conn;
  bool initialise = false;
  {
    std::lock_guard lock(mutex_);
    while (!idle_.empty() && !conn) {
      conn = std::move(idle_.back());
      idle_.pop_back();
      if (conn->Inherited()) conn.reset();  // left open for the parent
    }
    initialise = !initialised_;
  }
  if (!conn) conn = std::make_unique<Connection>(file_);
  if (initialise) {
    Initialise(*conn);
    std::lock_guard lock(mutex_);
    initialised_ = true;
  }
  return Lease(*this, std::move(conn), nullptr);
}

std::unique_ptr<Connection> Store::Take(Lease& lease) noexcept {
  lease.conn_ = nullptr;
  return std::move(lease.owned_);
}

void Store::Release(std::unique_ptr<Connection> conn) {
  std::lock_guard lock(mutex_);
  if (idle_.size() < kMaxIdleConnections) idle_.push_back(std::move(conn));
}

void Store::Pin(Connection* conn) { t_pins.emplace_back(this, conn); }

void Store::Unpin(Connection* conn) {
  std::erase_if(t_pins, [&](const auto& p) { return p.first == this && p.second == conn; });
}

Connection* Store::PinnedConnection() const {
  for (const auto& [store, conn] : t_pins)
    if (store == this) return conn;
  return nullptr;
}

namespace {

// ExistingClassesRoot - the id of "Software\Classes" when a store that is already set up has
// it: one read, no write lock; 0 when the schema or the keys are still to be made.
int64_t ExistingClassesRoot(Connection& conn) {
  try {
    int64_t parent = kRootKeyId;
    for (std::u16string_view name : {u"Software", u"Classes"}) {
      const std::string folded = Fold(name);
      auto sel = conn.Prepare("SELECT id FROM keys WHERE parent=? AND folded=?");
      sel.Bind(1, parent).BindBlob(2, folded.data(), folded.size());
      if (!sel.Step()) return 0;
      parent = sel.Int(0);
    }
    return parent;
  } catch (const SqliteError&) {
    return 0;  // no keys table yet, or the store is busy: the full set-up finds out
  }
}

}  // namespace

// Initialise - WAL mode, the schema, the root key and (machine store) "Software\Classes". A
// store set up before (all of it is made in one transaction) is only read.
void Store::Initialise(Connection& conn) {
  if (const int64_t existing = ExistingClassesRoot(conn); existing != 0) {
    classesRootId.store(existing);
    return;
  }
  auto deadline = std::chrono::steady_clock::now() + kInitialiseDeadline;
  for (;;) {
    try {
      conn.Exec("PRAGMA journal_mode=WAL");
      conn.Exec("BEGIN IMMEDIATE");
      try {
        conn.Exec(kSchema);
        int64_t parent = kRootKeyId;
        for (std::u16string_view name : {u"Software", u"Classes"}) {
          std::string folded = Fold(name);
          {
            auto ins = conn.Prepare(
                "INSERT OR IGNORE INTO keys(parent, name, folded, written) VALUES(?,?,?,?)");
            ins.Bind(1, parent).BindText(2, name).BindBlob(3, folded.data(), folded.size());
            ins.Bind(4, static_cast<int64_t>(NowFileTime())).Step();
          }
          auto sel = conn.Prepare("SELECT id FROM keys WHERE parent=? AND folded=?");
          sel.Bind(1, parent).BindBlob(2, folded.data(), folded.size());
          if (!sel.Step()) throw SqliteError{SQLITE_CORRUPT, "classes root missing"};
          parent = sel.Int(0);
        }
        conn.Exec("COMMIT");
        classesRootId.store(parent);
      } catch (...) {
        sqlite3_exec(conn.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
      return;
    } catch (const SqliteError& e) {
      if (!IsBusy(e.code) || std::chrono::steady_clock::now() > deadline) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

// ---- Store table ----

static std::filesystem::path RegStorePathUnlocked(StoreTable& t, RegStore which) {
  if (which == RegStore::kMachine)
    return t.machineOverride.empty() ? DefaultFolder() / "machine.db" : t.machineOverride;
  if (!t.userOverride.empty()) return t.userOverride;
  return DefaultFolder() / ("user-" + std::to_string(::geteuid()) + ".db");
}

std::shared_ptr<Store> StoreFor(HKEY root, LONG* error) {
  StoreTable& t = Stores();
  std::lock_guard lock(t.mutex);
  if (root == HKEY_LOCAL_MACHINE || root == HKEY_CLASSES_ROOT) {
    if (!t.machine)
      t.machine = std::make_shared<Store>(RegStorePathUnlocked(t, RegStore::kMachine));
    return t.machine;
  }
  if (root == HKEY_CURRENT_USER) {
    auto& slot = t.users[::geteuid()];
    if (!slot) slot = std::make_shared<Store>(RegStorePathUnlocked(t, RegStore::kUser));
    return slot;
  }
  *error = 6;  // ERROR_INVALID_HANDLE
  return nullptr;
}

LONG MapSqliteError(int code) noexcept {
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return 1460;  // ERROR_TIMEOUT
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
      return 5;  // ERROR_ACCESS_DENIED
    case SQLITE_NOMEM:
      return 14;  // ERROR_OUTOFMEMORY
    case SQLITE_FULL:
      return kErrorDiskFull;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return kErrorBadDb;
    case SQLITE_TOOBIG:
      return 87;
    default:
      return kErrorRegistryIoFailed;
  }
}

bool IsBusy(int code) noexcept {
  return (code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED;
}

std::string Fold(std::u16string_view name) {
  std::string out;
  out.reserve(name.size() * 2);
  for (char16_t c : name) {
    char16_t up = c;
    if (c < 0xD800 || c > 0xDFFF) {
      UChar32 u = u_toupper(c);
      if (u <= 0xFFFF) up = static_cast<char16_t>(u);
    }
    out.push_back(static_cast<char>(up >> 8));
    out.push_back(static_cast<char>(up & 0xFF));
  }
  return out;
}

uint64_t NowFileTime() noexcept {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
  return static_cast<uint64_t>(ticks) + 116444736000000000ull;
}

}  // namespace drelm::platform::registry::detail

namespace drelm::platform::registry {

std::filesystem::path RegStorePath(RegStore which) {
  auto& t = detail::Stores();
  std::lock_guard lock(t.mutex);
  return detail::RegStorePathUnlocked(t, which);
}

void RegUseStoreFile(RegStore which, const std::filesystem::path& file) {
  auto& t = detail::Stores();
  std::lock_guard lock(t.mutex);
  if (which == RegStore::kMachine) {
    t.machineOverride = file;
    t.machine.reset();
  } else {
    t.userOverride = file;
    t.users.clear();
  }
}

}  // namespace drelm::platform::registry
