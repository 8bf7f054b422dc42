// api.cpp - the Win32-shaped registry calls over store handles and snapshot handles.
#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/registry/handles.h"

namespace drelm::platform::registry {

using namespace detail;

namespace {

constexpr LONG kOk = 0;
constexpr LONG kNotFound = 2;
constexpr LONG kAccessDenied = 5;
constexpr LONG kInvalidParameter = 87;
constexpr LONG kMoreData = 234;
constexpr LONG kNoMoreItems = 259;
constexpr LONG kKeyDeleted = 1018;
constexpr size_t kMaxDepth = 512;

// MapAccess - generic rights to key rights.
REGSAM MapAccess(REGSAM sam) {
  REGSAM out = sam & 0x00FFFFFF;
  if (sam & 0x80000000u) out |= KEY_READ;       // GENERIC_READ
  if (sam & 0x40000000u) out |= KEY_WRITE;      // GENERIC_WRITE
  if (sam & 0x20000000u) out |= KEY_EXECUTE;    // GENERIC_EXECUTE
  if (sam & 0x12000000u) out |= KEY_ALL_ACCESS;  // GENERIC_ALL, MAXIMUM_ALLOWED
  return out;
}

std::u16string ValueName(const char16_t* name) { return name ? std::u16string(name) : u""; }

bool KeyAlive(Connection& conn, int64_t id) {
  auto q = conn.Prepare("SELECT 1 FROM keys WHERE id=?");
  q.Bind(1, id);
  return q.Step();
}

std::optional<int64_t> FindChild(Connection& conn, int64_t parent, const std::string& folded) {
  auto q = conn.Prepare("SELECT id FROM keys WHERE parent=? AND folded=?");
  q.Bind(1, parent).BindBlob(2, folded.data(), folded.size());
  if (!q.Step()) return std::nullopt;
  return q.Int(0);
}

void Touch(Connection& conn, int64_t id) {
  conn.Prepare("UPDATE keys SET written=? WHERE id=?")
      .Bind(1, static_cast<int64_t>(NowFileTime()))
      .Bind(2, id)
      .Step();
}

// CreatePath - the id of start\parts, creating the missing keys; created tells whether the
// last key is new.
LONG CreatePath(Connection& conn, int64_t start, const std::vector<std::u16string>& parts,
                const char16_t* klass, bool mayCreate, int64_t* id, bool* created) {
  if (!KeyAlive(conn, start)) return kKeyDeleted;
  int64_t cur = start;
  *created = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string folded = Fold(parts[i]);
    if (auto next = FindChild(conn, cur, folded)) {
      cur = *next;
      *created = false;
      continue;
    }
    if (!mayCreate) return kAccessDenied;
    auto ins = conn.Prepare(
        "INSERT INTO keys(parent, name, folded, class, written) VALUES(?,?,?,?,?)");
    ins.Bind(1, cur).BindText(2, parts[i]).BindBlob(3, folded.data(), folded.size());
    if (klass != nullptr && i + 1 == parts.size())
      ins.BindText(4, klass);
    else
      ins.BindNull(4);
    ins.Bind(5, static_cast<int64_t>(NowFileTime())).Step();
    Touch(conn, cur);
    cur = conn.LastInsertId();
    *created = true;
  }
  *id = cur;
  return kOk;
}

// CopyName - a name into a caller's buffer (*cch: size with terminator in, length out).
LONG CopyName(const std::u16string& name, char16_t* buffer, uint32_t* cch) {
  if (buffer == nullptr || cch == nullptr) return kInvalidParameter;
  if (name.size() + 1 > *cch) return kMoreData;
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = 0;
  *cch = static_cast<uint32_t>(name.size());
  return kOk;
}

// CopyData - type and data into a caller's buffers, with the Win32 size rules.
LONG CopyData(uint32_t type, const std::vector<uint8_t>& data, uint32_t* lpType, uint8_t* lpData,
              uint32_t* lpcbData) {
  if (lpType) *lpType = type;
  if (lpData != nullptr && lpcbData == nullptr) return kInvalidParameter;
  if (lpcbData == nullptr) return kOk;
  uint32_t size = static_cast<uint32_t>(data.size());
  if (lpData != nullptr && *lpcbData < size) {
    *lpcbData = size;
    return kMoreData;
  }
  if (lpData != nullptr && size != 0) std::memcpy(lpData, data.data(), size);
  *lpcbData = size;
  return kOk;
}

const SnapKey* SnapChild(const SnapKey& key, const std::string& folded) {
  auto it = std::lower_bound(key.subkeys.begin(), key.subkeys.end(), folded,
                             [](const auto& k, const std::string& f) { return k->folded < f; });
  return (it != key.subkeys.end() && (*it)->folded == folded) ? it->get() : nullptr;
}

const SnapValue* SnapFindValue(const SnapKey& key, const std::string& folded) {
  for (const auto& v : key.values)
    if (v.folded == folded) return &v;
  return nullptr;
}

struct ValueRecord {
  std::u16string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

// ReadValue - one value of a store key by folded name.
LONG ReadValue(Connection& conn, int64_t key, const std::string& folded, ValueRecord* out) {
  if (!KeyAlive(conn, key)) return kKeyDeleted;
  auto q = conn.Prepare("SELECT name, type, data FROM vals WHERE key=? AND folded=?");
  q.Bind(1, key).BindBlob(2, folded.data(), folded.size());
  if (!q.Step()) return kNotFound;
  out->name = q.Text(0);
  out->type = static_cast<uint32_t>(q.Int(1));
  out->data = q.Blob(2);
  return kOk;
}

// WriteValue - create or replace one value of a store key, keeping its creation position.
void WriteValue(Connection& conn, int64_t key, std::u16string_view name, uint32_t type,
                const uint8_t* data, size_t size) {
  std::string folded = Fold(name);
  conn.Prepare(
          "INSERT INTO vals(key, name, folded, type, data) VALUES(?,?,?,?,?) "
          "ON CONFLICT(key, folded) DO UPDATE SET type=excluded.type, data=excluded.data")
      .Bind(1, key)
      .BindText(2, name)
      .BindBlob(3, folded.data(), folded.size())
      .Bind(4, type)
      .BindBlob(5, data, size)
      .Step();
  Touch(conn, key);
}

LONG Resolve(HKEY h, HandleEntry* e, REGSAM need) {
  if (LONG r = ResolveHandle(h, e); r != kOk) return r;
  if ((e->access & need) != need) return kAccessDenied;
  return kOk;
}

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
      old = static_cast<uint32_t>(current.data[0] | current.data[1] << 8 |
                                  current.data[2] << 16 | current.data[3] << 24);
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

}  // namespace drelm::platform::registry

namespace drelm::platform::registry::detail {

LONG SplitPath(const char16_t* path, std::vector<std::u16string>* parts) {
  parts->clear();
  if (path == nullptr || *path == 0) return kOk;
  std::u16string_view rest(path);
  if (rest.front() == u'\\') return kErrorBadPathname;
  while (!rest.empty()) {
    size_t cut = rest.find(u'\\');
    std::u16string_view part = rest.substr(0, cut);
    if (part.empty()) return kErrorBadPathname;
    if (part.size() > kMaxKeyNameChars) return kInvalidParameter;
    parts->emplace_back(part);
    if (cut == std::u16string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  if (parts->size() > kMaxDepth) return kInvalidParameter;
  return kOk;
}

LONG WalkPath(Connection& conn, int64_t start, const std::vector<std::u16string>& parts,
              int64_t* id) {
  if (!KeyAlive(conn, start)) return kKeyDeleted;
  int64_t cur = start;
  for (const auto& part : parts) {
    auto next = FindChild(conn, cur, Fold(part));
    if (!next) return kNotFound;
    cur = *next;
  }
  *id = cur;
  return kOk;
}

const SnapKey* SnapWalk(const SnapKey* node, const std::vector<std::u16string>& parts) {
  for (const auto& part : parts) {
    if (node == nullptr) break;
    node = SnapChild(*node, Fold(part));
  }
  return node;
}

}  // namespace drelm::platform::registry::detail

namespace drelm::platform::registry {

LONG RegOpenKeyEx(HKEY hKey, const char16_t* lpSubKey, uint32_t, REGSAM samDesired,
                  HKEY* phkResult) {
  if (phkResult == nullptr) return kInvalidParameter;
  *phkResult = HKEY{};
  HandleEntry e;
  if (LONG r = ResolveHandle(hKey, &e); r != kOk) return r;
  std::vector<std::u16string> parts;
  if (LONG r = SplitPath(lpSubKey, &parts); r != kOk) return r;
  HandleEntry out = e;
  out.access = MapAccess(samDesired);
  if (e.node) {
    if (out.access & ~KEY_READ & 0xFFFF) return kAccessDenied;
    out.node = SnapWalk(e.node, parts);
    if (out.node == nullptr) return kNotFound;
  } else {
    LONG r = RunOnStore(*e.store, false, [&](Connection& conn) {
      return WalkPath(conn, e.keyId, parts, &out.keyId);
    });
    if (r != kOk) return r;
  }
  *phkResult = NewHandle(std::move(out));
  return kOk;
}

LONG RegCreateKeyEx(HKEY hKey, const char16_t* lpSubKey, uint32_t, const char16_t* lpClass,
                    uint32_t, REGSAM samDesired, const void*, HKEY* phkResult,
                    uint32_t* lpdwDisposition) {
  if (phkResult == nullptr) return kInvalidParameter;
  *phkResult = HKEY{};
  HandleEntry e;
  if (LONG r = ResolveHandle(hKey, &e); r != kOk) return r;
  if (!e.store) return kAccessDenied;
  std::vector<std::u16string> parts;
  if (LONG r = SplitPath(lpSubKey, &parts); r != kOk) return r;
  HandleEntry out = e;
  out.access = MapAccess(samDesired);
  bool created = false;
  bool mayCreate = (e.access & KEY_CREATE_SUB_KEY) != 0;
  LONG r = RunOnStore(*e.store, true, [&](Connection& conn) {
    return CreatePath(conn, e.keyId, parts, lpClass, mayCreate, &out.keyId, &created);
  });
  if (r != kOk) return r;
  if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *phkResult = NewHandle(std::move(out));
  return kOk;
}

LONG RegQueryValueEx(HKEY hKey, const char16_t* lpValueName, uint32_t*, uint32_t* lpType,
                     uint8_t* lpData, uint32_t* lpcbData) {
  HandleEntry e;
  if (LONG r = Resolve(hKey, &e, KEY_QUERY_VALUE); r != kOk) return r;
  std::string folded = Fold(ValueName(lpValueName));
  ValueRecord value;
  if (e.node) {
    const SnapValue* v = SnapFindValue(*e.node, folded);
    if (v == nullptr) return kNotFound;
    return CopyData(v->type, v->data, lpType, lpData, lpcbData);
  }
  LONG r = RunOnStore(*e.store, false,
                      [&](Connection& conn) { return ReadValue(conn, e.keyId, folded, &value); });
  if (r != kOk) return r;
  return CopyData(value.type, value.data, lpType, lpData, lpcbData);
}

LONG RegSetValueEx(HKEY hKey, const char16_t* lpValueName, uint32_t, uint32_t dwType,
                   const uint8_t* lpData, uint32_t cbData) {
  HandleEntry e;
  if (LONG r = Resolve(hKey, &e, KEY_SET_VALUE); r != kOk) return r;
  if (!e.store) return kAccessDenied;
  if (lpData == nullptr && cbData != 0) return kInvalidParameter;
  std::u16string name = ValueName(lpValueName);
  if (name.size() > kMaxValueNameChars) return kInvalidParameter;
  return RunOnStore(*e.store, true, [&](Connection& conn) -> LONG {
    if (!KeyAlive(conn, e.keyId)) return kKeyDeleted;
    WriteValue(conn, e.keyId, name, dwType, lpData, cbData);
    return kOk;
  });
}

LONG RegEnumKeyEx(HKEY hKey, uint32_t dwIndex, char16_t* lpName, uint32_t* lpcchName, uint32_t*,
                  char16_t* lpClass, uint32_t* lpcchClass, uint64_t* lpftLastWriteTime) {
  HandleEntry e;
  if (LONG r = Resolve(hKey, &e, KEY_ENUMERATE_SUB_KEYS); r != kOk) return r;
  if (lpName == nullptr || lpcchName == nullptr) return kInvalidParameter;
  std::u16string name, klass;
  uint64_t written = 0;
  if (e.node) {
    if (dwIndex >= e.node->subkeys.size()) return kNoMoreItems;
    const SnapKey& k = *e.node->subkeys[dwIndex];
    name = k.name;
    klass = k.klass;
    written = k.written;
  } else {
    LONG r = RunOnStore(*e.store, false, [&](Connection& conn) -> LONG {
      if (!KeyAlive(conn, e.keyId)) return kKeyDeleted;
      auto q = conn.Prepare(
          "SELECT name, class, written FROM keys WHERE parent=? ORDER BY folded LIMIT 1 OFFSET ?");
      q.Bind(1, e.keyId).Bind(2, dwIndex);
      if (!q.Step()) return kNoMoreItems;
      name = q.Text(0);
      if (!q.IsNull(1)) klass = q.Text(1);
      written = static_cast<uint64_t>(q.Int(2));
      return kOk;
    });
    if (r != kOk) return r;
  }
  if (LONG r = CopyName(name, lpName, lpcchName); r != kOk) return r;
  if (lpClass != nullptr) {
    if (LONG r = CopyName(klass, lpClass, lpcchClass); r != kOk) return r;
  } else if (lpcchClass != nullptr) {
    *lpcchClass = static_cast<uint32_t>(klass.size());
  }
  if (lpftLastWriteTime) *lpftLastWriteTime = written;
  return kOk;
}

LONG RegEnumValue(HKEY hKey, uint32_t dwIndex, char16_t* lpValueName, uint32_t* lpcchValueName,
                  uint32_t*, uint32_t* lpType, uint8_t* lpData, uint32_t* lpcbData) {
  HandleEntry e;
  if (LONG r = Resolve(hKey, &e, KEY_QUERY_VALUE); r != kOk) return r;
  if (lpValueName == nullptr || lpcchValueName == nullptr) return kInvalidParameter;
  ValueRecord value;
  if (e.node) {
    if (dwIndex >= e.node->values.size()) return kNoMoreItems;
    const SnapValue& v = e.node->values[dwIndex];
    value = ValueRecord{v.name, v.type, v.data};
  } else {
    LONG r = RunOnStore(*e.store, false, [&](Connection& conn) -> LONG {
      if (!KeyAlive(conn, e.keyId)) return kKeyDeleted;
      auto q = conn.Prepare(
          "SELECT name, type, data FROM vals WHERE key=? ORDER BY id LIMIT 1 OFFSET ?");
      q.Bind(1, e.keyId).Bind(2, dwIndex);
      if (!q.Step()) return kNoMoreItems;
      value.name = q.Text(0);
      value.type = static_cast<uint32_t>(q.Int(1));
      value.data = q.Blob(2);
      return kOk;
    });
    if (r != kOk) return r;
  }
  if (LONG r = CopyName(value.name, lpValueName, lpcchValueName); r != kOk) return r;
  return CopyData(value.type, value.data, lpType, lpData, lpcbData);
}

LONG RegQueryInfoKey(HKEY hKey, char16_t* lpClass, uint32_t* lpcchClass, uint32_t*,
                     uint32_t* lpcSubKeys, uint32_t* lpcbMaxSubKeyLen, uint32_t* lpcbMaxClassLen,
                     uint32_t* lpcValues, uint32_t* lpcbMaxValueNameLen,
                     uint32_t* lpcbMaxValueLen, uint32_t* lpcbSecurityDescriptor,
                     uint64_t* lpftLastWriteTime) {
  HandleEntry e;
  if (LONG r = Resolve(hKey, &e, KEY_QUERY_VALUE); r != kOk) return r;
  struct Info {
    std::u16string klass;
    uint32_t subKeys = 0, maxSubKey = 0, maxClass = 0, values = 0, maxValueName = 0,
             maxValue = 0;
    uint64_t written = 0;
  } info;
  if (e.node) {
    info.klass = e.node->klass;
    info.written = e.node->written;
    info.subKeys = static_cast<uint32_t>(e.node->subkeys.size());
    for (const auto& k : e.node->subkeys) {
      info.maxSubKey = std::max(info.maxSubKey, static_cast<uint32_t>(k->name.size()));
      info.maxClass = std::max(info.maxClass, static_cast<uint32_t>(k->klass.size()));
    }
    info.values = static_cast<uint32_t>(e.node->values.size());
    for (const auto& v : e.node->values) {
      info.maxValueName = std::max(info.maxValueName, static_cast<uint32_t>(v.name.size()));
      info.maxValue = std::max(info.maxValue, static_cast<uint32_t>(v.data.size()));
    }
  } else {
    LONG r = RunOnStore(*e.store, false, [&](Connection& conn) -> LONG {
      {
        auto q = conn.Prepare("SELECT class, written FROM keys WHERE id=?");
        q.Bind(1, e.keyId);
        if (!q.Step()) return kKeyDeleted;
        if (!q.IsNull(0)) info.klass = q.Text(0);
        info.written = static_cast<uint64_t>(q.Int(1));
      }
      {
        auto q = conn.Prepare(
            "SELECT count(*), ifnull(max(length(name)),0)/2, ifnull(max(length(class)),0)/2 "
            "FROM keys WHERE parent=?");
        q.Bind(1, e.keyId).Step();
        info.subKeys = static_cast<uint32_t>(q.Int(0));
        info.maxSubKey = static_cast<uint32_t>(q.Int(1));
        info.maxClass = static_cast<uint32_t>(q.Int(2));
      }
      auto q = conn.Prepare(
          "SELECT count(*), ifnull(max(length(name)),0)/2, ifnull(max(length(data)),0) "
          "FROM vals WHERE key=?");
      q.Bind(1, e.keyId).Step();
      info.values = static_cast<uint32_t>(q.Int(0));
      info.maxValueName = static_cast<uint32_t>(q.Int(1));
      info.maxValue = static_cast<uint32_t>(q.Int(2));
      return kOk;
    });
    if (r != kOk) return r;
  }
  if (lpClass != nullptr) {
    if (LONG r = CopyName(info.klass, lpClass, lpcchClass); r != kOk) return r;
  } else if (lpcchClass != nullptr) {
    *lpcchClass = static_cast<uint32_t>(info.klass.size());
  }
  if (lpcSubKeys) *lpcSubKeys = info.subKeys;
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.maxSubKey;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = info.maxClass;
  if (lpcValues) *lpcValues = info.values;
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.maxValueName;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = info.maxValue;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = info.written;
  return kOk;
}

LONG RegDeleteKey(HKEY hKey, const char16_t* lpSubKey) {
  HandleEntry e;
  if (LONG r = ResolveHandle(hKey, &e); r != kOk) return r;
  if (!e.store) return kAccessDenied;
  if (lpSubKey == nullptr) return kInvalidParameter;
  std::vector<std::u16string> parts;
  if (LONG r = SplitPath(lpSubKey, &parts); r != kOk) return r;
  return RunOnStore(*e.store, true, [&](Connection& conn) -> LONG {
    int64_t id = 0;
    if (LONG r = WalkPath(conn, e.keyId, parts, &id); r != kOk) return r;
    if (id == kRootKeyId || id == e.store->classesRootId.load()) return kAccessDenied;
    {
      auto q = conn.Prepare("SELECT 1 FROM keys WHERE parent=? LIMIT 1");
      q.Bind(1, id);
      if (q.Step()) return kAccessDenied;
    }
    int64_t parent = 0;
    {
      auto q = conn.Prepare("SELECT parent FROM keys WHERE id=?");
      q.Bind(1, id).Step();
      parent = q.Int(0);
    }
    conn.Prepare("DELETE FROM vals WHERE key=?").Bind(1, id).Step();
    conn.Prepare("DELETE FROM keys WHERE id=?").Bind(1, id).Step();
    Touch(conn, parent);
    return kOk;
  });
}

LONG RegDeleteValue(HKEY hKey, const char16_t* lpValueName) {
  HandleEntry e;
  if (LONG r = Resolve(hKey, &e, KEY_SET_VALUE); r != kOk) return r;
  if (!e.store) return kAccessDenied;
  std::string folded = Fold(ValueName(lpValueName));
  return RunOnStore(*e.store, true, [&](Connection& conn) -> LONG {
    if (!KeyAlive(conn, e.keyId)) return kKeyDeleted;
    auto q = conn.Prepare("DELETE FROM vals WHERE key=? AND folded=?");
    q.Bind(1, e.keyId).BindBlob(2, folded.data(), folded.size()).Step();
    if (conn.Changes() == 0) return kNotFound;
    Touch(conn, e.keyId);
    return kOk;
  });
}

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

LONG RegIncrementDword(HKEY hKey, const char16_t* subKey, const char16_t* valueName,
                       uint32_t delta, uint32_t* newValue) {
  uint32_t result = 0;
  LONG r = DwordStep(hKey, subKey, valueName, [&](std::optional<uint32_t> old) {
    result = old.value_or(0) + delta;
    return std::optional<uint32_t>(result);
  });
  if (r == kOk && newValue) *newValue = result;
  return r;
}

LONG RegCompareExchangeDword(HKEY hKey, const char16_t* subKey, const char16_t* valueName,
                             bool expectMissing, uint32_t expected, uint32_t desired,
                             bool* swapped, uint32_t* previous) {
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
