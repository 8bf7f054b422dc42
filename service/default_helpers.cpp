// default_helpers.cpp - the helpers of the real program: the setup and server helpers
// library's exports and the engine's SMTP client.
//
// The daily "sv" log is written through the helper library's log exports, so this program's
// own copy of the common library stays in the service build (its lines go to standard error).
#include "service/service_helpers.h"

#include "common/log/daily_log.h"
#include "common/service/service_messages.h"
#include "engine/smtp/smtp_client.h"
#include "platform/text/last_error.h"
#include "tessel.h"

namespace drelm::service {

ServiceHelpers DefaultServiceHelpers() {
  common::SetLogBuild(common::LogBuild::kService);
  ServiceHelpers h;
  h.open_log = [](int level, const std::string& folder, const std::string& prefix, const std::string& title,
                  const std::string& version) {
    return static_cast<int>(OpenLog(level, folder.c_str(), prefix.c_str(), title.c_str(), version.c_str(), nullptr));
  };
  h.log = [](int level, std::string_view text) { LogMsg(level, "%s", std::string(text).c_str()); };
  h.close_log = [] { CloseLog(); };
  h.set_service_state = [](int op, char* text, size_t size) {
    return SetServiceState(static_cast<uint32_t>(op), text, static_cast<int32_t>(size));
  };
  h.get_service_state = [](char* text, size_t size) { return GetServiceState(text, static_cast<int32_t>(size)); };
  h.get_service_count = [](char* text, size_t size) { return GetServiceCount(text, static_cast<int32_t>(size)); };
  h.create_folders = [] { return CreateFolders(); };
  h.cluster_details = [](const std::u16string& computer, char sub, char* text, size_t size) {
    return WMIGetClusterDetails(computer.c_str(), sub, text, static_cast<int32_t>(size));
  };
  h.send_mail = [](const std::string& text, const std::string& address, const std::string& subject) {
    return SendMessageToRecipient(text.c_str(), address.c_str(), subject.c_str());
  };
  h.smtp_test = [](const std::string& host, int port, const std::string& greeting, std::string* error) {
    namespace smtp = engine::smtp;
    platform::text::SetLastError(0);
    smtp::SmtpSession session = smtp::SmtpOpenSession(host, 'S', port, greeting, false);
    if (!session.IsOpen()) {
      uint32_t code = session.LastError() ? session.LastError() : platform::text::GetLastError();
      *error = code ? smtp::SocketErrorMessage(code) : "the server did not accept the session";
      return false;
    }
    smtp::SmtpQuitAndClose(session, 'S', true);
    return true;
  };
  return h;
}

}  // namespace drelm::service
