// settings_transfer.cpp - H requests: a configuration read as a framed hive, or written back.
//
// HREAD saves the key as a hive and sends it as one message; HWRITE receives a blob, checks
// its size and then its CRC, and restores it. The hive moves through memory: no temporary file
// is written, so no other process can swap or read one. Both requests are confined to the
// product key and the keys below it; HWRITE never writes the "Status" subkey.
//
// HWRITE of the product key itself keeps this machine's own entries (TransferExclusionList),
// replaces the configuration subkeys whole and merges the rest, all in one store transaction:
// readers, the engine among them, see the old configuration or the new one, never a mixture,
// and a failure half-way leaves the old one in place.
#include <strings.h>

#include <cstring>

#include "common/service/pipe_block.h"
#include "common/registry/registry.h"
#include "common/registry/registry_hive.h"
#include "common/service/service_messages.h"
#include "platform/registry/registry.h"
#include "platform/text/hresult.h"
#include "platform/text/utf.h"
#include "service/service_requests.h"

namespace drelm::service {
namespace pt = platform::text;
namespace reg = platform::registry;
using reg::HKEY_LOCAL_MACHINE;

namespace {

constexpr int32_t kEFail = pt::kEFail;
constexpr int32_t kEAbort = static_cast<int32_t>(0x80004004u);
constexpr int32_t kEAccessDenied = pt::kEAccessDenied;

// IsStatusKey - the suffix names "\Status" or a key below it.
bool IsStatusKey(const std::string& suffix) {
  constexpr std::string_view kStatus = "\\Status";
  return suffix.size() >= kStatus.size() && strncasecmp(suffix.c_str(), kStatus.data(), kStatus.size()) == 0 &&
         (suffix.size() == kStatus.size() || suffix[kStatus.size()] == '\\');
}

// ReplaceProductConfiguration - the product key's transfer inside one store transaction;
// 0 or the failure's HRESULT.
int32_t ReplaceProductConfiguration(std::span<const unsigned char> hive) {
  const std::u16string product = pt::Utf8ToUtf16(kProductKey);
  const std::u16string staging = pt::Utf8ToUtf16(kStagingKey);
  reg::RegTransaction transaction;
  if (reg::LONG error = transaction.Begin(HKEY_LOCAL_MACHINE); error != 0) return pt::HResultFromWin32(error);

  int32_t result = common::RegRestoreKeyFromBuffer(HKEY_LOCAL_MACHINE, staging.c_str(), hive, true, false);
  if (result != 0) return result;
  for (const char* entry : kTransferExclusionList) {
    if (entry[0] == '\\') {
      (void)common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, (staging + pt::Utf8ToUtf16(entry)).c_str());
    } else {
      (void)common::RegDeleteValueByName(HKEY_LOCAL_MACHINE, staging.c_str(), pt::Utf8ToUtf16(entry).c_str());
    }
  }
  for (const char* subkey : kReplacedSubkeys) {
    reg::LONG error = common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, (product + pt::Utf8ToUtf16(subkey)).c_str());
    if (error != 0 && error != 2) return pt::HResultFromWin32(error);
  }
  if (common::RegCopyKey(HKEY_LOCAL_MACHINE, staging.c_str(), HKEY_LOCAL_MACHINE, product.c_str()) != 1) return kEFail;
  if (reg::LONG error = common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, staging.c_str()); error != 0)
    return pt::HResultFromWin32(error);
  if (reg::LONG error = transaction.Commit(); error != 0) return pt::HResultFromWin32(error);
  return 0;
}

// RestoreInPlace - a key below the product key replaced by the hive, in one transaction.
int32_t RestoreInPlace(const std::string& key, std::span<const unsigned char> hive) {
  reg::RegTransaction transaction;
  if (reg::LONG error = transaction.Begin(HKEY_LOCAL_MACHINE); error != 0) return pt::HResultFromWin32(error);
  int32_t result =
      common::RegRestoreKeyFromBuffer(HKEY_LOCAL_MACHINE, pt::Utf8ToUtf16(key).c_str(), hive, true, false);
  if (result != 0) return result;
  if (reg::LONG error = transaction.Commit(); error != 0) return pt::HResultFromWin32(error);
  return 0;
}

// HandleRead - HREAD: the key's hive as one framed message.
void HandleRead(ServiceContext& context, common::PipeConnection& pipe, common::PipeEvents& events,
                const std::string& key, char* reply) {
  std::vector<uint8_t> hive;
  reg::LONG error = common::RegSaveKeyToBuffer(HKEY_LOCAL_MACHINE, pt::Utf8ToUtf16(key).c_str(), &hive);
  if (error != 0) {
    SetReply(context, reply, pt::HResultFromWin32(error), "Failed to create the disclaimer settings.");
    return;
  }
  std::vector<unsigned char> blob = BuildSettingsBlob(hive);
  hive = {};
  if (!common::WritePipeOverlapped(pipe, events, blob.data(), blob.size())) {
    SetReply(context, reply, kEFail, "Failed to send the data (%s).", common::ErrorText(109).c_str());
    return;
  }
  SetReplyText(context, reply, 0, "");
}

// HandleWrite - HWRITE: receive, check and restore a blob.
void HandleWrite(ServiceContext& context, common::PipeConnection& pipe, common::PipeEvents& events,
                 const std::string& key, const std::string& suffix, char* reply) {
  std::vector<unsigned char> blob;
  if (!common::PipeReadAll(pipe, events, &blob)) {
    SetReply(context, reply, kEAbort, "Failed to read the data from the pipe (%s).", common::ErrorText(109).c_str());
    return;
  }
  BlobCheck check = CheckSettingsBlob(blob);
  if (check.status != 0) {
    SetReplyText(context, reply, check.status, check.text);
    return;
  }
  std::span<const unsigned char> hive(blob.data() + kBlobHeaderSize, blob.size() - kBlobOverhead);
  int32_t result = suffix.empty() ? ReplaceProductConfiguration(hive) : RestoreInPlace(key, hive);
  if (result != 0) {
    SetReply(context, reply, result, "Failed to update the disclaimer settings.");
    return;
  }
  if (suffix.empty() && context.helpers.create_folders) (void)context.helpers.create_folders();
  SetReplyText(context, reply, 0, "");
}

}  // namespace

void HandleSettingsTransfer(ServiceContext& context, common::PipeConnection& pipe, common::PipeEvents& events,
                            const char* request, char* reply) {
  bool read = strncasecmp(request, "HREAD", 5) == 0;
  bool write = strncasecmp(request, "HWRITE", 6) == 0;
  if (!read && !write) {
    SetReply(context, reply, kEFail, "Unknown command");
    return;
  }
  std::string requested = RequestField(request, read ? 5 : 6, common::kPipeMessageSize - (read ? 5 : 6));
  std::optional<std::string> suffix = ProductKeySuffix(requested);
  if (!suffix || (write && IsStatusKey(*suffix))) {
    SetReply(context, reply, kEAccessDenied, "The key '%s' may not be transferred.", EscapeForLog(requested).c_str());
    return;
  }
  std::string key = std::string(kProductKey) + *suffix;
  if (read) HandleRead(context, pipe, events, key, reply);
  else HandleWrite(context, pipe, events, key, *suffix, reply);
}

}  // namespace drelm::service
