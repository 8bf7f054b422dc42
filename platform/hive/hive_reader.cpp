// hive_reader.cpp - the bounded regf reader.
#include "platform/hive/hive_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/hive/hive_layout.h"
#include "platform/hive/hive_names.h"

namespace drelm::platform::hive {
namespace {

using namespace layout;

// Hex - an offset for error messages.
std::string Hex(size_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%zx", value);
  return buf;
}

// Cell - the payload of one in-use cell.
struct Cell {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// HiveParser - validates the bins once, then reads keys depth first.
class HiveParser {
 public:
  HiveParser(std::span<const uint8_t> file, const HiveReadLimits& limits)
      : file_(file), limits_(limits) {}

  // Parse - the whole tree, or the first reason to refuse the file.
  HiveResult<HiveKey> Parse() {
    HiveKey root;
    if (!CheckBaseBlock() || !ScanBins() || !ReadKey(root_cell_, 0, root)) {
      return HiveResult<HiveKey>::Fail("invalid hive file: " + error_);
    }
    return HiveResult<HiveKey>::Ok(std::move(root));
  }

 private:
  bool Fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  // CheckBaseBlock - signature, version, type, checksum and the size of the bins.
  bool CheckBaseBlock() {
    if (file_.size() > limits_.max_file_bytes) return Fail("file larger than the size limit");
    if (file_.size() < kBaseBlockSize + kBinAlign) return Fail("file too short");
    const uint8_t* base = file_.data();
    if (std::memcmp(base, "regf", 4) != 0) return Fail("no regf signature");
    if (Get32(base + kBaseChecksum) != BaseBlockChecksum(base)) {
      return Fail("base block checksum mismatch");
    }
    if (Get32(base + kBaseMajor) != 1 || Get32(base + kBaseMinor) < 2 ||
        Get32(base + kBaseMinor) > 6) {
      return Fail("unsupported format version");
    }
    if (Get32(base + kBaseFileType) != 0 || Get32(base + kBaseFormat) != 1) {
      return Fail("not a primary hive file");
    }
    const size_t bins_size = Get32(base + kBaseBinsSize);
    if (bins_size == 0 || bins_size % kBinAlign != 0 ||
        bins_size > file_.size() - kBaseBlockSize) {
      return Fail("declared bins size " + Hex(bins_size) + " does not match the file");
    }
    bins_ = file_.subspan(kBaseBlockSize, bins_size);
    root_cell_ = Get32(base + kBaseRootCell);
    return true;
  }

  // ScanBins - each bin header and each cell chain; records where cells start.
  bool ScanBins() {
    cell_start_.assign(bins_.size() / kCellAlign, false);
    claimed_.assign(bins_.size() / kCellAlign, false);
    size_t at = 0;
    while (at < bins_.size()) {
      const uint8_t* bin = bins_.data() + at;
      if (bins_.size() - at < kBinHeaderSize || std::memcmp(bin, "hbin", 4) != 0) {
        return Fail("no hbin signature at bin offset " + Hex(at));
      }
      const size_t size = Get32(bin + kBinSize);
      if (Get32(bin + kBinOffset) != at || size == 0 || size % kBinAlign != 0 ||
          size > bins_.size() - at) {
        return Fail("bad hbin header at bin offset " + Hex(at));
      }
      for (size_t cell = at + kBinHeaderSize; cell < at + size;) {
        if (at + size - cell < 4) return Fail("cell chain broken at " + Hex(cell));
        const auto raw = static_cast<int32_t>(Get32(bins_.data() + cell));
        const size_t len = raw < 0 ? static_cast<size_t>(-static_cast<int64_t>(raw))
                                   : static_cast<size_t>(raw);
        if (len < kCellAlign || len % kCellAlign != 0 || len > at + size - cell) {
          return Fail("bad cell size at " + Hex(cell));
        }
        if (raw < 0) cell_start_[cell / kCellAlign] = true;
        cell += len;
      }
      at += size;
    }
    return true;
  }

  // Claim - the in-use cell at offset, used for the first time, with at least min_size bytes.
  bool Claim(uint32_t offset, size_t min_size, const char* what, Cell& cell) {
    if (offset % kCellAlign != 0 || offset >= bins_.size() || !cell_start_[offset / kCellAlign]) {
      return Fail(std::string(what) + " offset " + Hex(offset) + " is not an in-use cell");
    }
    if (claimed_[offset / kCellAlign]) {
      return Fail(std::string(what) + " at " + Hex(offset) + " is referenced twice");
    }
    claimed_[offset / kCellAlign] = true;
    const auto raw = static_cast<int32_t>(Get32(bins_.data() + offset));
    cell.data = bins_.data() + offset + 4;
    cell.size = static_cast<size_t>(-static_cast<int64_t>(raw)) - 4;
    if (cell.size < min_size) {
      return Fail(std::string(what) + " at " + Hex(offset) + " is truncated");
    }
    return true;
  }

  // DecodeName - a stored name, compressed (Latin-1) or UTF-16LE.
  bool DecodeName(const uint8_t* data, size_t bytes, bool compressed, size_t max_chars,
                  std::u16string& out) {
    const size_t chars = compressed ? bytes : bytes / 2;
    if (!compressed && bytes % 2 != 0) return Fail("odd length of a UTF-16 name");
    if (chars > max_chars) return Fail("name longer than " + std::to_string(max_chars));
    out.resize(chars);
    for (size_t i = 0; i < chars; ++i) {
      out[i] = compressed ? static_cast<char16_t>(data[i]) : Get16(data + 2 * i);
    }
    return true;
  }

  // NamedRecord - where a record type keeps its signature, name and name flags.
  struct NamedRecord {
    const char* what;
    const char* signature;
    size_t name_len_field;
    size_t flags_field;
    uint16_t compressed_flag;
    size_t name_field;
    size_t max_chars;
  };

  // ClaimNamed - claims an "nk" or "vk" cell, checks its signature and decodes its name.
  bool ClaimNamed(uint32_t offset, const NamedRecord& record, Cell& cell, std::u16string& name) {
    if (!Claim(offset, record.name_field, record.what, cell)) return false;
    if (std::memcmp(cell.data, record.signature, 2) != 0) {
      return Fail(std::string("no ") + record.signature + " signature at " + Hex(offset));
    }
    const size_t name_len = Get16(cell.data + record.name_len_field);
    if (name_len > cell.size - record.name_field) {
      return Fail(std::string(record.what) + " name overruns its cell at " + Hex(offset));
    }
    const bool compressed = (Get16(cell.data + record.flags_field) & record.compressed_flag) != 0;
    return DecodeName(cell.data + record.name_field, name_len, compressed, record.max_chars, name);
  }

  // ReadBigData - the segments of a "db" record.
  bool ReadBigData(const Cell& db, size_t length, std::vector<uint8_t>& out) {
    const size_t segments = Get16(db.data + kDbCount);
    if (segments != (length + kBigDataSegment - 1) / kBigDataSegment) {
      return Fail("big data segment count does not match its length");
    }
    Cell list;
    if (!Claim(Get32(db.data + kDbList), 4 * segments, "big data list", list)) return false;
    out.reserve(length);
    for (size_t i = 0; i < segments; ++i) {
      const size_t part = std::min(kBigDataSegment, length - out.size());
      Cell seg;
      if (!Claim(Get32(list.data + 4 * i), part, "big data segment", seg)) return false;
      out.insert(out.end(), seg.data, seg.data + part);
    }
    return true;
  }

  // ReadValue - one "vk" record and its data.
  bool ReadValue(uint32_t offset, HiveValue& value) {
    if (++value_count_ > limits_.max_values) return Fail("more values than the limit");
    Cell vk;
    const NamedRecord record{"value", "vk", kVkNameLen, kVkFlags, kValueCompressedName, kVkName,
                             kMaxValueNameChars};
    if (!ClaimNamed(offset, record, vk, value.name)) return false;
    // The stores take names as terminated strings: "a\0b" would be stored over "a".
    if (value.name.find(u'\0') != std::u16string::npos)
      return Fail("invalid value name at " + Hex(offset));
    value.type = Get32(vk.data + kVkType);
    const uint32_t raw_length = Get32(vk.data + kVkDataLen);
    const size_t length = raw_length & ~kDataResident;
    if ((raw_length & kDataResident) != 0) {
      if (length > kResidentMax) return Fail("resident value data longer than 4 bytes");
      value.data.assign(vk.data + kVkData, vk.data + kVkData + length);
      return true;
    }
    if (length == 0) return true;
    if (length > bins_.size()) return Fail("value data length beyond the file size");
    Cell data;
    if (!Claim(Get32(vk.data + kVkData), 0, "value data", data)) return false;
    if (data.size >= length) {
      value.data.assign(data.data, data.data + length);
      return true;
    }
    if (length > kBigDataSegment && data.size >= kDbSize && std::memcmp(data.data, "db", 2) == 0) {
      return ReadBigData(data, length, value.data);
    }
    return Fail("value data longer than its cell at " + Hex(offset));
  }

  // ReadList - the nk offsets of a subkey list ("li", "lf", "lh", or "ri" over those).
  bool ReadList(uint32_t offset, bool top, size_t expected, std::vector<uint32_t>& out) {
    Cell list;
    if (!Claim(offset, kListItems, "subkey list", list)) return false;
    const size_t count = Get16(list.data + kListCount);
    const bool index = std::memcmp(list.data, "ri", 2) == 0;
    const bool offsets_only = index || std::memcmp(list.data, "li", 2) == 0;
    const bool hashed =
        std::memcmp(list.data, "lf", 2) == 0 || std::memcmp(list.data, "lh", 2) == 0;
    if (!offsets_only && !hashed) return Fail("unknown subkey list type at " + Hex(offset));
    if (index && !top) return Fail("nested subkey index at " + Hex(offset));
    const size_t stride = offsets_only ? 4 : 8;
    if (count > (list.size - kListItems) / stride) {
      return Fail("subkey list count overruns its cell at " + Hex(offset));
    }
    for (size_t i = 0; i < count; ++i) {
      const uint32_t item = Get32(list.data + kListItems + stride * i);
      if (index) {
        if (!ReadList(item, false, expected, out)) return false;
      } else {
        if (out.size() >= expected) return Fail("more subkeys listed than the key declares");
        out.push_back(item);
      }
    }
    return true;
  }

  // HasDuplicate - true when two of the names differ only in case (stored, one would be lost).
  template <typename Item>
  static bool HasDuplicate(const std::vector<Item>& items) {
    std::vector<std::u16string_view> names;
    names.reserve(items.size());
    for (const Item& item : items) names.push_back(item.name);
    std::sort(names.begin(), names.end(),
              [](std::u16string_view a, std::u16string_view b) { return CompareNames(a, b) < 0; });
    return std::adjacent_find(names.begin(), names.end(), [](auto a, auto b) {
             return CompareNames(a, b) == 0;
           }) != names.end();
  }

  // ReadKey - one "nk" record, its class, values and subkeys.
  bool ReadKey(uint32_t offset, unsigned depth, HiveKey& key) {
    if (depth > limits_.max_depth) return Fail("keys nested deeper than the limit");
    if (++key_count_ > limits_.max_keys) return Fail("more keys than the limit");
    Cell nk;
    const NamedRecord record{"key", "nk", kNkNameLen, kNkFlags, kKeyCompressedName, kNkName,
                             kMaxKeyNameChars};
    if (!ClaimNamed(offset, record, nk, key.name)) return false;
    // A subkey named "", "a\\b" or "a\0b" would land on the wrong key when the tree is stored
    // (the stores take names as terminated strings).
    const bool badName = key.name.empty() || key.name.find(u'\\') != std::u16string::npos ||
                         key.name.find(u'\0') != std::u16string::npos;
    if (depth > 0 && badName) return Fail("invalid key name at " + Hex(offset));
    key.last_write = Get64(nk.data + kNkTimestamp);

    const size_t class_len = Get16(nk.data + kNkClassLen);
    const uint32_t class_cell = Get32(nk.data + kNkClass);
    if (class_len > 0 && class_cell != kNoCell) {
      Cell cls;
      if (!Claim(class_cell, class_len, "class", cls) ||
          !DecodeName(cls.data, class_len, false, 0x7FFF, key.class_name)) {
        return false;
      }
    }

    const size_t value_count = Get32(nk.data + kNkValueCount);
    if (value_count > 0) {
      Cell list;
      if (value_count > bins_.size() / 4) return Fail("value count beyond the file size");
      if (!Claim(Get32(nk.data + kNkValueList), 4 * value_count, "value list", list)) return false;
      // Grown one record at a time: each entry must first prove itself with a cell of its own.
      for (size_t i = 0; i < value_count; ++i) {
        if (!ReadValue(Get32(list.data + 4 * i), key.values.emplace_back())) return false;
      }
      if (HasDuplicate(key.values)) return Fail("duplicate value name in key at " + Hex(offset));
    }

    const size_t subkey_count = Get32(nk.data + kNkSubkeyCount);
    if (subkey_count > 0) {
      std::vector<uint32_t> children;
      if (!ReadList(Get32(nk.data + kNkSubkeyList), true, subkey_count, children)) return false;
      if (children.size() != subkey_count) {
        return Fail("subkey list of key at " + Hex(offset) + " holds fewer keys than declared");
      }
      for (uint32_t child : children) {
        if (!ReadKey(child, depth + 1, key.subkeys.emplace_back())) return false;
      }
      if (HasDuplicate(key.subkeys)) return Fail("duplicate subkey name in key at " + Hex(offset));
    }
    return true;
  }

  std::span<const uint8_t> file_;
  std::span<const uint8_t> bins_;
  HiveReadLimits limits_;
  uint32_t root_cell_ = 0;
  std::vector<bool> cell_start_;
  std::vector<bool> claimed_;
  size_t key_count_ = 0;
  size_t value_count_ = 0;
  std::string error_;
};

// FdCloser - closes a descriptor when it goes out of scope.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// ReadHive - parse and validate in one pass over the bytes.
HiveResult<HiveKey> ReadHive(std::span<const uint8_t> file, const HiveReadLimits& limits) {
  HiveParser parser(file, limits);
  return parser.Parse();
}

// ReadHiveFile - read the whole file (after a size check), then ReadHive.
HiveResult<HiveKey> ReadHiveFile(const std::string& path, const HiveReadLimits& limits) {
  FdCloser fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat st {};
  if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) {
    return HiveResult<HiveKey>::Fail("cannot open hive file " + path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return HiveResult<HiveKey>::Fail(path + " is not a regular file");
  if (static_cast<uint64_t>(st.st_size) > limits.max_file_bytes) {
    return HiveResult<HiveKey>::Fail("invalid hive file: file larger than the size limit");
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return HiveResult<HiveKey>::Fail("cannot read hive file " + path);
    done += static_cast<size_t>(n);
  }
  return ReadHive(bytes, limits);
}

}  // namespace drelm::platform::hive
