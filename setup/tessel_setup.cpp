// tessel_setup.cpp - tessel-setup: runs one installer action of libtessel.so.
//
// Usage: tessel-setup ACTION [KEY=value...]
// The installer actions (CheckSettings, IISExchangeValidation, RegisterDLL, UnregisterDLL,
// RunManager, RemoveSettings, SetPermissions, RemoveEngine) read the properties given as
// KEY=value; the properties an action sets are printed as KEY=value lines on standard output,
// its messages go to standard error, and a fatal error (1603) exits with 1. The run-time
// functions take their argument as a property and print their result as "Result=0x%08X"
// (and a sentence as "Text=..."), exiting with 1 when it is a failure, whose sentence then also
// goes to standard error (an operation SetServiceState does not know is a failure too):
//   CreateFolders
//   ExecuteSetupAgentCommand Command=N      (0 -install ... 4 -get)
//   SetServiceState Op=N                    (0 start, 1 stop, 2 pause, 3 restart, ...)
//   GetServiceState
//   RestartIIS Reason=N
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "setup/actions/installer_session.h"
#include "tessel.h"

namespace {

// kUnknownServiceOp - SetServiceState's answer to an operation it does not know.
constexpr int32_t kUnknownServiceOp = 1;

// Installation - the properties given and the ones set, behind a TesselInstaller.
struct Installation {
  std::map<std::string, std::string> given;
  std::vector<std::pair<std::string, std::string>> set;
  std::string lastValue;
};

const char* GetProperty(void* context, const char* name) {
  auto* in = static_cast<Installation*>(context);
  for (auto it = in->set.rbegin(); it != in->set.rend(); ++it)
    if (it->first == name) return it->second.c_str();
  auto found = in->given.find(name);
  in->lastValue = found != in->given.end() ? found->second : "";
  return in->lastValue.c_str();
}

int32_t SetProperty(void* context, const char* name, const char* value) {
  auto* in = static_cast<Installation*>(context);
  if (std::strchr(value, '\n') != nullptr) return 1;  // one property, one line
  in->set.emplace_back(name, value);
  return 0;
}

void Message(void*, uint32_t, const char* text) { std::fprintf(stderr, "%s\n", text); }

int Usage() {
  std::fputs(
      "usage: tessel-setup ACTION [KEY=value...]\n"
      "  actions: CheckSettings IISExchangeValidation RegisterDLL UnregisterDLL RunManager\n"
      "           RemoveSettings SetPermissions RemoveEngine\n"
      "  run-time: CreateFolders, ExecuteSetupAgentCommand Command=N, SetServiceState Op=N,\n"
      "            GetServiceState, RestartIIS Reason=N\n",
      stderr);
  return 2;
}

bool Number(const Installation& in, const char* name, long* out) {
  auto found = in.given.find(name);
  if (found == in.given.end() || found->second.empty()) return false;
  char* end = nullptr;
  *out = std::strtol(found->second.c_str(), &end, 10);
  return *end == '\0';
}

int PrintResult(std::string_view action, int32_t result, const char* text = nullptr) {
  std::printf("Result=0x%08X\n", static_cast<uint32_t>(result));
  const bool said = text != nullptr && text[0] != '\0';
  if (said) std::printf("Text=%s\n", text);
  if (result >= 0) return 0;
  if (said)
    std::fprintf(stderr, "%s\n", text);
  else
    std::fprintf(stderr, "tessel-setup: %.*s failed (0x%08X)\n", static_cast<int>(action.size()), action.data(),
                 static_cast<uint32_t>(result));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string_view action = argv[1];
  Installation in;
  for (int i = 2; i < argc; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    if (eq == nullptr || eq == argv[i]) return Usage();
    in.given[std::string(argv[i], static_cast<size_t>(eq - argv[i]))] = eq + 1;
  }
  TesselInstaller installer{GetProperty, SetProperty, Message, &in};

  using ActionFn = uint32_t (*)(TesselInstaller*);
  const std::pair<const char*, ActionFn> actions[] = {
      {"CheckSettings", CheckSettings},   {"IISExchangeValidation", IISExchangeValidation},
      {"RegisterDLL", RegisterDLL},       {"UnregisterDLL", UnregisterDLL},
      {"RunManager", RunManager},         {"RemoveSettings", RemoveSettings},
      {"SetPermissions", SetPermissions}, {"RemoveEngine", RemoveEngine},
  };
  for (const auto& [name, fn] : actions) {
    if (action != name) continue;
    const uint32_t result = fn(&installer);
    for (const auto& [key, value] : in.set) std::printf("%s=%s\n", key.c_str(), value.c_str());
    return result == 0 ? 0 : 1;
  }

  char text[1024] = {};
  long n = 0;
  if (action == "CreateFolders") return PrintResult(action, CreateFolders());
  if (action == "ExecuteSetupAgentCommand" && Number(in, "Command", &n))
    return PrintResult(action, ExecuteSetupAgentCommand(static_cast<int32_t>(n), text, sizeof text), text);
  if (action == "SetServiceState" && Number(in, "Op", &n)) {
    const int32_t result = SetServiceState(static_cast<uint32_t>(n), text, sizeof text);
    if (result == kUnknownServiceOp) {
      std::printf("Result=0x%08X\n", static_cast<uint32_t>(result));
      std::fprintf(stderr, "tessel-setup: SetServiceState does not know the operation %ld\n", n);
      return 1;
    }
    return PrintResult(action, result, text);
  }
  if (action == "GetServiceState") {
    const int32_t state = GetServiceState(text, sizeof text);
    std::printf("State=%d\nText=%s\n", state, text);
    return 0;
  }
  if (action == "RestartIIS" && Number(in, "Reason", &n)) {
    const int32_t result = RestartIIS(nullptr, static_cast<uint32_t>(n));
    std::printf("Result=%d\n", result);
    if (result == 0) return 0;
    std::fprintf(stderr, "tessel-setup: RestartIIS failed (%d)\n", result);
    return 1;
  }
  return Usage();
}
