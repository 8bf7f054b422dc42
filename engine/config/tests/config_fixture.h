// config_fixture.h - a registry store in a temporary root with helpers that write the live key.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/config/engine_settings.h"
#include "engine/util/tests/recording_sink.h"

namespace drelm::engine::testing {

// ConfigStoreTest - the store lives in a fresh DRELM_ROOT; teardown also drops the installed
// settings and the named mutexes of that root.
class ConfigStoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // SetNumber / SetText - a value under the live key's subkey ("" for the key itself).
  static void SetNumber(const std::u16string& subkey, const char16_t* name, uint32_t value);
  static void SetText(const std::u16string& subkey, const char16_t* name,
                      const std::u16string& text);
  // Running - "Status" 2 and a running service, so the load goes on to the tables.
  static void Running();
  // AddDisclaimers - count records of a type (0 plain text, 1 HTML) with texts "<prefix> i".
  static void AddDisclaimers(int type, int count, const std::u16string& prefix);
  // Load - LoadEngineSettings over a snapshot of the live key.
  config::SettingsPtr Load();

  std::filesystem::path root_;
  RecordingSink sink_;
};

}  // namespace drelm::engine::testing
