// postfix_applier.cpp - postconf reads and edits, and the reload.
#include "setup/binding/postfix_applier.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "platform/service/process.h"
#include "platform/text/hresult.h"

namespace drelm::setup::binding {

namespace {

using platform::service::RunAndCapture;

constexpr char kPostconf[] = "/usr/sbin/postconf";
constexpr char kPostfix[] = "/usr/sbin/postfix";
constexpr const char* kMilterLists[] = {"smtpd_milters", "non_smtpd_milters"};
constexpr int kPostfixWaitMs = 60000;

// kPostfixFailed - a postconf or postfix run that failed: HRESULT_FROM_WIN32(1064), "an
// exception occurred in the service when handling the control request".
constexpr int32_t kPostfixFailed = static_cast<int32_t>(0x80070428u);

std::string Trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// Current - what the instance's main.cf says now.
struct Current {
  std::string lists[2];
  std::string defaultAction;
  std::string queueDirectory;
};

// ReadCurrent - one postconf run for every parameter that matters (each run of a Postfix
// program waits while main.cf is younger than a second or two); false when it failed.
bool ReadCurrent(const std::string& configuration, Current* current) {
  std::string output;
  if (RunAndCapture({kPostconf, "-c", configuration, "-h", kMilterLists[0], kMilterLists[1],
                     "milter_default_action", "queue_directory"},
                    &output, kPostfixWaitMs) != 0)
    return false;
  std::string* fields[] = {&current->lists[0], &current->lists[1], &current->defaultAction,
                           &current->queueDirectory};
  size_t at = 0;
  for (std::string* field : fields) {
    const size_t end = output.find('\n', at);
    if (end == std::string::npos) return false;
    *field = Trimmed(output.substr(at, end - at));
    at = end + 1;
  }
  return true;
}

// MasterRuns - whether the instance's master process runs: its pid file names a live process
// called "master" (the check `postfix status` makes, without its own postconf runs).
bool MasterRuns(const std::string& queueDirectory) {
  std::ifstream pidFile(queueDirectory + "/pid/master.pid");
  long pid = 0;
  if (!(pidFile >> pid) || pid <= 0) return false;
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  return static_cast<bool>(std::getline(comm, name)) && name == "master";
}

}  // namespace

std::vector<std::string> SplitMilterList(std::string_view list) {
  std::vector<std::string> entries;
  std::string entry;
  int depth = 0;
  for (const char c : list) {
    if (c == '{') ++depth;
    if (c == '}' && depth > 0) --depth;
    if (depth == 0 && (c == ',' || std::isspace(static_cast<unsigned char>(c)))) {
      if (!entry.empty()) entries.push_back(std::move(entry));
      entry.clear();
      continue;
    }
    entry += c;
  }
  if (!entry.empty()) entries.push_back(std::move(entry));
  return entries;
}

std::string WithMilter(std::string_view list, std::string_view socket, bool present) {
  const std::vector<std::string> entries = SplitMilterList(list);
  const bool there = std::find(entries.begin(), entries.end(), socket) != entries.end();
  std::string result;
  auto add = [&result](std::string_view entry) {
    if (!result.empty()) result += ", ";
    result += entry;
  };
  // A socket that is not there yet goes first; one that is keeps its first place.
  if (present && !there) add(socket);
  bool kept = false;
  for (const std::string& entry : entries) {
    if (entry == socket) {
      if (!present || kept) continue;
      kept = true;
    }
    add(entry);
  }
  return result;
}

int32_t ApplyMilter(const std::string& configuration, const std::string& socket, bool present,
                    std::string* error) {
  if (configuration.empty() || socket.empty()) {
    *error = "The mail host instance names no Postfix configuration or milter socket.";
    return platform::text::kEInvalidArg;
  }
  // postconf pauses a second on a fatal error; a missing main.cf is told at once.
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(configuration + "/main.cf", ignored)) {
    *error = "There is no Postfix configuration in " + configuration + ".";
    return kPostfixFailed;
  }
  Current current;
  if (!ReadCurrent(configuration, &current)) {
    *error = "Failed to read the Postfix configuration in " + configuration + ".";
    return kPostfixFailed;
  }
  std::vector<std::string> edits;
  for (size_t i = 0; i < std::size(kMilterLists); ++i) {
    const std::string wanted = WithMilter(current.lists[i], socket, present);
    if (wanted != current.lists[i]) edits.push_back(std::string(kMilterLists[i]) + "=" + wanted);
  }
  if (present && current.defaultAction != "tempfail") edits.push_back("milter_default_action=tempfail");
  if (edits.empty()) return 0;

  std::vector<std::string> argv = {kPostconf, "-c", configuration, "-e"};
  argv.insert(argv.end(), edits.begin(), edits.end());
  std::string output;
  if (RunAndCapture(argv, &output, kPostfixWaitMs) != 0) {
    *error = "Failed to change the Postfix configuration in " + configuration + ".";
    return kPostfixFailed;
  }
  // A stopped Postfix reads the new lists when it starts.
  if (MasterRuns(current.queueDirectory) &&
      RunAndCapture({kPostfix, "-c", configuration, "reload"}, &output, kPostfixWaitMs) != 0) {
    *error = "Failed to reload Postfix for " + configuration + ".";
    return kPostfixFailed;
  }
  return 0;
}

}  // namespace drelm::setup::binding
