// default_helpers.cpp - the helpers of this build: the daily log, and what else is linked in.
//
// The service's log is the daily "sv" file of its log folder. The engine-control, cluster and
// mail helpers belong to the setup and server helpers library; until a build links it they
// stay empty and their requests answer E_NOTIMPL. The SMTP test opens a session to the local
// server and reads its greeting.
#include "service/service_helpers.h"

#include "common/daily_log.h"
#include "service/smtp_probe.h"

namespace drelm::service {

ServiceHelpers DefaultServiceHelpers() {
  ServiceHelpers h;
  h.open_log = [](int level, const std::string& folder, const std::string& prefix, const std::string& title,
                  const std::string& version) {
    common::SetLogBuild(common::LogBuild::kPlain);
    bool opened = common::OpenDailyLogFile(level, folder, prefix, {}, 0, 0, 0);
    common::LogPrintf(0, "\n# %s %s", title.c_str(), version.c_str());
    return opened ? 1 : 0;
  };
  h.log = [](int level, std::string_view text) { common::LogPrintf(level, "%s", std::string(text).c_str()); };
  h.close_log = [] { common::CloseLogFile(); };
  h.smtp_test = ProbeSmtpServer;
  return h;
}

}  // namespace drelm::service
