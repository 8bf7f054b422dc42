// service_helpers.h - what the service asks of the setup and server helpers library.
//
// The service writes its daily log, controls the engine's host services, reads cluster details,
// mails the administrator and tests the local SMTP server through functions that live outside
// this program (the helper library's exports and the engine's SMTP client). ServiceHelpers
// gathers them as callbacks, so the request handlers never name a library and tests can hand
// in their own. DefaultServiceHelpers binds the real ones.
//
// Text buffers follow the exports' contract: a terminated 8-bit text of at most size - 1 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace drelm::service {

// The helpers a request may need; an empty callback answers E_NOTIMPL.
struct ServiceHelpers {
  // The service's daily log: open (level, folder, prefix, title, version), one line, close.
  std::function<int(int level, const std::string& folder, const std::string& prefix, const std::string& title,
                    const std::string& version)>
      open_log;
  std::function<void(int level, std::string_view text)> log;
  std::function<void()> close_log;

  // Engine state: SetServiceState(op, text), GetServiceState(text), GetServiceCount(text).
  std::function<int32_t(int op, char* text, size_t size)> set_service_state;
  std::function<int32_t(char* text, size_t size)> get_service_state;
  std::function<int32_t(char* text, size_t size)> get_service_count;

  // CreateFolders - the archive and mail-details folders of the configuration.
  std::function<int32_t()> create_folders;

  // Cluster details of computer (UTF-16) for a sub letter into text.
  std::function<int32_t(const std::u16string& computer, char sub, char* text, size_t size)> cluster_details;

  // A plain mail: text, recipient address, subject.
  std::function<int32_t(const std::string& text, const std::string& address, const std::string& subject)>
      send_mail;

  // SMTP test: open a session to host:port with the greeting name and close it; false with
  // the client's error text.
  std::function<bool(const std::string& host, int port, const std::string& greeting, std::string* error)> smtp_test;
};

// DefaultServiceHelpers - the real helpers of this build.
[[nodiscard]] ServiceHelpers DefaultServiceHelpers();

}  // namespace drelm::service
