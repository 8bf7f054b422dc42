// console_module.cpp - the module state, the console's log and the administered computer.
#include "console/core/console_module.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/log/daily_log.h"
#include "common/registry/registry.h"
#include "common/service/service_messages.h"
#include "console/core/console_keys.h"
#include "platform/text/utf.h"

namespace drelm::console {
namespace pt = platform::text;
using platform::registry::HKEY_CURRENT_USER;
using platform::registry::HKEY_LOCAL_MACHINE;

namespace {

// ConsoleLogFolder - $DRELM_ROOT/var/log/drelm.
std::string ConsoleLogFolder() {
  // An unset and an empty DRELM_ROOT both give "/var/log/drelm". Trailing slashes are removed
  // first, so "/srv/a//" gives "/srv/a/var/log/drelm", and "/" alone becomes empty, which avoids a
  // doubled slash.
  const char* root = std::getenv("DRELM_ROOT");
  std::string folder = (root && *root) ? root : "";
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + "/var/log/drelm";
}

// MakeFolders - every folder of path that is missing; false with errno on the first failure.
bool MakeFolders(const std::string& path) {
  // Starting at 1 keeps the leading slash of an absolute path from counting as a folder, and going
  // up to path.size() itself includes the last part. For "/a/b" the calls are mkdir "/a" at 2 and
  // mkdir "/a/b" at 4.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    // A part that exists already is the normal case on later starts, so EEXIST goes on to the next
    // part.
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// LocalDnsName - this computer's canonical name.
std::u16string LocalDnsName() {
  char host[256] = {};
  // The size passed is one less than the zeroed buffer, so the name stays terminated even when it
  // is cut off.
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return u"Localhost";
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  std::string name = host;
  // If the lookup fails or brings no canonical name, the plain host name is kept. The list is
  // freed only on success, since only then was one allocated.
  if (getaddrinfo(host, nullptr, &hints, &found) == 0) {
    if (found && found->ai_canonname && *found->ai_canonname) name = found->ai_canonname;
    freeaddrinfo(found);
  }
  return pt::Utf8ToUtf16(name);
}

}  // namespace

ConsoleModule::ConsoleModule(ConsoleHost& host, ConsoleServerHelpers helpers)
    : host_(host), helpers_(std::move(helpers)) {}

bool ConsoleModule::Start() {
  log_folder_ = ConsoleLogFolder();
  if (!MakeFolders(log_folder_)) {
    // Copied at once, because building the message below may change errno.
    int error = errno;
    std::u16string text = u"Failed to create the folder '" + pt::Utf8ToUtf16(log_folder_) + u"' (" +
                          pt::Utf8ToUtf16(std::to_string(error)) + u").";
    // The failure is only reported; Start goes on and still tries to open the log.
    host_.MessageBox(text, kConsoleCaption, mb::kOk | mb::kIconError);
  }
  bool opened = false;
  // O_APPEND keeps the lines of earlier runs, and O_NOFOLLOW makes the open fail if the log's name
  // is a symbolic link.
  int fd = open((log_folder_ + "/davovev.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd >= 0) opened = common::SetLogOutput(3, fd, "Drelm Disclaimer manager", 1, 1, 0);
  common::LogPrintf(3, "Starting the manager");
  // The pipe clients' progress ("Client received: ...") belongs in the log, not on the
  // terminal the console was started from; what a command did is told once, by the command.
  common::SetServiceMessagesQuiet(true);
  (void)common::SetServiceMessageCallback([](int level, const std::string& text) {
    // Information messages are logged at level 4 and others at their own level. The text goes
    // through "%s", so a percent sign in it is not read as a format.
    common::LogPrintf(level == common::kMessageInformation ? 4 : level, "%s", text.c_str());
  });
  // Only installation type 1 is recorded as full; a missing value reads as 0 and is recorded as 0.
  uint32_t type = common::RegReadDword(HKEY_LOCAL_MACHINE, kProductKey, kInstallationTypeValue, 0);
  (void)common::RegWriteDword(HKEY_LOCAL_MACHINE, kProductKey, kFullInstallationValue, type == 1 ? 1 : 0);
  return opened;
}

void ConsoleModule::Stop() {
  // The last line is written while the log is still open, and the callback is removed before the
  // log closes, so no service message is forwarded to a closed log.
  common::LogPrintf(3, "Stopping the manager");
  (void)common::SetServiceMessageCallback({});
  common::SetServiceMessagesQuiet(false);
  common::CloseLogFile();
}

void ConsoleModule::ReadSeparators() {
  char16_t text[8] = {};
  common::RegReadStringDefault(HKEY_CURRENT_USER, kInternationalKey, u"sThousand", text, 8, u"");
  thousand_ = text;
  common::RegReadStringDefault(HKEY_CURRENT_USER, kInternationalKey, u"sDecimal", text, 8, u".");
  decimal_ = text;
}

bool GetRemoteAdminComputer(std::u16string* name, bool fall_back) {
  char16_t text[260] = {};
  // A stored name alone decides that the administration is remote. It is read from the registry on
  // each call, so a newly chosen computer takes effect without a restart.
  common::RegReadStringOrEmpty(HKEY_CURRENT_USER, kRemoteKey, kRemoteAdminComputerValue, text, 260);
  *name = text;
  if (!name->empty()) return false;
  if (fall_back) *name = LocalDnsName();
  return true;
}

bool IsRemoteAdministration() {
  std::u16string name;
  return !GetRemoteAdminComputer(&name, false);
}

bool BuildServicePipeName(std::string* pipe) {
  std::u16string computer;
  // No fallback to the DNS name here: a local computer must give ".", as in "\\.\pipe\harnwick",
  // while a stored SRV1 gives "\\SRV1\pipe\harnwick".
  bool local = GetRemoteAdminComputer(&computer, false);
  *pipe = "\\\\" + (local ? std::string(".") : pt::Utf16ToUtf8(computer)) + "\\pipe\\" + kServicePipeName;
  return local;
}

uint32_t GetMailDeliveryType() {
  const char16_t* key = IsRemoteAdministration() ? kWorkingKey : kProductKey;
  return common::RegReadDword(HKEY_LOCAL_MACHINE, key, kMailDeliveryTypeValue, 0);
}

int MessageBoxAndLog(ConsoleHost& host, std::u16string_view text, std::u16string_view caption, unsigned style) {
  // Logged before the box is shown, so the text is in the log while the box still waits for an
  // answer.
  common::LogPrintf(1, "%s", pt::Utf16ToUtf8(text).c_str());
  return host.MessageBox(text, caption, style | mb::kTopMost);
}

int ConsoleMessageBoxAndLog(ConsoleHost& host, std::u16string_view text, std::u16string_view caption,
                            unsigned style) {
  common::LogPrintf(1, "%s", pt::Utf16ToUtf8(text).c_str());
  return host.MessageBox(text, caption, style);
}

}  // namespace drelm::console
