// tessel_setup.cpp - tessel-setup: runs one installer action of libtessel.so.
//
// Usage: tessel-setup ACTION [KEY=value...]   (tessel-setup --help lists them all)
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
// An action, or a KEY, that the action table below does not name is refused with the usage
// (exit 2), and so is an action without the argument it needs; nothing runs then.
//
// The stop signals (SIGTERM, SIGINT) are blocked before anything starts a thread: an action
// that changes bindings, services or the store runs to its end, and the program then exits.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/service/service_program.h"
#include "setup/actions/installer_session.h"
#include "tessel.h"

namespace {

// kUnknownServiceOp - SetServiceState's answer to an operation it does not know.
constexpr int32_t kUnknownServiceOp = 1;

// ActionInfo - what the help says about an action, and the KEYs it takes.
struct ActionInfo {
  const char* name;
  const char* key;       // the KEY it takes (nullptr: none)
  bool keyRequired;
  const char* argument;  // how the help shows it
  const char* what;
};

constexpr ActionInfo kActions[] = {
    {"CheckSettings", nullptr, false, "", "upgrades the settings of an older version"},
    {"IISExchangeValidation", nullptr, false, "",
     "detects the mail server; sets Mail delivery type and prints Exchange=, TitleExt=, AgentDir="},
    {"RegisterDLL", "CustomActionData", false, "[CustomActionData=PATH]",
     "registers the engine library (default: the installed one)"},
    {"UnregisterDLL", "CustomActionData", false, "[CustomActionData=PATH]", "takes the engine's registration away"},
    {"RunManager", nullptr, false, "", "starts the management console"},
    {"RemoveSettings", nullptr, false, "", "deletes the product key (full installations only)"},
    {"SetPermissions", nullptr, false, "",
     "makes the log folder; prints LogPermissions= and RegistryPermissions="},
    {"RemoveEngine", nullptr, false, "", "stops the engine and restarts the mail host (full installations only)"},
    {"CreateFolders", nullptr, false, "", "makes the archive and mail-details folders of the configuration"},
    {"ExecuteSetupAgentCommand", "Command", true, "Command=N",
     "runs the setup agent: 0 -install, 1 -uninstall, 2 -enable, 3 -disable, 4 -get"},
    {"SetServiceState", "Op", true, "Op=N",
     "0 start, 1 stop, 2 pause, 3 restart (mail host too), 4 stop, 11/12 Mail SMTP type 1/0"},
    {"GetServiceState", nullptr, false, "",
     "prints State= (0 stopped, 1 paused, 2 running, 3 running, not loaded, 4 engine missing) and Text="},
    {"RestartIIS", "Reason", true, "Reason=N",
     "restarts the mail host service and its dependants: 0 install, 1 changed, 3 option, 4 removal, 5 forced"},
};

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

// Help - every action with its argument, on standard output.
int Help() {
  std::puts("usage: tessel-setup ACTION [KEY=value...]\n       tessel-setup --help\n\nactions:");
  for (const ActionInfo& a : kActions) std::printf("  %-25s %-24s %s\n", a.name, a.argument, a.what);
  std::puts(
      "\nInstaller actions print the properties they set as KEY=value lines; the others print\n"
      "Result=0x%08X (and Text=...). Messages go to standard error. Exit status: 0 success,\n"
      "1 failure, 2 a command line that was refused.");
  return 0;
}

// Usage - a refused command line: why, and the usage line, on standard error.
int Usage(const std::string& why) {
  std::fprintf(stderr, "tessel-setup: %s\nusage: tessel-setup ACTION [KEY=value...] (tessel-setup --help lists them)\n",
               why.c_str());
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
  if (argc < 2) return Usage("no action given");
  const std::string_view action = argv[1];
  if (action == "--help" || action == "-h" || action == "help") return Help();
  const ActionInfo* info = nullptr;
  for (const ActionInfo& a : kActions) {
    if (action == a.name) info = &a;
  }
  if (info == nullptr)
    return Usage((action[0] == '-' ? "unknown option '" : "unknown action '") + std::string(action) + "'");
  Installation in;
  for (int i = 2; i < argc; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    if (eq == nullptr || eq == argv[i]) return Usage("'" + std::string(argv[i]) + "' is not KEY=value");
    std::string key(argv[i], static_cast<size_t>(eq - argv[i]));
    if (info->key == nullptr || key != info->key)
      return Usage(std::string(info->name) + " takes " + (info->key ? info->argument : "no argument") + ", not " + key);
    in.given[key] = eq + 1;
  }
  long n = 0;
  if (info->keyRequired && !Number(in, info->key, &n))
    return Usage(std::string(info->name) + " needs " + info->argument + " (a number)");

  drelm::common::BlockStopSignals();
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
  if (action == "CreateFolders") return PrintResult(action, CreateFolders());
  if (action == "ExecuteSetupAgentCommand")
    return PrintResult(action, ExecuteSetupAgentCommand(static_cast<int32_t>(n), text, sizeof text), text);
  if (action == "SetServiceState") {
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
  // RestartIIS
  const int32_t result = RestartIIS(nullptr, static_cast<uint32_t>(n));
  std::printf("Result=%d\n", result);
  if (result == 0) return 0;
  std::fprintf(stderr, "tessel-setup: RestartIIS failed (%d)\n", result);
  return 1;
}
