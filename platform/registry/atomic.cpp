// atomic.cpp - DWORD updates that read and write in one store step (statistics counters,
// minimum and maximum values), and the subtree test used by copies.
#include "platform/registry/keys.h"

namespace drelm::platform::registry {

using namespace detail;

namespace {

// DwordStep - shared frame of the atomic DWORD updates: open or create the key, read the
// current DWORD (if any), let decide() give the new one (or none), write it.
template <class Decide>
LONG DwordStep(HKEY hKey, const char16_t* subKey, const char16_t* valueName, Decide&& decide) {
  HandleEntry e;
  if (LONG r = Resolve(hKey, &e, 0); r != kOk) return r;
  if (!e.store) return kAccessDenied;
  std::vector<std::u16string> parts;
  if (LONG r = SplitPath(subKey, &parts); r != kOk) return r;
  std::u16string name = ValueName(valueName);
  return RunOnStore(*e.store, true, [&](Connection& conn) -> LONG {
    int64_t id = 0;
    bool created = false;
    bool mayCreate = (e.access & KEY_CREATE_SUB_KEY) != 0;
    if (LONG r = CreatePath(conn, e.keyId, parts, nullptr, mayCreate, &id, &created); r != kOk)
      return r;
    if (parts.empty() && (e.access & KEY_SET_VALUE) == 0) return kAccessDenied;
    ValueRecord current;
    LONG r = ReadValue(conn, id, Fold(name), &current);
    if (r != kOk && r != kNotFound) return r;
    std::optional<uint32_t> old;
    if (r == kOk && current.type == REG_DWORD && current.data.size() == 4) {
      old = static_cast<uint32_t>(current.data[0] | current.data[1] << 8 | current.data[2] << 16 |
                                  current.data[3] << 24);
    }
    if (auto next = decide(old)) {
      uint8_t bytes[4] = {static_cast<uint8_t>(*next), static_cast<uint8_t>(*next >> 8),
                          static_cast<uint8_t>(*next >> 16), static_cast<uint8_t>(*next >> 24)};
      WriteValue(conn, id, name, REG_DWORD, bytes, 4);
    }
    return kOk;
  });
}

}  // namespace

LONG RegIsSubkeyOf(HKEY key, HKEY ancestor, bool* within) {
  if (within == nullptr) return kInvalidParameter;
  *within = false;
  HandleEntry k, a;
  if (LONG r = ResolveHandle(key, &k); r != kOk) return r;
  if (LONG r = ResolveHandle(ancestor, &a); r != kOk) return r;
  if (!k.store || !a.store || k.store->File() != a.store->File()) return kOk;
  return RunOnStore(*k.store, false, [&](Connection& conn) -> LONG {
    if (!KeyAlive(conn, k.keyId) || !KeyAlive(conn, a.keyId)) return kKeyDeleted;
    auto q = conn.Prepare(
        "WITH RECURSIVE up(id) AS (SELECT ? UNION ALL "
        " SELECT keys.parent FROM keys JOIN up ON keys.id=up.id WHERE keys.parent<>0) "
        "SELECT 1 FROM up WHERE id=? LIMIT 1");
    q.Bind(1, k.keyId).Bind(2, a.keyId);
    *within = q.Step();
    return kOk;
  });
}

LONG RegIncrementDword(HKEY hKey, const char16_t* subKey, const char16_t* valueName, uint32_t delta,
                       uint32_t* newValue) {
  uint32_t result = 0;
  LONG r = DwordStep(hKey, subKey, valueName, [&](std::optional<uint32_t> old) {
    result = old.value_or(0) + delta;
    return std::optional<uint32_t>(result);
  });
  if (r == kOk && newValue) *newValue = result;
  return r;
}

LONG RegCompareExchangeDword(HKEY hKey, const char16_t* subKey, const char16_t* valueName,
                             bool expectMissing, uint32_t expected, uint32_t desired, bool* swapped,
                             uint32_t* previous) {
  bool didSwap = false;
  uint32_t found = 0;
  LONG r = DwordStep(hKey, subKey, valueName, [&](std::optional<uint32_t> old) {
    found = old.value_or(0);
    didSwap = old ? (!expectMissing && *old == expected) : expectMissing;
    return didSwap ? std::optional<uint32_t>(desired) : std::nullopt;
  });
  if (r != kOk) didSwap = false;
  if (swapped) *swapped = didSwap;
  if (previous) *previous = found;
  return r;
}

LONG RegUpdateDwordExtreme(HKEY hKey, const char16_t* subKey, const char16_t* valueName,
                           uint32_t value, RegExtreme which, uint32_t* stored) {
  uint32_t now = 0;
  LONG r = DwordStep(hKey, subKey, valueName, [&](std::optional<uint32_t> old) {
    bool replace = !old || (which == RegExtreme::kMin ? value < *old : value > *old);
    now = replace ? value : *old;
    return replace ? std::optional<uint32_t>(value) : std::nullopt;
  });
  if (r == kOk && stored) *stored = now;
  return r;
}

}  // namespace drelm::platform::registry
