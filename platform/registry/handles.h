// handles.h - open key handles and snapshot trees (private to the registry library).
//
// A handle is a number in a process-wide table. Its entry names either a key of a store (by
// id: a deleted key is noticed at the next call, 1018) or a key of a frozen snapshot tree,
// which the entry keeps alive. Predefined roots are resolved on every call, so a test that
// switches store files reaches the new file through HKEY_LOCAL_MACHINE at once.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/store.h"

namespace drelm::platform::registry::detail {

struct SnapValue {
  std::u16string name;
  std::string folded;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

struct SnapKey {
  std::u16string name;
  std::string folded;
  std::u16string klass;
  uint64_t written = 0;
  std::vector<SnapValue> values;                  // creation order
  std::vector<std::unique_ptr<SnapKey>> subkeys;  // folded-name order
};

struct HandleEntry {
  std::shared_ptr<Store> store;  // store-backed handle
  int64_t keyId = 0;
  std::shared_ptr<const SnapKey> tree;  // snapshot-backed handle: the tree's top key...
  const SnapKey* node = nullptr;        // ...and the key of this handle inside it
  REGSAM access = 0;
  bool root = false;  // a predefined root: cannot be deleted
};

// ResolveHandle - the entry of a handle or a predefined root; 6 for an unknown handle.
[[nodiscard]] LONG ResolveHandle(HKEY h, HandleEntry* out);

// NewHandle - register an entry and return its handle.
[[nodiscard]] HKEY NewHandle(HandleEntry entry);

// SplitPath - the components of a subkey path (null or empty: none); 161 for an empty
// component, 87 for one too long.
[[nodiscard]] LONG SplitPath(const char16_t* path, std::vector<std::u16string>* parts);

// WalkPath - the id of start\parts inside the caller's store step; 2 missing, 1018 when start
// was deleted.
[[nodiscard]] LONG WalkPath(Connection& conn, int64_t start,
                            const std::vector<std::u16string>& parts, int64_t* id);

// SnapWalk - the key of node\parts in a snapshot tree; null when missing.
[[nodiscard]] const SnapKey* SnapWalk(const SnapKey* node, const std::vector<std::u16string>& parts);

// ReadSubtree - copy the key id and everything below it (inside the caller's read).
void ReadSubtree(Connection& conn, int64_t id, SnapKey& into);

// RunOnStore - run body(conn) as one atomic step of the store: its own transaction (write:
// BEGIN IMMEDIATE), or a savepoint inside the thread's RegTransaction. A nonzero result of a
// write body rolls the step back. A busy store is retried until the deadline (then 1460);
// other SQLite failures become Win32 codes.
template <class Body>
LONG RunOnStore(Store& store, bool write, Body&& body);

// The time a call keeps retrying a busy store.
inline constexpr auto kBusyDeadline = std::chrono::seconds(60);

LONG RunOnStoreImpl(Store& store, bool write, LONG (*fn)(void*, Connection&), void* ctx);

template <class Body>
LONG RunOnStore(Store& store, bool write, Body&& body) {
  return RunOnStoreImpl(
      store, write,
      [](void* ctx, Connection& conn) -> LONG {
        return (*static_cast<std::remove_reference_t<Body>*>(ctx))(conn);
      },
      &body);
}

}  // namespace drelm::platform::registry::detail
