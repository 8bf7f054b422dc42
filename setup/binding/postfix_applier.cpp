// postfix_applier.cpp - postconf reads and edits, and the reload.
#include "setup/binding/postfix_applier.h"

#include <cctype>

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

// Parameter - the value of one parameter of the instance; false when postconf failed.
bool Parameter(const std::string& configuration, const char* name, std::string* value) {
  std::string output;
  if (RunAndCapture({kPostconf, "-c", configuration, "-h", name}, &output, kPostfixWaitMs) != 0)
    return false;
  *value = Trimmed(output);
  return true;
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
  std::string result;
  for (const std::string& entry : SplitMilterList(list)) {
    if (entry == socket) continue;
    if (!result.empty()) result += ", ";
    result += entry;
  }
  if (present) {
    if (!result.empty()) result += ", ";
    result += socket;
  }
  return result;
}

int32_t ApplyMilter(const std::string& configuration, const std::string& socket, bool present,
                    std::string* error) {
  if (configuration.empty() || socket.empty()) {
    *error = "The mail host instance names no Postfix configuration or milter socket.";
    return platform::text::kEInvalidArg;
  }
  std::vector<std::string> edits;
  for (const char* name : kMilterLists) {
    std::string value;
    if (!Parameter(configuration, name, &value)) {
      *error = "Failed to read the Postfix configuration in " + configuration + ".";
      return kPostfixFailed;
    }
    const std::string wanted = WithMilter(value, socket, present);
    if (wanted != value) edits.push_back(std::string(name) + "=" + wanted);
  }
  if (present) {
    std::string action;
    if (!Parameter(configuration, "milter_default_action", &action)) {
      *error = "Failed to read the Postfix configuration in " + configuration + ".";
      return kPostfixFailed;
    }
    if (action != "tempfail") edits.push_back("milter_default_action=tempfail");
  }
  if (edits.empty()) return 0;

  std::vector<std::string> argv = {kPostconf, "-c", configuration, "-e"};
  argv.insert(argv.end(), edits.begin(), edits.end());
  std::string output;
  if (RunAndCapture(argv, &output, kPostfixWaitMs) != 0) {
    *error = "Failed to change the Postfix configuration in " + configuration + ".";
    return kPostfixFailed;
  }
  // A stopped Postfix reads the new lists when it starts.
  if (RunAndCapture({kPostfix, "-c", configuration, "status"}, &output, kPostfixWaitMs) == 0 &&
      RunAndCapture({kPostfix, "-c", configuration, "reload"}, &output, kPostfixWaitMs) != 0) {
    *error = "Failed to reload Postfix for " + configuration + ".";
    return kPostfixFailed;
  }
  return 0;
}

}  // namespace drelm::setup::binding
