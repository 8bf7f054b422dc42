// store.h - the SQLite file behind one registry store (private to the registry library).
//
// Tables: keys(id, parent, name, folded, class, written) with the root as id 1, and
// vals(id, key, name, folded, type, data). Names are kept as UTF-16LE blobs exactly as first
// written; "folded" is the upper-cased name as UTF-16BE, so a byte comparison orders keys the
// way Windows enumerates them and a unique index makes lookups case-insensitive. Ids come from
// AUTOINCREMENT and are never reused, so a handle on a deleted key can tell (1018).
//
// Connections: each Store keeps a pool; an operation leases one for its duration. A thread in
// a RegTransaction pins its connection, and every lease of that thread on that store gets it.
// A process forked with pooled connections leaves them alone (SQLite handles must not cross a
// fork) and opens its own.
// Commits use synchronous=NORMAL in WAL mode: a crash of any process loses nothing committed;
// a power cut may lose the last commits but never leaves a damaged file. The write-ahead log
// stays when the last connection closes (no checkpoint at close): a short-lived process costs
// no file syncs of its own beyond its commits.
// Change stamp: a 64-bit counter in a small file beside the store ("<store>-stamp", mapped
// shared by every process), raised after each committed write of this library. Reading it is
// one memory load, so a caller can tell cheaply whether anything was committed since it last
// looked; the store stays the truth (a writer outside this library is not counted).
// SQLite failures travel as SqliteError up to RunOnStore, which maps them to Win32 codes and
// retries a busy store until a deadline.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/registry/registry.h"

namespace drelm::platform::registry::detail {

// SqliteError - an SQLite failure inside a store operation.
struct SqliteError {
  int code;
  std::string message;
};

// Statement - a cached prepared statement, reset and unbound when the object goes.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* s) noexcept : s_(s) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& Bind(int i, int64_t v);
  Statement& BindBlob(int i, const void* data, size_t size);
  Statement& BindText(int i, std::u16string_view text);  // as UTF-16LE blob
  Statement& BindNull(int i);
  // Step - true while a row is available; throws SqliteError on failure.
  bool Step();
  [[nodiscard]] int64_t Int(int col) const;
  [[nodiscard]] bool IsNull(int col) const;
  [[nodiscard]] std::u16string Text(int col) const;  // from a UTF-16LE blob
  [[nodiscard]] std::vector<uint8_t> Blob(int col) const;

 private:
  sqlite3_stmt* s_;
};

// Connection - one sqlite3 handle with its statement cache.
class Connection {
 public:
  explicit Connection(const std::filesystem::path& file);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Statement Prepare(const char* sql);
  void Exec(const char* sql);
  [[nodiscard]] int64_t LastInsertId() const noexcept;
  [[nodiscard]] int Changes() const noexcept;
  [[nodiscard]] sqlite3* Handle() const noexcept { return db_; }
  // Inherited - true in a child forked after this connection was opened.
  [[nodiscard]] bool Inherited() const noexcept;

  // Transaction depth of a RegTransaction that pinned this connection (0: none).
  int pinDepth = 0;

 private:
  sqlite3* db_ = nullptr;
  pid_t owner_;  // a connection is never used or closed by a forked child
  std::unordered_map<const char*, sqlite3_stmt*> cache_;
};

class Store;

// Lease - a connection borrowed from a store (or the thread's pinned one).
class Lease {
 public:
  Lease(Store& store, std::unique_ptr<Connection> owned, Connection* pinned) noexcept
      : store_(store), owned_(std::move(owned)), conn_(pinned ? pinned : owned_.get()) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();

  Connection& operator*() const noexcept { return *conn_; }
  Connection* operator->() const noexcept { return conn_; }
  [[nodiscard]] bool Pinned() const noexcept { return !owned_; }
  // Discard - close the connection instead of returning it to the pool (after a failure).
  void Discard() noexcept { discard_ = true; }

  friend class Store;

 private:
  Store& store_;
  std::unique_ptr<Connection> owned_;
  Connection* conn_;
  bool discard_ = false;
};

// Store - one store file.
class Store {
 public:
  explicit Store(std::filesystem::path file);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Acquire - the thread's pinned connection, an idle one, or a new one (throws SqliteError).
  Lease Acquire();
  void Release(std::unique_ptr<Connection> conn);
  // Take - move a leased connection out of its lease (for a transaction that pins it).
  [[nodiscard]] static std::unique_ptr<Connection> Take(Lease& lease) noexcept;

  // Pin / Unpin - bind a connection to the calling thread (RegTransaction).
  void Pin(Connection* conn);
  void Unpin(Connection* conn);
  [[nodiscard]] Connection* PinnedConnection() const;

  [[nodiscard]] const std::filesystem::path& File() const noexcept { return file_; }

  // ChangeStamp - the change stamp; without a mapped stamp file, a new value on every call.
  [[nodiscard]] uint64_t ChangeStamp() noexcept;
  // NoteCommit - raises the change stamp after a committed write.
  void NoteCommit() noexcept;

  // Id of "Software\Classes" (HKEY_CLASSES_ROOT) in a machine store; the root elsewhere.
  std::atomic<int64_t> classesRootId{1};

 private:
  void Initialise(Connection& conn);
  uint64_t* MappedStamp() noexcept;

  std::filesystem::path file_;
  std::once_flag stampOnce_;
  uint64_t* stamp_ = nullptr;  // in the mapped stamp file; null when it could not be mapped
  bool stampWritable_ = false;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
  bool initialised_ = false;
};

inline constexpr int64_t kRootKeyId = 1;

// StoreFor - the store of a predefined root (HKLM, HKCR: machine; HKCU: user); null otherwise.
[[nodiscard]] std::shared_ptr<Store> StoreFor(HKEY root, LONG* error);

// MapSqliteError - the Win32 code for an SQLite result code.
[[nodiscard]] LONG MapSqliteError(int code) noexcept;

// IsBusy - true for the results that mean "another connection holds the lock".
[[nodiscard]] bool IsBusy(int code) noexcept;

// Fold - the comparison form of a name: upper-cased, UTF-16BE bytes.
[[nodiscard]] std::string Fold(std::u16string_view name);

// NowFileTime - the current time as a FILETIME count.
[[nodiscard]] uint64_t NowFileTime() noexcept;

}  // namespace drelm::platform::registry::detail
