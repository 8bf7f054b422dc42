// transfer_client.cpp - HWRITE and HREAD from the console's side, and their local forms.
#include "console/core/transfer_client.h"

#include <cstring>
#include <memory>
#include <vector>

#include "common/codecs/checksum.h"
#include "common/log/daily_log.h"
#include "common/strings/message_format.h"
#include "common/service/pipe_client.h"
#include "common/registry/registry.h"
#include "common/registry/registry_hive.h"
#include "console/core/console_keys.h"
#include "platform/text/format.h"
#include "platform/text/last_error.h"
#include "platform/text/utf.h"

namespace drelm::console {
namespace pt = platform::text;
using platform::registry::HKEY_LOCAL_MACHINE;

namespace {

// Smallest buffer of a request. TransferRequest pads up to it, but the pipe calls pass only the
// text and its terminating zero.
constexpr size_t kRequestSize = 260;
constexpr size_t kBlobHeaderSize = 8;
// The 8 header bytes plus the 4 reserved bytes after the hive, so a hive of 100 bytes travels as
// 112.
constexpr size_t kBlobOverhead = 12;
constexpr int kSendProgressType = 7;
constexpr int kFetchProgressType = 6;
constexpr char16_t kTryAgain[] = u"Would you like to try again?";

// TransferRequest - letters + product key + suffix, zero-filled to 260 bytes.
std::string TransferRequest(std::string_view letters, std::u16string_view suffix) {
  std::string request(letters);
  request += kProductKeyNarrow;
  request += pt::Utf16ToUtf8(suffix);
  // The size plus one guarantees a terminating zero even when the text fills or exceeds 260 bytes:
  // 300 characters give 301 bytes. SendBlob and FetchBlob call strlen on the result and depend on
  // that zero.
  request.resize(std::max(request.size() + 1, kRequestSize), '\0');
  return request;
}

// Hex - "0x%08X".
std::u16string Hex(uint32_t value) {
  // The text needs 11 bytes: "0x", eight digits and the terminating zero.
  char text[16];
  (void)pt::Format(text, sizeof text, "0x%08X", value);
  return pt::Utf8ToUtf16(text);
}

// AskRetry - the failure text with the error word; true when the administrator wants another try.
bool AskRetry(ConsoleModule& module, std::u16string_view templ, std::u16string_view word) {
  // %1 becomes the error word and %2 the question. If formatting fails, the raw template is shown
  // instead, so the administrator still gets a message.
  std::optional<std::u16string> text =
      common::FormatMessageText<char16_t>(templ, std::u16string(word), std::u16string(kTryAgain));
  return ConsoleMessageBoxAndLog(module.Host(), text.value_or(std::u16string(templ)), kConsoleCaption,
                                 mb::kYesNo | mb::kIconError) == mb::kIdYes;
}

// SettingsBlob - size, CRC-32, the hive, four reserved bytes.
std::vector<unsigned char> SettingsBlob(const std::vector<uint8_t>& hive) {
  // Zero-filling the whole blob also settles the four reserved bytes, which nothing below writes.
  std::vector<unsigned char> blob(hive.size() + kBlobOverhead, 0);
  uint32_t size = static_cast<uint32_t>(hive.size());
  uint32_t crc = common::Crc32(hive.data(), hive.size());
  // Both numbers go out lowest byte first, whatever the byte order of the machine: a size of
  // 0x1234 is stored as 34 12 00 00. Le32 reads them back the same way.
  for (int i = 0; i < 4; ++i) {
    blob[i] = static_cast<unsigned char>(size >> (8 * i));
    blob[4 + i] = static_cast<unsigned char>(crc >> (8 * i));
  }
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!hive.empty()) std::memcpy(blob.data() + kBlobHeaderSize, hive.data(), hive.size());
  return blob;
}

// Each byte is widened to 32 unsigned bits before its shift, since a plain byte would become a
// signed int and the top one could be shifted into the sign bit. The caller must have checked that
// four bytes are there.
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// MarkSent - the whole working copy's marks of a sent configuration: "Update settings" 0 and
// no "First run"; false when they could not be written.
bool MarkSent() {
  // A failed write does not stop the deletion below; both results are judged together at the end.
  bool written = common::RegWriteDword(HKEY_LOCAL_MACHINE, kWorkingKey, kUpdateSettingsValue, 0) == 1;
  platform::registry::LONG error = common::RegDeleteValueByName(HKEY_LOCAL_MACHINE, kWorkingKey, kFirstRunValue);
  // Error 2 means the value was not found, which is the wanted state already, so a second call on
  // a marked working copy succeeds too.
  return written && (error == 0 || error == 2);
}

// OutgoingHive - the source key as a hive. A whole configuration travels with the marks of a
// sent one, but the working copy itself gets them only once the send worked: a send that fails
// or never ends leaves its unsent changes marked as such.
bool OutgoingHive(const std::u16string& source, bool whole, std::vector<uint8_t>* hive) {
  // A subtree is saved as it stands. The marks are values of the working copy's top key and are
  // not touched for a partial send.
  if (!whole) return common::RegSaveKeyToBuffer(HKEY_LOCAL_MACHINE, source.c_str(), hive) == 0;
  platform::registry::RegTransaction scratch;
  if (scratch.Begin(HKEY_LOCAL_MACHINE) != 0 || !MarkSent()) return false;
  // The save must run between MarkSent and Rollback: it then reads the marks from the open
  // transaction, while the rollback takes them out of the stored working copy again.
  bool saved = common::RegSaveKeyToBuffer(HKEY_LOCAL_MACHINE, source.c_str(), hive) == 0;
  scratch.Rollback();
  return saved;
}

// SendBlob - the source key to the service; the error word's text on failure.
bool SendBlob(ConsoleModule& module, const std::string& request, const std::u16string& source, std::string_view pipe,
              const SendOptions& options, bool whole, std::u16string* error, common::PipeReply* reply) {
  // Held for the whole function, so the window goes away on every return and is closed before the
  // caller asks about another try.
  std::unique_ptr<ProgressWindow> progress;
  if (options.progress) progress = module.Host().OpenProgress(kSendProgressType, 0);
  std::vector<uint8_t> hive;
  if (!OutgoingHive(source, whole, &hive)) {
    *error = ErrorWord(TransferError::kSave);
    return false;
  }
  std::vector<unsigned char> blob = SettingsBlob(hive);
  hive = {};
  // Cleared so that the code shown after a connection failure comes from this pipe call and not
  // from an earlier one.
  pt::SetLastError(0);
  // Counts the text and its terminating zero only; the rest of the 260-byte padding stays behind.
  const size_t length = std::strlen(request.c_str()) + 1;
  if (common::PipeSendData(pipe, request.data(), length, blob.data(), blob.size(), reply, true,
                           common::kPipeClientTimeoutMs) == 1) {
    return true;
  }
  // A negative status means the service answered and refused, so this is not reported as a
  // connection failure. The caller adds the status to the word, for example "unknown sv
  // 0x80004005".
  if (reply->status < 0) {
    *error = ErrorWord(TransferError::kUnknown);
    return false;
  }
  *error = std::u16string(ErrorWord(TransferError::kConnection)) + u" " + Hex(pt::GetLastError());
  common::LogPrintf(1, "Write to pipe error: %s", pt::Utf16ToUtf8(*error).c_str());
  return false;
}

// CopyLocally - the working copy written over the live configuration of this computer.
bool CopyLocally(ConsoleModule& module, const std::u16string& source, const std::u16string& target, bool whole) {
  // A subtree goes straight to its live key: no staging, no exclusions and no sent marks.
  if (!whole) {
    return common::CopyKeyThroughHiveFile(HKEY_LOCAL_MACHINE, source.c_str(), HKEY_LOCAL_MACHINE, target.c_str(),
                                          nullptr) == 1;
  }
  // One transaction: the engine sees the old configuration or the new one, never a mixture,
  // and the working copy is marked as sent only together with it.
  platform::registry::RegTransaction transaction;
  // The marks are set before the copy so that the live configuration receives them as well. Each
  // failure below returns before Commit is reached.
  if (transaction.Begin(HKEY_LOCAL_MACHINE) != 0 || !MarkSent()) return false;
  if (common::CopyKeyThroughHiveFile(HKEY_LOCAL_MACHINE, kWorkingKey, HKEY_LOCAL_MACHINE, kLocalUpdateStagingKey,
                                     nullptr) != 1) {
    return false;
  }
  const std::u16string staging = kLocalUpdateStagingKey;
  // An entry that starts with a backslash names a subkey, any other a value of the top key. Taking
  // them out of the staging key keeps the later copy from overwriting the live ones. Results are
  // ignored because an entry may simply be absent.
  for (const char16_t* entry : kTransferExclusionList) {
    if (entry[0] == u'\\') (void)common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, (staging + entry).c_str());
    else (void)common::RegDeleteValueByName(HKEY_LOCAL_MACHINE, staging.c_str(), entry);
  }
  // The copy below adds and overwrites but does not remove, so these subkeys are emptied first.
  // Otherwise a child deleted in the working copy would live on in the live configuration. Error
  // 2, nothing to delete, is accepted.
  for (const char16_t* subkey : kReplacedSubkeys) {
    platform::registry::LONG error = common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, (target + subkey).c_str());
    if (error != 0 && error != 2) return false;
  }
  if (common::RegCopyKey(HKEY_LOCAL_MACHINE, staging.c_str(), HKEY_LOCAL_MACHINE, target.c_str()) != 1) return false;
  // Deleted inside the transaction, so the commit that publishes the new configuration also leaves
  // no staging key behind.
  if (common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, staging.c_str()) != 0) return false;
  if (transaction.Commit() != 0) return false;
  // Runs only after the commit, when the new settings are in place. The helper is optional, and
  // its failure does not turn a finished update into a failed one.
  if (module.Helpers().create_folders) (void)module.Helpers().create_folders();
  return true;
}

// FetchBlob - the live configuration read over the pipe and restored into target.
bool FetchBlob(const std::string& request, const std::u16string& target, std::string_view pipe,
               std::u16string* error) {
  std::vector<unsigned char> data;
  pt::SetLastError(0);
  if (common::PipeCommandWithData(pipe, request.data(), std::strlen(request.c_str()) + 1, &data) != 1 ||
      data.empty()) {
    *error = ErrorWord(TransferError::kConnection);
    return false;
  }
  // The length test comes first: it makes the four-byte read valid and keeps the subtraction from
  // wrapping below zero. A reply of 112 bytes must then announce exactly 100.
  if (data.size() < kBlobOverhead || Le32(data.data()) != data.size() - kBlobOverhead) {
    *error = ErrorWord(TransferError::kSize);
    // A refusal comes as a reply unit alone: its status tells why.
    if (data.size() == common::kPipeMessageSize) {
      // Reached only after the size check failed, so a valid blob that happens to be as long as a
      // reply unit is not mistaken for a refusal.
      common::PipeReply reply = common::DecodePipeReply(reinterpret_cast<const char*>(data.data()), data.size());
      if (reply.status < 0) {
        *error += u" sv " + Hex(static_cast<uint32_t>(reply.status));
        common::LogPrintf(1, "Service returned: 0x%08X %s", static_cast<uint32_t>(reply.status), reply.text.c_str());
      }
    }
    return false;
  }
  const size_t size = data.size() - kBlobOverhead;
  // The checksum covers the hive alone, not the header or the reserved bytes. It is compared
  // before the restore, so damaged data never reaches the target key.
  if (common::Crc32(data.data() + kBlobHeaderSize, size) != Le32(data.data() + 4)) {
    *error = ErrorWord(TransferError::kCrc);
    return false;
  }
  // A view into data, not a copy; data must stay alive and unchanged until the restore returns.
  std::span<const uint8_t> hive(data.data() + kBlobHeaderSize, size);
  if (common::RegRestoreKeyFromBuffer(HKEY_LOCAL_MACHINE, target.c_str(), hive, true, true) != 0) {
    *error = ErrorWord(TransferError::kLoad);
    return false;
  }
  return true;
}

}  // namespace

// The views point at string literals, so callers may keep them. The return after the switch
// catches a number outside the enumeration.
std::u16string_view ErrorWord(TransferError error) noexcept {
  switch (error) {
    case TransferError::kUnknown: return u"unknown";
    case TransferError::kSave: return u"save";
    case TransferError::kStat: return u"stat";
    case TransferError::kLoad: return u"load";
    case TransferError::kRead: return u"read";
    case TransferError::kWrite: return u"write";
    case TransferError::kSize: return u"size";
    case TransferError::kCrc: return u"CRC";
    case TransferError::kConnection: return u"connection";
    case TransferError::kCopy: return u"copy";
  }
  return u"unknown";
}

// False means declined or given up. The request, source and target all carry the same suffix, so a
// subtree lands at the same place below the live key.
bool WriteConfigurationToService(ConsoleModule& module, std::u16string_view suffix, std::string_view pipe,
                                 const SendOptions& options) {
  const bool whole = suffix.empty();
  const std::string request = TransferRequest("HWRITE", suffix);
  const std::u16string source = std::u16string(kWorkingKey) + std::u16string(suffix);
  const std::u16string target = std::u16string(kProductKey) + std::u16string(suffix);

  // Without pending changes the working copy is dropped and the call counts as a success, before
  // any question is asked. A missing value reads as 0, the mark of a sent configuration.
  if (whole && options.changes_only &&
      common::RegReadDword(HKEY_LOCAL_MACHINE, kWorkingKey, kUpdateSettingsValue, 0) != kChangesPending) {
    (void)common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kWorkingKey);
    return true;
  }
  if (options.confirm && module.Host().MessageBox(u"Would you like to update the configuration data?",
                                                  kConsoleCaption, mb::kYesNo | mb::kIconQuestion) == mb::kIdNo) {
    return false;
  }
  // Error and reply are made anew on each pass, so the status of one try cannot show up in the
  // message of the next. SendBlob also saves the hive again each time.
  for (;;) {
    std::u16string error(ErrorWord(TransferError::kUnknown));
    common::PipeReply reply;
    bool sent = false;
    if (!options.local) {
      sent = SendBlob(module, request, source, pipe, options, whole, &error, &reply);
      // SendBlob rolled its marks back, so they are written for good here. CopyLocally has already
      // committed them in its own transaction.
      if (sent && whole) (void)MarkSent();
    } else {
      sent = CopyLocally(module, source, target, whole);
      if (!sent) error = ErrorWord(TransferError::kCopy);
    }
    if (sent) {
      if (options.changes_only) (void)common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, source.c_str());
      return true;
    }
    if (reply.status < 0) {
      error += u" sv " + Hex(static_cast<uint32_t>(reply.status));
      common::LogPrintf(1, "Service returned: 0x%08X %s", static_cast<uint32_t>(reply.status), reply.text.c_str());
    }
    // The silent test stands first, so a silent call shows no box and makes one try only.
    if (options.silent ||
        !AskRetry(module, u"Failed to update the disclaimer configuration data (%1 error). %2", error)) {
      break;
    }
  }
  // Giving up marks the whole working copy as changed, so a later changes-only send tries again
  // instead of deleting it as unchanged.
  if (whole) (void)common::RegWriteDword(HKEY_LOCAL_MACHINE, kWorkingKey, kUpdateSettingsValue, kChangesPending);
  return false;
}

bool SendConfigurationToComputer(ConsoleModule& module, std::string_view pipe, const SendOptions& options) {
  return WriteConfigurationToService(module, u"", pipe, options);
}

bool AdministeredTransferIsLocal(const ConsoleModule& module, std::string* pipe) {
  // The pipe name is built first in either case, because callers need it for the remote path. The
  // module is asked about the service only if that call returned true.
  return BuildServicePipeName(pipe) && !module.ServiceAnswered();
}

bool UpdateConfigurationData(ConsoleModule& module, bool confirm, bool changes_only) {
  std::string pipe;
  SendOptions options;
  options.local = AdministeredTransferIsLocal(module, &pipe);
  options.confirm = confirm;
  options.changes_only = changes_only;
  options.progress = true;
  return SendConfigurationToComputer(module, pipe, options);
}

bool ReadConfigurationFromService(ConsoleModule& module, std::u16string_view suffix, std::string_view pipe,
                                  const FetchOptions& options) {
  const std::string request = TransferRequest("HREAD", suffix);
  // A given target replaces the working key and the suffix together; the suffix then selects only
  // what is read.
  const std::u16string target =
      options.target.empty() ? std::u16string(kWorkingKey) + std::u16string(suffix) : std::u16string(options.target);
  const std::u16string source = std::u16string(kProductKey) + std::u16string(suffix);

  if (options.confirm && module.Host().MessageBox(u"Are you sure you would like to discard your current changes?",
                                                  kConsoleCaption, mb::kYesNo | mb::kIconWarning) == mb::kIdNo) {
    return false;
  }
  // An existing target is kept and reported as success without contacting the service. The
  // question above has been asked by then if confirm is set.
  if (!options.force && common::RegKeyExists(HKEY_LOCAL_MACHINE, target.c_str())) return true;
  std::unique_ptr<ProgressWindow> progress;
  if (!options.local && !options.silent) progress = module.Host().OpenProgress(kFetchProgressType, 0);
  // The working copy is not deleted first: a restore replaces the target whole in one store
  // transaction only once the configuration was read and checked, so a fetch that fails leaves
  // the working copy (and the administrator's unsent changes) as they were.

  for (;;) {
    std::u16string error(ErrorWord(TransferError::kUnknown));
    bool read = false;
    if (options.local) {
      read = common::CopyKeyThroughHiveFile(HKEY_LOCAL_MACHINE, source.c_str(), HKEY_LOCAL_MACHINE, target.c_str(),
                                            nullptr) == 1;
      if (!read) error = ErrorWord(TransferError::kCopy);
    } else {
      read = FetchBlob(request, target, pipe, &error);
    }
    if (read) return true;
    // Closed before the retry question so that no progress window stands beside it; a new one is
    // opened for the next try.
    progress.reset();
    if (options.silent ||
        !AskRetry(module, u"Failed to retrieve the disclaimer configuration data (%1 error). %2", error)) {
      return false;
    }
    if (!options.local) progress = module.Host().OpenProgress(kFetchProgressType, 0);
  }
}

bool ReadConfigurationFromComputer(ConsoleModule& module, std::string_view pipe, const FetchOptions& options) {
  return ReadConfigurationFromService(module, u"", pipe, options);
}

// With force false, an existing working copy is kept and nothing is read.
bool RetrieveConfigurationData(ConsoleModule& module, bool confirm, bool force) {
  std::string pipe;
  FetchOptions options;
  options.local = AdministeredTransferIsLocal(module, &pipe);
  options.confirm = confirm;
  options.force = force;
  return ReadConfigurationFromComputer(module, pipe, options);
}

}  // namespace drelm::console
