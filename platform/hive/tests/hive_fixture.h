// hive_fixture.h - shared helpers for the hive tests: the fixture tree, temporary folders and
// running the outside hive tools with bounded waits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hive/hive_tree.h"

namespace drelm::platform::hive::fixture {

// FixtureTree - the tree every format test uses: mixed-case names, strings with CR, LF, quotes
// and backslashes, empty strings, a DWORD, a 256-byte binary value, a 20 KB string (big data),
// a non-Latin-1 name and 1,200 subkeys under one key.
HiveKey FixtureTree();

// Find - the subkey at a backslash-separated path below key (case-insensitive), or null.
const HiveKey* Find(const HiveKey& key, std::u16string_view path);

// FindValue - the named value of key (case-insensitive), or null.
const HiveValue* FindValue(const HiveKey& key, std::u16string_view name);

// TempDir - a private folder removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// ToolRun - what an outside program printed and how it ended.
struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// RunTool - runs argv (no shell) with stdin_text as input; killed after 60 s.
ToolRun RunTool(const std::vector<std::string>& argv, const std::string& stdin_text = {});

// WriteFile / ReadFile - whole-file helpers.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

}  // namespace drelm::platform::hive::fixture
