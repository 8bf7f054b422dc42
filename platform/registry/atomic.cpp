// atomic.cpp - DWORD updates that read and write in one store step (statistics counters,
// minimum and maximum values), and the subtree test used by copies.
#include <atomic>

#include "platform/registry/keys.h"

namespace drelm::platform::registry {

using namespace detail;

namespace {

// DwordOf - a value's DWORD, when it is one.
std::optional<uint32_t> DwordOf(const ValueRecord& value) {
  if (value.type != REG_DWORD || value.data.size() != 4) return std::nullopt;
  return static_cast<uint32_t>(value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                               value.data[3] << 24);
}

// DwordStep - one value's atomic update: decide() gets the current DWORD (if any) and gives the
// new one (or none, to leave it).
template <class Decide>
LONG DwordStep(HKEY hKey, const char16_t* subKey, const char16_t* valueName, Decide&& decide) {
  return RegUpdateDwords(hKey, subKey, {&valueName, 1}, [&](std::vector<std::optional<uint32_t>>& values) {
    const std::optional<uint32_t> next = decide(values[0]);
    if (next) values[0] = next;
    return next.has_value();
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

LONG RegUpdateDwords(
    HKEY hKey, const char16_t* subKey, std::span<const char16_t* const> names,
    const std::function<bool(std::vector<std::optional<uint32_t>>& values)>& update) {
  HandleEntry e;
  if (LONG r = Resolve(hKey, &e, 0); r != kOk) return r;
  if (!e.store) return kAccessDenied;
  std::vector<std::u16string> parts;
  if (LONG r = SplitPath(subKey, &parts); r != kOk) return r;
  std::vector<std::u16string> valueNames;
  std::vector<std::string> folded;
  for (const char16_t* name : names) {
    valueNames.push_back(ValueName(name));
    folded.push_back(Fold(valueNames.back()));
  }
  return RunOnStore(*e.store, true, [&](Connection& conn) -> LONG {
    int64_t id = 0;
    bool created = false;
    bool mayCreate = (e.access & KEY_CREATE_SUB_KEY) != 0;
    if (LONG r = CreatePath(conn, e.keyId, parts, nullptr, mayCreate, &id, &created); r != kOk)
      return r;
    if (parts.empty() && (e.access & KEY_SET_VALUE) == 0) return kAccessDenied;
    std::vector<std::optional<uint32_t>> read(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      ValueRecord current;
      LONG r = ReadValue(conn, id, folded[i], &current);
      if (r != kOk && r != kNotFound) return r;
      if (r == kOk) read[i] = DwordOf(current);
    }
    std::vector<std::optional<uint32_t>> values = read;
    if (!update(values)) return kOk;
    for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
      // An unchanged DWORD is not written again.
      if (!values[i] || values[i] == read[i]) continue;
      const uint32_t v = *values[i];
      const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
      WriteValue(conn, id, valueNames[i], REG_DWORD, bytes, 4);
    }
    return kOk;
  });
}

uint64_t RegStoreChangeStamp(HKEY hKey) noexcept {
  HandleEntry e;
  try {
    if (ResolveHandle(hKey, &e) == kOk && e.store) return e.store->ChangeStamp();
  } catch (...) {
  }
  static std::atomic<uint64_t> unknown{uint64_t{3} << 62};
  return unknown.fetch_add(1, std::memory_order_relaxed);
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
