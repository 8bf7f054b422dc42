// hive_tree.h - the in-memory key tree that hive files are written from and read into.
//
// A hive file holds one key tree: each key has a name, an optional class, a last-write time
// (Windows FILETIME, 100 ns ticks since 1601) and its values (name, Windows type code, raw data
// bytes) and subkeys in order. Names are wide (UTF-16) as the registry keeps them; value data is
// kept byte for byte, so a REG_SZ keeps its UTF-16LE text and terminator exactly as stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace drelm::platform::hive {

// Windows registry value type codes.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr uint32_t kRegQword = 11;

// HiveValue - one named value; an empty name is the key's default value.
struct HiveValue {
  std::u16string name;
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;

  bool operator==(const HiveValue&) const = default;
};

// HiveKey - one key and everything below it.
struct HiveKey {
  std::u16string name;
  std::u16string class_name;
  uint64_t last_write = 0;
  std::vector<HiveValue> values;
  std::vector<HiveKey> subkeys;

  bool operator==(const HiveKey&) const = default;
};

// HiveResult - a value or the text of the error that prevented it.
template <typename T>
class [[nodiscard]] HiveResult {
 public:
  // Ok - a successful result.
  static HiveResult Ok(T value) { return HiveResult(std::move(value), {}); }
  // Fail - a failed result with its reason.
  static HiveResult Fail(std::string error) { return HiveResult(std::nullopt, std::move(error)); }

  [[nodiscard]] bool ok() const noexcept { return value_.has_value(); }
  [[nodiscard]] const std::string& error() const noexcept { return error_; }
  [[nodiscard]] T& value() & { return *value_; }
  [[nodiscard]] const T& value() const& { return *value_; }
  [[nodiscard]] T&& value() && { return std::move(*value_); }

 private:
  HiveResult(std::optional<T> value, std::string error)
      : value_(std::move(value)), error_(std::move(error)) {}
  std::optional<T> value_;
  std::string error_;
};

// StringValueData - the stored bytes of a REG_SZ: UTF-16LE text with its terminator.
[[nodiscard]] std::vector<uint8_t> StringValueData(std::u16string_view text);

// DwordValueData - the stored bytes of a REG_DWORD (little-endian).
[[nodiscard]] std::vector<uint8_t> DwordValueData(uint32_t number);

}  // namespace drelm::platform::hive
