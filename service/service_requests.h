// service_requests.h - the requests the disclaimer service answers on its pipe.
//
// Each request is one message of at most 1,024 bytes whose first byte, taken in upper case,
// selects a handler: H configuration transfer, E engine control and state, L log files, R single
// registry values, C cluster details, M a mail to the administrator, T an SMTP test, V the
// version and Q the end of service. Every handler answers in the 1,024-byte reply (status and
// text, logged through SetReply); the streaming ones (log list and read, string reads, HREAD)
// write further messages before it. No handler keeps state between requests.
//
// Requests are untrusted: every field is read within its own bytes (a missing terminator ends
// it at the field's end), every size is bounded before anything is allocated, configuration
// transfers are confined to the product key and never write its "Status" subkey, and log files
// are named inside the log folder only. A failing client never stops the service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/service/pipe_server.h"
#include "common/registry/product_key.h"
#include "platform/text/format.h"
#include "service/service_helpers.h"

namespace drelm::service {

// The product key below HKEY_LOCAL_MACHINE and the staging key of a transfer.
inline constexpr const auto& kProductKey = common::kProductKeyNarrow;
inline constexpr char kStagingKey[] = "Software\\Hollinar\\KESTTMPIMLD";

// The entries of a configuration that belong to one machine and never travel ("\" = subkey).
inline constexpr const char* kTransferExclusionList[] = {
    "\\Statistics",   "\\Status",          "Installation path", "Version",       "User name",      "Company name",
    "Full installation", "Installation type", "Mail delivery type", "Agent installed", "Agent enabled"};

// The subkeys of the live configuration that a transferred configuration replaces whole.
inline constexpr const char* kReplacedSubkeys[] = {"\\Cluster", "\\Disclaimers", "\\Domains", "\\Groups",
                                                   "\\Settings"};

// SettingsBlob frame: size, CRC-32, the hive file, 4 reserved bytes.
inline constexpr size_t kBlobHeaderSize = 8;
inline constexpr size_t kBlobOverhead = 12;

// The largest string an RWS request may announce.
inline constexpr int32_t kMaxRegistryString = 65535;

// What the handlers work with.
struct ServiceContext {
  std::string log_folder;   // the service's log folder (the engine's logs and the service's own)
  std::string version_text;  // "Version 4.1.0 (...)"
  ServiceHelpers helpers;
};

// BuildSettingsBlob - the framed blob of a hive file's bytes.
[[nodiscard]] std::vector<unsigned char> BuildSettingsBlob(std::span<const unsigned char> hive);

// BlobCheck - the outcome of checking a received blob: 0 good, else the failure's HRESULT and
// its reply text.
struct BlobCheck {
  int32_t status = 0;
  std::string text;
};

// CheckSettingsBlob - the size check first (bytes received - 12 against the size field), then
// the CRC of the data.
[[nodiscard]] BlobCheck CheckSettingsBlob(std::span<const unsigned char> blob);

// ProductKeySuffix - the rest of a key path below the product key (common/registry/product_key.h).
using common::ProductKeySuffix;

// IsEngineLogName - a plain file name of the engine's daily logs, "ds*.log" (case-insensitive),
// without separators or control characters.
[[nodiscard]] bool IsEngineLogName(std::string_view name) noexcept;

// EscapeForLog - control characters (and DEL) as "\xNN", so a peer's text cannot forge lines.
[[nodiscard]] std::string EscapeForLog(std::string_view text);

// SetReplyText - status and text into the reply, logged "%X:%s" (level 1 when negative, else 3)
// and printed in console mode; returns the status.
int32_t SetReplyText(const ServiceContext& context, char* reply, int32_t status, std::string_view text);

// SetReply - SetReplyText with a printf-style text of at most 1,019 bytes (longer: empty).
template <class... Args>
int32_t SetReply(const ServiceContext& context, char* reply, int32_t status, const char* format,
                 const Args&... args) {
  char text[1020];
  if (platform::text::Format(text, sizeof text, format, args...) < 0) text[0] = '\0';
  return SetReplyText(context, reply, status, text);
}

// ProcessCommand - the pipe command callback: 1 to keep serving, 0 after Q.
int ProcessCommand(ServiceContext& context, common::PipeConnection& pipe, common::PipeEvents& events,
                   const char* request, char* reply);

// The handlers (request: 1,024 bytes plus a terminator; reply: 1,024 zeroed bytes).
void HandleSettingsTransfer(ServiceContext& context, common::PipeConnection& pipe, common::PipeEvents& events,
                            const char* request, char* reply);
void HandleEngineRequest(ServiceContext& context, const char* request, char* reply);
void HandleLogFileRequest(ServiceContext& context, common::PipeConnection& pipe, common::PipeEvents& events,
                          const char* request, char* reply);
void HandleRegistryRequest(ServiceContext& context, common::PipeConnection& pipe, common::PipeEvents& events,
                           const char* request, char* reply);
void HandleClusterRequest(ServiceContext& context, const char* request, char* reply);
void SendAdminMail(ServiceContext& context, char* reply, const char* text);
void HandleSmtpTest(ServiceContext& context, char* reply);

// RequestField - the text of a request field at [offset, offset + width), ending at its first
// zero byte or at the field's end.
[[nodiscard]] std::string RequestField(const char* request, size_t offset, size_t width);

}  // namespace drelm::service
