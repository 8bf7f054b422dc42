// hive_writer.cpp - the regf writer: cell allocation in bins, then keys depth first.
#include "platform/hive/hive_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <string>

#include "platform/hive/hive_layout.h"
#include "platform/hive/hive_names.h"
#include "platform/text/utf.h"

namespace drelm::platform::hive {
namespace {

using namespace layout;

// Entries per "lh" leaf: what Windows fits into one 4 KiB bin before it splits with "ri".
constexpr size_t kLeafMax = 506;
constexpr size_t kIndexMax = 1013;
constexpr size_t kMaxBinsSize = 0x7FFFF000u;

// DefaultSecurityDescriptor - self-relative descriptor: owner Administrators, group SYSTEM,
// DACL allowing Administrators and SYSTEM full control and Users read access, inherited.
std::vector<uint8_t> DefaultSecurityDescriptor() {
  const std::array<uint8_t, 16> admins = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
  const std::array<uint8_t, 16> users = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x21, 2, 0, 0};
  const std::array<uint8_t, 12> system = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  std::vector<uint8_t> acl(8, 0);
  auto add_ace = [&acl](uint32_t mask, const uint8_t* sid, size_t sid_len) {
    const size_t at = acl.size();
    acl.resize(at + 8 + sid_len);
    acl[at] = 0;     // ACCESS_ALLOWED_ACE_TYPE
    acl[at + 1] = 2; // CONTAINER_INHERIT_ACE
    Put16(acl.data() + at + 2, static_cast<uint16_t>(8 + sid_len));
    Put32(acl.data() + at + 4, mask);
    std::memcpy(acl.data() + at + 8, sid, sid_len);
  };
  add_ace(0x000F003F, admins.data(), admins.size());  // KEY_ALL_ACCESS
  add_ace(0x000F003F, system.data(), system.size());
  add_ace(0x00020019, users.data(), users.size());    // KEY_READ
  acl[0] = 2;                                          // ACL_REVISION
  Put16(acl.data() + 2, static_cast<uint16_t>(acl.size()));
  Put16(acl.data() + 4, 3);

  std::vector<uint8_t> sd(20, 0);
  sd[0] = 1;
  Put16(sd.data() + 2, 0x8004);  // SE_SELF_RELATIVE | SE_DACL_PRESENT
  const uint32_t dacl_at = 20;
  const uint32_t owner_at = dacl_at + static_cast<uint32_t>(acl.size());
  const uint32_t group_at = owner_at + static_cast<uint32_t>(admins.size());
  Put32(sd.data() + 4, owner_at);
  Put32(sd.data() + 8, group_at);
  Put32(sd.data() + 16, dacl_at);
  sd.insert(sd.end(), acl.begin(), acl.end());
  sd.insert(sd.end(), admins.begin(), admins.end());
  sd.insert(sd.end(), system.begin(), system.end());
  return sd;
}

// NameBytes - the stored form of a name: Latin-1 bytes when compressible, else UTF-16LE.
std::vector<uint8_t> NameBytes(std::u16string_view name, bool compressed) {
  std::vector<uint8_t> out;
  out.reserve(name.size() * (compressed ? 1 : 2));
  for (char16_t c : name) {
    out.push_back(static_cast<uint8_t>(c));
    if (!compressed) out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

// Describe - a name for error messages.
std::string Describe(std::u16string_view name) { return "\"" + text::Utf16ToUtf8(name) + "\""; }

// HiveBuilder - allocates cells bin by bin and writes the tree into them.
class HiveBuilder {
 public:
  // Build - the whole file, or the first reason the tree cannot be written.
  HiveResult<std::vector<uint8_t>> Build(const HiveKey& root) {
    const std::vector<uint8_t> sd = DefaultSecurityDescriptor();
    security_ = Allocate(kSkDescriptor + sd.size());
    uint32_t root_cell = 0;
    if (security_ == kNoCell || !WriteKey(root, 0, 0, root_cell)) return Fail();
    uint8_t* sk = Payload(security_);
    std::memcpy(sk, "sk", 2);
    Put32(sk + kSkNext, security_);
    Put32(sk + kSkPrev, security_);
    Put32(sk + kSkRefCount, key_count_);
    Put32(sk + kSkDescriptorLen, static_cast<uint32_t>(sd.size()));
    std::memcpy(sk + kSkDescriptor, sd.data(), sd.size());
    CloseBin();

    std::vector<uint8_t> file(kBaseBlockSize, 0);
    uint8_t* base = file.data();
    std::memcpy(base, "regf", 4);
    Put32(base + kBaseSequence1, 1);
    Put32(base + kBaseSequence2, 1);
    Put64(base + kBaseTimestamp, root.last_write);
    Put32(base + kBaseMajor, kMajorVersion);
    Put32(base + kBaseMinor, kMinorVersion);
    Put32(base + kBaseFormat, 1);
    Put32(base + kBaseRootCell, root_cell);
    Put32(base + kBaseBinsSize, static_cast<uint32_t>(bins_.size()));
    Put32(base + kBaseClustering, 1);
    Put32(base + kBaseChecksum, BaseBlockChecksum(base));
    if (!bins_.empty()) Put64(bins_.data() + kBinTimestamp, root.last_write);
    file.insert(file.end(), bins_.begin(), bins_.end());
    return HiveResult<std::vector<uint8_t>>::Ok(std::move(file));
  }

 private:
  HiveResult<std::vector<uint8_t>> Fail() { return HiveResult<std::vector<uint8_t>>::Fail(error_); }

  // Refuse - records why the tree cannot be written.
  bool Refuse(std::string reason) {
    error_ = std::move(reason);
    return false;
  }

  // Payload - the bytes after a cell's size field; valid until the next Allocate.
  uint8_t* Payload(uint32_t cell) { return bins_.data() + cell + 4; }

  // CloseBin - marks the unused end of the current bin as one free cell.
  void CloseBin() {
    if (bin_end_ > next_) Put32(bins_.data() + next_, static_cast<uint32_t>(bin_end_ - next_));
    next_ = bin_end_;
  }

  // Allocate - a zeroed, in-use cell with room for payload bytes; kNoCell when the file is full.
  uint32_t Allocate(size_t payload) {
    const size_t size = (payload + 4 + kCellAlign - 1) / kCellAlign * kCellAlign;
    if (next_ + size > bin_end_) {
      CloseBin();
      const size_t bin_size = (kBinHeaderSize + size + kBinAlign - 1) / kBinAlign * kBinAlign;
      if (bins_.size() + bin_size > kMaxBinsSize) {
        error_ = "the key tree is too large for a hive file";
        return kNoCell;
      }
      const size_t start = bins_.size();
      bins_.resize(start + bin_size, 0);
      std::memcpy(bins_.data() + start, "hbin", 4);
      Put32(bins_.data() + start + kBinOffset, static_cast<uint32_t>(start));
      Put32(bins_.data() + start + kBinSize, static_cast<uint32_t>(bin_size));
      next_ = start + kBinHeaderSize;
      bin_end_ = start + bin_size;
    }
    const auto cell = static_cast<uint32_t>(next_);
    Put32(bins_.data() + cell, static_cast<uint32_t>(-static_cast<int32_t>(size)));
    next_ += size;
    return cell;
  }

  // AllocateBytes - a cell holding exactly the given bytes.
  uint32_t AllocateBytes(const uint8_t* data, size_t size) {
    const uint32_t cell = Allocate(size);
    if (cell != kNoCell && size > 0) std::memcpy(Payload(cell), data, size);
    return cell;
  }

  // SortedOrder - indices of items sorted by name; false (with error_) on a duplicate name.
  template <typename Item>
  bool SortedOrder(const std::vector<Item>& items, const char* what, std::vector<size_t>& order) {
    order.resize(items.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&items](size_t a, size_t b) {
      return CompareNames(items[a].name, items[b].name) < 0;
    });
    for (size_t i = 1; i < order.size(); ++i) {
      if (CompareNames(items[order[i - 1]].name, items[order[i]].name) == 0) {
        return Refuse(std::string("two ") + what + " named " + Describe(items[order[i]].name));
      }
    }
    return true;
  }

  // WriteData - stores value data in its cell(s); returns the data field's value.
  bool WriteData(const std::vector<uint8_t>& data, uint32_t& field) {
    if (data.size() <= kBigDataSegment) {
      field = AllocateBytes(data.data(), data.size());
      return field != kNoCell;
    }
    const size_t segments = (data.size() + kBigDataSegment - 1) / kBigDataSegment;
    if (segments > 0xFFFF) {
      return Refuse("a value is too large for a hive file");
    }
    const uint32_t db = Allocate(kDbSize);
    const uint32_t list = Allocate(4 * segments);
    if (db == kNoCell || list == kNoCell) return false;
    for (size_t i = 0; i < segments; ++i) {
      const size_t at = i * kBigDataSegment;
      const size_t len = std::min(kBigDataSegment, data.size() - at);
      // Four spare bytes per segment, as Windows leaves them; readers rely on the slack.
      const uint32_t seg = Allocate(len + 4);
      if (seg == kNoCell) return false;
      std::memcpy(Payload(seg), data.data() + at, len);
      Put32(Payload(list) + 4 * i, seg);
    }
    uint8_t* p = Payload(db);
    std::memcpy(p, "db", 2);
    Put16(p + kDbCount, static_cast<uint16_t>(segments));
    Put32(p + kDbList, list);
    field = db;
    return true;
  }

  // WriteValue - one "vk" cell and its data.
  bool WriteValue(const HiveValue& value, uint32_t& cell) {
    if (value.name.size() > kMaxValueNameChars) {
      return Refuse("value name longer than 16,383 characters");
    }
    if (value.data.size() > 0x7FFFFFFFu) {
      return Refuse("value " + Describe(value.name) + " is too large for a hive file");
    }
    const bool compressed = IsCompressibleName(value.name);
    const std::vector<uint8_t> name = NameBytes(value.name, compressed);
    cell = Allocate(kVkName + name.size());
    if (cell == kNoCell) return false;
    uint32_t length = static_cast<uint32_t>(value.data.size());
    uint32_t field = 0;
    if (value.data.size() <= kResidentMax) {
      length |= kDataResident;
      uint8_t inline_data[4] = {0, 0, 0, 0};
      std::copy(value.data.begin(), value.data.end(), inline_data);
      field = Get32(inline_data);
    } else if (!WriteData(value.data, field)) {
      return false;
    }
    uint8_t* p = Payload(cell);
    std::memcpy(p, "vk", 2);
    Put16(p + kVkNameLen, static_cast<uint16_t>(name.size()));
    Put32(p + kVkDataLen, length);
    Put32(p + kVkData, field);
    Put32(p + kVkType, value.type);
    Put16(p + kVkFlags, compressed && !name.empty() ? kValueCompressedName : 0);
    std::memcpy(p + kVkName, name.data(), name.size());
    return true;
  }

  // WriteLeaf - one "lh" list over children [from, to) of the sorted order.
  uint32_t WriteLeaf(const HiveKey& key, const std::vector<size_t>& order,
                     const std::vector<uint32_t>& cells, size_t from, size_t to) {
    const uint32_t leaf = Allocate(kListItems + 8 * (to - from));
    if (leaf == kNoCell) return kNoCell;
    uint8_t* p = Payload(leaf);
    std::memcpy(p, "lh", 2);
    Put16(p + kListCount, static_cast<uint16_t>(to - from));
    for (size_t i = from; i < to; ++i) {
      Put32(p + kListItems + 8 * (i - from), cells[i]);
      Put32(p + kListItems + 8 * (i - from) + 4, NameHash(key.subkeys[order[i]].name));
    }
    return leaf;
  }

  // WriteSubkeyList - one "lh" leaf, or an "ri" index over several.
  uint32_t WriteSubkeyList(const HiveKey& key, const std::vector<size_t>& order,
                           const std::vector<uint32_t>& cells) {
    const size_t n = cells.size();
    if (n <= kLeafMax) return WriteLeaf(key, order, cells, 0, n);
    const size_t leaves = (n + kLeafMax - 1) / kLeafMax;
    if (leaves > kIndexMax) {
      error_ = "key " + Describe(key.name) + " has too many subkeys for a hive file";
      return kNoCell;
    }
    std::vector<uint32_t> leaf_cells;
    for (size_t from = 0; from < n; from += kLeafMax) {
      const uint32_t leaf = WriteLeaf(key, order, cells, from, std::min(n, from + kLeafMax));
      if (leaf == kNoCell) return kNoCell;
      leaf_cells.push_back(leaf);
    }
    const uint32_t index = Allocate(kListItems + 4 * leaves);
    if (index == kNoCell) return kNoCell;
    uint8_t* p = Payload(index);
    std::memcpy(p, "ri", 2);
    Put16(p + kListCount, static_cast<uint16_t>(leaves));
    for (size_t i = 0; i < leaves; ++i) Put32(p + kListItems + 4 * i, leaf_cells[i]);
    return index;
  }

  // WriteKey - the key's "nk" cell, its class, values and subkeys, depth first.
  bool WriteKey(const HiveKey& key, uint32_t parent, unsigned depth, uint32_t& cell) {
    const bool root = depth == 0;
    if (depth > kMaxDepth) {
      return Refuse("keys nested deeper than 512 levels");
    }
    if ((!root && key.name.empty()) || key.name.size() > kMaxKeyNameChars ||
        key.name.find(u'\\') != std::u16string::npos) {
      return Refuse("invalid key name " + Describe(key.name));
    }
    if (key.class_name.size() > 0x7FFF) {
      return Refuse("class of key " + Describe(key.name) + " is too long");
    }
    const bool compressed = IsCompressibleName(key.name);
    const std::vector<uint8_t> name = NameBytes(key.name, compressed);
    cell = Allocate(kNkName + name.size());
    if (cell == kNoCell) return false;
    ++key_count_;

    uint32_t class_cell = kNoCell;
    if (!key.class_name.empty()) {
      const std::vector<uint8_t> cls = NameBytes(key.class_name, false);
      class_cell = AllocateBytes(cls.data(), cls.size());
      if (class_cell == kNoCell) return false;
    }

    std::vector<size_t> order;
    uint32_t value_list = kNoCell;
    uint32_t max_value_name = 0;
    uint32_t max_value_data = 0;
    if (!SortedOrder(key.values, "values", order)) return false;
    if (!key.values.empty()) {
      value_list = Allocate(4 * key.values.size());
      if (value_list == kNoCell) return false;
      for (size_t i = 0; i < key.values.size(); ++i) {
        const HiveValue& value = key.values[i];
        uint32_t vk = 0;
        if (!WriteValue(value, vk)) return false;
        Put32(Payload(value_list) + 4 * i, vk);
        max_value_name = std::max(max_value_name, static_cast<uint32_t>(value.name.size() * 2));
        max_value_data = std::max(max_value_data, static_cast<uint32_t>(value.data.size()));
      }
    }

    uint32_t subkey_list = kNoCell;
    uint32_t max_name = 0;
    uint32_t max_class = 0;
    if (!SortedOrder(key.subkeys, "subkeys", order)) return false;
    if (!key.subkeys.empty()) {
      std::vector<uint32_t> cells(order.size());
      for (size_t i = 0; i < order.size(); ++i) {
        const HiveKey& child = key.subkeys[order[i]];
        if (!WriteKey(child, cell, depth + 1, cells[i])) return false;
        max_name = std::max(max_name, static_cast<uint32_t>(child.name.size() * 2));
        max_class = std::max(max_class, static_cast<uint32_t>(child.class_name.size() * 2));
      }
      subkey_list = WriteSubkeyList(key, order, cells);
      if (subkey_list == kNoCell) return false;
    }

    uint8_t* p = Payload(cell);
    std::memcpy(p, "nk", 2);
    const uint16_t flags = (root ? kKeyHiveEntry | kKeyNoDelete : 0) |
                           (compressed ? kKeyCompressedName : 0);
    Put16(p + kNkFlags, flags);
    Put64(p + kNkTimestamp, key.last_write);
    Put32(p + kNkParent, parent);
    Put32(p + kNkSubkeyCount, static_cast<uint32_t>(key.subkeys.size()));
    Put32(p + kNkSubkeyList, subkey_list);
    Put32(p + kNkVolatileList, kNoCell);
    Put32(p + kNkValueCount, static_cast<uint32_t>(key.values.size()));
    Put32(p + kNkValueList, value_list);
    Put32(p + kNkSecurity, security_);
    Put32(p + kNkClass, class_cell);
    Put32(p + kNkMaxNameLen, max_name);
    Put32(p + kNkMaxClassLen, max_class);
    Put32(p + kNkMaxValueNameLen, max_value_name);
    Put32(p + kNkMaxValueDataLen, max_value_data);
    Put16(p + kNkNameLen, static_cast<uint16_t>(name.size()));
    Put16(p + kNkClassLen, static_cast<uint16_t>(key.class_name.size() * 2));
    std::memcpy(p + kNkName, name.data(), name.size());
    return true;
  }

  std::vector<uint8_t> bins_;
  size_t next_ = 0;
  size_t bin_end_ = 0;
  uint32_t security_ = kNoCell;
  uint32_t key_count_ = 0;
  std::string error_;
};

}  // namespace

// WriteHive - builds the whole file in memory.
HiveResult<std::vector<uint8_t>> WriteHive(const HiveKey& root) {
  HiveBuilder builder;
  return builder.Build(root);
}

}  // namespace drelm::platform::hive
