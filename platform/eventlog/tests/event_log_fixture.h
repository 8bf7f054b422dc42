// event_log_fixture.h - test fixture: an event store and a machine registry store in a fresh
// temporary folder (header only, so the common library's tests use it too).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/eventlog/event_store.h"
#include "platform/registry/registry.h"

namespace drelm::platform::eventlog::testing {

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "eventlog-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    EventStoreUseFile(dir_ / "events.db");
    registry::RegUseStoreFile(registry::RegStore::kMachine, dir_ / "machine.db");
  }
  void TearDown() override {
    EventStoreUseFile({});
    registry::RegUseStoreFile(registry::RegStore::kMachine, {});
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // WriteFile - a file in the test's folder; its path.
  std::filesystem::path WriteFile(const std::string& name, const std::string& content) {
    std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }

  // ReadAll - every stored record, newest first.
  std::vector<EventRecord> ReadAll(EventQuery query = {}) {
    std::vector<EventRecord> records;
    EXPECT_EQ(ReadEvents(query, &records), 0u);
    return records;
  }

  std::filesystem::path dir_;
};

}  // namespace drelm::platform::eventlog::testing
