// handles.cpp - the handle table, atomic store steps with busy retry, transactions, snapshots.
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/registry/keys.h"

namespace drelm::platform::registry::detail {
namespace {

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<uint64_t, HandleEntry> entries;
  uint64_t next = 0x1000;
};

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

bool IsPredefined(HKEY h) { return h.value >= 0x80000000u && h.value <= 0x80000003u; }

// Backoff - a short pause between retries of a busy store.
void Backoff(int attempt) {
  std::this_thread::sleep_for(std::chrono::microseconds(200 * std::min(attempt + 1, 50)));
}

void ExecQuiet(Connection& conn, const char* sql) noexcept {
  sqlite3_exec(conn.Handle(), sql, nullptr, nullptr, nullptr);
}

}  // namespace

LONG ResolveHandle(HKEY h, HandleEntry* out) {
  if (IsPredefined(h)) {
    LONG error = 0;
    auto store = StoreFor(h, &error);
    if (!store) return error;
    out->store = store;
    out->keyId = kRootKeyId;
    out->access = KEY_ALL_ACCESS;
    out->root = true;
    if (h == HKEY_CLASSES_ROOT) {
      try {
        Lease lease = store->Acquire();  // initialises the store, which finds the classes key
      } catch (const SqliteError& e) {
        return MapSqliteError(e.code);
      }
      out->keyId = store->classesRootId.load();
    }
    return 0;
  }
  HandleTable& t = Handles();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(h.value);
  if (it == t.entries.end()) return 6;  // ERROR_INVALID_HANDLE
  *out = it->second;
  return 0;
}

HKEY NewHandle(HandleEntry entry) {
  HandleTable& t = Handles();
  std::lock_guard lock(t.mutex);
  uint64_t id = t.next;
  t.next += 4;
  entry.root = false;
  t.entries.emplace(id, std::move(entry));
  return HKEY{id};
}

LONG RunOnStoreImpl(Store& store, bool write, LONG (*fn)(void*, Connection&), void* ctx) {
  auto deadline = std::chrono::steady_clock::now() + kBusyDeadline;
  for (int attempt = 0;; ++attempt) {
    try {
      Lease lease = store.Acquire();
      Connection& conn = *lease;
      if (lease.Pinned()) {
        conn.Exec("SAVEPOINT regop");
        LONG r;
        try {
          r = fn(ctx, conn);
        } catch (...) {
          ExecQuiet(conn, "ROLLBACK TO regop");
          ExecQuiet(conn, "RELEASE regop");
          throw;
        }
        if (r != 0 && write) conn.Exec("ROLLBACK TO regop");
        conn.Exec("RELEASE regop");
        return r;
      }
      conn.Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
      LONG r;
      try {
        r = fn(ctx, conn);
        conn.Exec(r != 0 && write ? "ROLLBACK" : "COMMIT");
      } catch (...) {
        ExecQuiet(conn, "ROLLBACK");
        throw;
      }
      if (write && r == 0) store.NoteCommit();
      return r;
    } catch (const SqliteError& e) {
      bool retry = IsBusy(e.code) && store.PinnedConnection() == nullptr &&
                   std::chrono::steady_clock::now() < deadline;
      if (!retry) return MapSqliteError(e.code);
      Backoff(attempt);
    }
  }
}

void ReadSubtree(Connection& conn, int64_t id, SnapKey& into) {
  {
    auto vals = conn.Prepare("SELECT name, folded, type, data FROM vals WHERE key=? ORDER BY id");
    vals.Bind(1, id);
    while (vals.Step()) {
      auto folded = vals.Blob(1);
      into.values.push_back(SnapValue{vals.Text(0), std::string(folded.begin(), folded.end()),
                                      static_cast<uint32_t>(vals.Int(2)), vals.Blob(3)});
    }
  }
  std::vector<int64_t> ids;
  {
    auto keys = conn.Prepare(
        "SELECT id, name, folded, class, written FROM keys WHERE parent=? ORDER BY folded");
    keys.Bind(1, id);
    while (keys.Step()) {
      auto child = std::make_unique<SnapKey>();
      ids.push_back(keys.Int(0));
      child->name = keys.Text(1);
      auto folded = keys.Blob(2);
      child->folded.assign(folded.begin(), folded.end());
      if (!keys.IsNull(3)) child->klass = keys.Text(3);
      child->written = static_cast<uint64_t>(keys.Int(4));
      into.subkeys.push_back(std::move(child));
    }
  }
  for (size_t i = 0; i < ids.size(); ++i) ReadSubtree(conn, ids[i], *into.subkeys[i]);
}

}  // namespace drelm::platform::registry::detail

namespace drelm::platform::registry {

using namespace detail;

// ---- RegTransaction ----

struct RegTransaction::State {
  std::shared_ptr<Store> store;
  std::unique_ptr<Connection> owned;  // the outermost transaction owns the pinned connection
  Connection* conn = nullptr;
};

RegTransaction::RegTransaction() noexcept = default;

RegTransaction::~RegTransaction() { Rollback(); }

LONG RegTransaction::Begin(HKEY hKey) {
  if (state_) return 87;  // ERROR_INVALID_PARAMETER: already begun
  HandleEntry entry;
  if (LONG r = ResolveHandle(hKey, &entry); r != 0) return r;
  if (!entry.store) return 5;  // a snapshot is read-only
  auto state = std::make_unique<State>();
  state->store = entry.store;
  if (Connection* pinned = entry.store->PinnedConnection()) {
    try {
      pinned->Exec("SAVEPOINT regtx");
    } catch (const SqliteError& e) {
      return MapSqliteError(e.code);
    }
    ++pinned->pinDepth;
    state->conn = pinned;
    state_ = std::move(state);
    return 0;
  }
  auto deadline = std::chrono::steady_clock::now() + kBusyDeadline;
  for (int attempt = 0;; ++attempt) {
    try {
      Lease lease = entry.store->Acquire();
      lease->Exec("BEGIN IMMEDIATE");
      state->owned = Store::Take(lease);
      break;
    } catch (const SqliteError& e) {
      if (!IsBusy(e.code) || std::chrono::steady_clock::now() >= deadline)
        return MapSqliteError(e.code);
      Backoff(attempt);
    }
  }
  state->conn = state->owned.get();
  state->conn->pinDepth = 1;
  entry.store->Pin(state->conn);
  state_ = std::move(state);
  return 0;
}

LONG RegTransaction::Commit() {
  if (!state_) return 87;
  std::unique_ptr<State> state = std::move(state_);
  Connection* conn = state->conn;
  LONG result = 0;
  try {
    conn->Exec(state->owned ? "COMMIT" : "RELEASE regtx");
    if (state->owned) state->store->NoteCommit();
  } catch (const SqliteError& e) {
    result = MapSqliteError(e.code);
    ExecQuiet(*conn, state->owned ? "ROLLBACK" : "ROLLBACK TO regtx");
    if (!state->owned) ExecQuiet(*conn, "RELEASE regtx");
  }
  --conn->pinDepth;
  if (state->owned) {
    state->store->Unpin(conn);
    state->store->Release(std::move(state->owned));
  }
  return result;
}

void RegTransaction::Rollback() noexcept {
  if (!state_) return;
  std::unique_ptr<State> state = std::move(state_);
  Connection* conn = state->conn;
  if (state->owned) {
    ExecQuiet(*conn, "ROLLBACK");
  } else {
    ExecQuiet(*conn, "ROLLBACK TO regtx");
    ExecQuiet(*conn, "RELEASE regtx");
  }
  --conn->pinDepth;
  if (state->owned) {
    state->store->Unpin(conn);
    try {
      state->store->Release(std::move(state->owned));
    } catch (...) {
    }
  }
}

// ---- RegSnapshot ----

RegSnapshot::RegSnapshot() noexcept = default;
RegSnapshot::~RegSnapshot() = default;
RegSnapshot::RegSnapshot(RegSnapshot&&) noexcept = default;
RegSnapshot& RegSnapshot::operator=(RegSnapshot&&) noexcept = default;

namespace {

// CopySnapKey - a deep copy of one snapshot key.
std::unique_ptr<SnapKey> CopySnapKey(const SnapKey& from) {
  auto to = std::make_unique<SnapKey>();
  to->name = from.name;
  to->folded = from.folded;
  to->klass = from.klass;
  to->written = from.written;
  to->values = from.values;
  for (const auto& sub : from.subkeys) to->subkeys.push_back(CopySnapKey(*sub));
  return to;
}

}  // namespace

LONG RegSnapshot::Load(HKEY hKey, const char16_t* subKey) {
  HandleEntry entry;
  if (LONG r = ResolveHandle(hKey, &entry); r != 0) return r;
  if ((entry.access & KEY_READ & 0xFFFF) != (KEY_READ & 0xFFFF)) return 5;
  std::vector<std::u16string> parts;
  if (LONG r = SplitPath(subKey, &parts); r != 0) return r;
  std::shared_ptr<SnapKey> tree;
  if (entry.node) {
    const SnapKey* from = SnapWalk(entry.node, parts);
    if (from == nullptr) return 2;
    tree = CopySnapKey(*from);
  } else {
    // The walk to the key and the copy are one read: a concurrent replacement of the tree is
    // seen whole or not at all.
    tree = std::make_shared<SnapKey>();
    LONG r = RunOnStore(*entry.store, false, [&](Connection& conn) -> LONG {
      int64_t id = 0;
      if (LONG w = WalkPath(conn, entry.keyId, parts, &id); w != 0) return w;
      auto top = conn.Prepare("SELECT name, class, written FROM keys WHERE id=?");
      top.Bind(1, id);
      if (!top.Step()) return 1018;  // ERROR_KEY_DELETED
      *tree = SnapKey{};
      tree->name = top.Text(0);
      if (!top.IsNull(1)) tree->klass = top.Text(1);
      tree->written = static_cast<uint64_t>(top.Int(2));
      ReadSubtree(conn, id, *tree);
      return 0;
    });
    if (r != 0) return r;
  }
  HandleEntry snap;
  snap.node = tree.get();
  snap.tree = std::move(tree);
  snap.access = KEY_READ;
  key_.reset(NewHandle(std::move(snap)));
  return 0;
}

LONG RegCloseKey(HKEY hKey) {
  if (IsPredefined(hKey)) return 0;
  HandleTable& t = Handles();
  HandleEntry doomed;  // released outside the lock: it may hold the last reference to a tree
  {
    std::lock_guard lock(t.mutex);
    auto it = t.entries.find(hKey.value);
    if (it == t.entries.end()) return 6;
    doomed = std::move(it->second);
    t.entries.erase(it);
  }
  return 0;
}

}  // namespace drelm::platform::registry
