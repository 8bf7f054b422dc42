// domains_fixture.h - test doubles for the domains module: a sink that records log lines and
// events, and a directory that answers from a table and records what it was asked.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/domains/group_members.h"
#include "engine/insert/insert_types.h"

namespace drelm::engine::domains::testing {

// RecordingSink - every log line as "<level>:<text>", every event as "event <id>:<text>".
class RecordingSink : public insert::InsertSink {
 public:
  void LogMsg(int level, std::u16string_view text) override {
    std::lock_guard lock(mutex_);
    lines.push_back(std::to_string(level) + ":" + Narrow(text));
  }
  void ReportEvent(uint32_t eventId, int, std::u16string_view text) override {
    std::lock_guard lock(mutex_);
    char id[16];
    std::snprintf(id, sizeof id, "%08X", eventId);
    lines.push_back(std::string("event ") + id + ":" + Narrow(text));
  }
  // Has - whether a line equal to expected was recorded.
  [[nodiscard]] bool Has(const std::string& expected) const {
    for (const auto& line : lines) {
      if (line == expected) return true;
    }
    return false;
  }
  std::vector<std::string> lines;

 private:
  static std::string Narrow(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  }
  std::mutex mutex_;
};

// FakeDirectory - groups by path; a path it does not know fails with 0x80072030 ("no such
// object"). Records each request's path and credentials.
class FakeDirectory : public GroupMemberSource {
 public:
  struct Request {
    std::u16string path;
    std::optional<DirectoryCredentials> credentials;
  };

  MemberReadResult ReadGroupMembers(std::u16string_view path,
                                    const DirectoryCredentials* credentials) override {
    std::lock_guard lock(mutex_);
    requests.push_back({std::u16string(path),
                        credentials ? std::optional(*credentials) : std::nullopt});
    MemberReadResult result;
    auto it = groups.find(std::u16string(path));
    if (it == groups.end()) {
      result.result = static_cast<int32_t>(0x80072030u);
      result.errorText = u"There is no such object on the server.";
      return result;
    }
    result.result = 1;  // the enumeration's end
    result.members = it->second;
    return result;
  }

  std::map<std::u16string, std::vector<GroupMember>> groups;
  std::vector<Request> requests;

 private:
  std::mutex mutex_;
};

}  // namespace drelm::engine::domains::testing
