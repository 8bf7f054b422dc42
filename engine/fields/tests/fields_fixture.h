// fields_fixture.h - small helpers of the field tests: a private folder, lookups that count or
// stand in for the directory, a fixed disclaimer choice and a message's field state.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/config/field_elements.h"
#include "engine/fields/user_data.h"
#include "engine/util/tests/recording_sink.h"

namespace drelm::engine::fields::testing {

// TempFolder - a fresh folder, removed with its contents.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/drelm-fields-XXXXXX";
    path_ = mkdtemp(pattern) ? pattern : "";
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::string& path() const { return path_; }
  // Files - the names in the folder.
  [[nodiscard]] std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      out.push_back(entry.path().filename().string());
    return out;
  }

 private:
  std::string path_;
};

// CountingLookup - passes each search on to another lookup and counts it.
class CountingLookup : public DirectoryUserLookup {
 public:
  explicit CountingLookup(DirectoryUserLookup& inner) : inner_(inner) {}
  HResult FindUser(std::u16string_view address, std::span<const std::u16string> names,
                   std::vector<common::DirectorySearchRow>* rows) override {
    ++calls;
    return inner_.FindUser(address, names, rows);
  }
  bool Configured() override { return inner_.Configured(); }
  int calls = 0;

 private:
  DirectoryUserLookup& inner_;
};

// StubLookup - answers every search with result and, when it succeeds, one row holding the
// values given by name (names not given are left empty).
class StubLookup : public DirectoryUserLookup {
 public:
  HResult FindUser(std::u16string_view, std::span<const std::u16string> names,
                   std::vector<common::DirectorySearchRow>* rows) override {
    ++calls;
    rows->clear();
    if (result < 0 || !found) return result;
    common::DirectorySearchRow row;
    for (const std::u16string& name : names) {
      common::DirectorySearchValue value;
      for (const auto& [n, text] : texts)
        if (n == name) value.text = text;
      for (const auto& [n, data] : bytes)
        if (n == name) value.bytes = data;
      row.values.push_back(std::move(value));
    }
    rows->push_back(std::move(row));
    return result;
  }
  bool Configured() override { return configured; }
  HResult result = 0x5012;  // no more rows
  bool found = true;
  bool configured = true;
  std::vector<std::pair<std::u16string, std::u16string>> texts;
  std::vector<std::pair<std::u16string, std::vector<uint8_t>>> bytes;
  int calls = 0;
};

// Fields - the field list of a disclaimer text, as the configuration load makes it.
inline config::FieldElementList Fields(std::u16string_view text) {
  return config::CreateFieldElementList(text, {u"telephoneNumber"});
}

// FixedChoice - chooses record 0 for every body type.
class FixedChoice : public insert::InsertCallouts {
 public:
  int32_t SelectDisclaimer(const MailDetails&, DisclaimerBodyType) override { return 0; }
};

}  // namespace drelm::engine::fields::testing
