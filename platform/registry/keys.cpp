// keys.cpp - the store's key and value primitives, and walks in snapshot trees.
#include "platform/registry/keys.h"

#include <algorithm>

namespace drelm::platform::registry::detail {

std::u16string ValueName(const char16_t* name) { return name ? std::u16string(name) : u""; }

// KeyAlive - true while the key exists.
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
    auto ins =
        conn.Prepare("INSERT INTO keys(parent, name, folded, class, written) VALUES(?,?,?,?,?)");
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
