// service_requests.cpp - request dispatch, replies, and the small requests (E, R, C, M, T).
#include "service/service_requests.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <exception>
#include <memory>

#include "common/codecs/checksum.h"
#include "common/service/pipe_reply.h"
#include "common/registry/registry.h"
#include "common/service/service_messages.h"
#include "platform/text/hresult.h"
#include "platform/text/last_error.h"
#include "platform/text/utf.h"

namespace drelm::service {
namespace pt = platform::text;
using platform::registry::HKEY_LOCAL_MACHINE;

namespace {

constexpr int32_t kENotImpl = pt::kENotImpl;
constexpr int32_t kEFail = pt::kEFail;
constexpr int32_t kEInvalidArg = pt::kEInvalidArg;
constexpr int32_t kEAbort = static_cast<int32_t>(0x80004004u);
constexpr size_t kReplyText = common::kPipeReplyTextSize;

// R request layout.
constexpr size_t kRegSuffixOffset = 3, kRegSuffixWidth = 260;
// Each offset is the previous one plus its width: 3 + 260 = 263 and 263 + 261 = 524. The number
// then takes bytes 524 to 527, so a change to one width moves everything after it.
constexpr size_t kRegNameOffset = 263, kRegNameWidth = 261;
constexpr size_t kRegNumberOffset = 524;

// LastErrorText - the thread's last error as text.
std::string LastErrorText() { return common::ErrorText(pt::GetLastError()); }

// ReplyTextField - the reply's text field as a writable buffer of 1,020 bytes.
char* ReplyTextField(char* reply) { return reply + 4; }

// WriteStatusMessage - one extra streamed reply: status and text (cut to the field).
bool WriteStatusMessage(common::PipeConnection& pipe, common::PipeEvents& events, int32_t status,
                        std::string_view text) {
  // The zeroed array ends the text and clears what follows it. At most kReplyText - 1 bytes are
  // copied, so the last byte stays zero even when the text is cut.
  std::array<char, common::kPipeMessageSize> message{};
  std::memcpy(message.data(), &status, sizeof status);
  std::memcpy(message.data() + 4, text.data(), std::min(text.size(), kReplyText - 1));
  // The full message size is written however short the text is; the status in front tells a string
  // reader how many text bytes count.
  return common::WritePipeOverlapped(pipe, events, message.data(), message.size()) == 1;
}

// Builds the value from the highest byte down, so the result does not depend on the host's byte
// order. Bytes 2C 01 00 00 give 0x12C = 300, and FF FF FF FF gives -1. The unsigned cast keeps
// bytes from 0x80 up from spreading their sign into the upper bits.
int32_t ReadLittleInt32(const char* bytes) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return static_cast<int32_t>(v);
}

}  // namespace

// ---- Replies and request fields ----

std::string EscapeForLog(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Taking each byte as unsigned keeps values from 0x80 up out of the "< 0x20" test, so UTF-8 text
  // passes unchanged. A line feed (0x0A) becomes the four characters \x0A.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int32_t SetReplyText(const ServiceContext& context, char* reply, int32_t status, std::string_view text) {
  common::SetPipeReply(reply, status, text);
  // Calling an empty std::function throws, and this method also runs inside the catch block of
  // ProcessCommand, where that try no longer helps.
  if (context.helpers.log) {
    // The text is decoded back from the finished reply, so the log shows what the client gets and
    // not merely what the caller passed in.
    std::string line = common::ReplyStatusHex(status) + ":" + EscapeForLog(common::DecodePipeReply(reply, common::kPipeMessageSize).text);
    context.helpers.log(status < 0 ? 1 : 3, line);
  }
  return status;
}

// The caller must keep offset + width inside the request buffer. A field filled to its last byte
// needs no terminator: strnlen stops at the width, and the result is then exactly width bytes
// long.
std::string RequestField(const char* request, size_t offset, size_t width) {
  const char* start = request + offset;
  return std::string(start, strnlen(start, width));
}

// ---- Settings blob and key confinement ----

std::vector<unsigned char> BuildSettingsBlob(std::span<const unsigned char> hive) {
  // A hive of 100 bytes makes a blob of 112: size at 0, CRC at 4, data in bytes 8 to 107, and four
  // zero bytes at the end that come from this initial fill.
  std::vector<unsigned char> blob(hive.size() + kBlobOverhead, 0);
  uint32_t size = static_cast<uint32_t>(hive.size());
  // The CRC covers the hive bytes only, not the size field or the trailer; CheckSettingsBlob
  // computes it over the same range.
  uint32_t crc = common::Crc32(hive.data(), hive.size());
  std::memcpy(blob.data(), &size, 4);
  std::memcpy(blob.data() + 4, &crc, 4);
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!hive.empty()) std::memcpy(blob.data() + kBlobHeaderSize, hive.data(), hive.size());
  return blob;
}

BlobCheck CheckSettingsBlob(std::span<const unsigned char> blob) {
  uint32_t size = 0, stored = 0;
  // Below 8 bytes both fields stay 0, so a short frame is never read past its end and falls to the
  // size check below.
  if (blob.size() >= kBlobHeaderSize) {
    std::memcpy(&size, blob.data(), 4);
    std::memcpy(&stored, blob.data() + 4, 4);
  }
  // What the sender's frame holds beyond its header and trailer; a frame too short for them
  // counts as 0 bytes of data, which matches no size but an empty hive's.
  uint32_t received = blob.size() >= kBlobOverhead ? static_cast<uint32_t>(blob.size() - kBlobOverhead) : 0;
  // The length test is needed on its own: a 5-byte frame has received 0 and size 0, which would
  // otherwise match. With a size field of 100, a blob of 112 bytes passes and one of 111 fails, as
  // 99 is not 100.
  if (blob.size() < kBlobOverhead || received != size) {
    return {kEInvalidArg, pt::FormatString(
                              "Failed to verify the pipe data (size error, received 0x%08X, expected 0x%08X).",
                              received, size)};
  }
  // By now size equals the blob's length minus 12, so the sender's number cannot lead the CRC past
  // the data. The size check must therefore stay ahead of this line.
  uint32_t computed = common::Crc32(blob.data() + kBlobHeaderSize, size);
  if (computed != stored) {
    return {kEInvalidArg, pt::FormatString(
                              "Failed to verify the pipe data (CRC error, received 0x%08X, expected 0x%08X).",
                              computed, stored)};
  }
  return {};
}

bool IsEngineLogName(std::string_view name) noexcept {
  // Six is the length of "ds.log", the shortest match. It also keeps the index size() - 4 valid
  // and the prefix apart from the extension.
  if (name.size() < 6) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  // Only the two ends are compared, so "DS0101.LOG" passes; what lies between them is limited by
  // the loop above alone.
  return lower(name[0]) == 'd' && lower(name[1]) == 's' && lower(name[name.size() - 4]) == '.' &&
         lower(name[name.size() - 3]) == 'l' && lower(name[name.size() - 2]) == 'o' &&
         lower(name[name.size() - 1]) == 'g';
}

// ---- E: engine control and state ----

void HandleEngineRequest(ServiceContext& context, const char* request, char* reply) {
  const ServiceHelpers& h = context.helpers;
  std::string text = RequestField(request, 0, common::kPipeMessageSize);
  // Each name is compared over its own length, as the console has always sent them.
  auto is = [&](const char* name) { return strncasecmp(text.c_str(), name, std::strlen(name)) == 0; };
  // Text after a matched name is ignored, so "estop now" still selects ESTOP. No name here or in
  // the two tests below begins with another one, so their order does not matter; a new name that
  // breaks this would make it matter.
  static const struct {
    const char* name;
    int op;
  } kStateOps[] = {{"ESTART", 0}, {"ESTOP", 1}, {"EPAUSE", 2}, {"ERESTART", 3}};
  char* field = ReplyTextField(reply);
  int32_t status;
  if (is("ESTATUS")) {
    // The helper writes straight into the reply's text field. Without a helper the field keeps the
    // zeros set by ProcessCommand, and the answer is the status with no text.
    status = h.get_service_state ? h.get_service_state(field, kReplyText - 1) : kENotImpl;
  } else if (is("EVSCOUNT")) {
    status = h.get_service_count ? h.get_service_count(field, kReplyText - 1) : kENotImpl;
  } else {
    const auto* op = std::find_if(std::begin(kStateOps), std::end(kStateOps), [&](const auto& o) { return is(o.name); });
    if (op == std::end(kStateOps)) {
      SetReply(context, reply, kEFail, "Incorrect engine sub command (%s)", EscapeForLog(text).c_str());
      return;
    }
    status = h.set_service_state ? h.set_service_state(op->op, field, kReplyText - 1) : kENotImpl;
  }
  // Ends the text whatever the helper wrote, because the next line reads the field as a C string.
  field[kReplyText - 1] = '\0';
  // The copy is needed: the text lies inside the reply that SetReplyText is about to write, so a
  // plain view would have source and target overlap.
  SetReplyText(context, reply, status, std::string(field));
}

// ---- R: single registry values ----

void HandleRegistryRequest(ServiceContext& context, common::PipeConnection& pipe, common::PipeEvents& events,
                           const char* request, char* reply) {
  char mode = static_cast<char>(std::toupper(static_cast<unsigned char>(request[1])));
  char type = static_cast<char>(std::toupper(static_cast<unsigned char>(request[2])));
  std::u16string key = pt::Utf8ToUtf16(std::string(kProductKey) + RequestField(request, kRegSuffixOffset, kRegSuffixWidth));
  std::u16string name = pt::Utf8ToUtf16(RequestField(request, kRegNameOffset, kRegNameWidth));
  int32_t number = ReadLittleInt32(request + kRegNumberOffset);

  if (mode == 'W' && type == 'I') {
    if (common::RegWriteDword(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), static_cast<uint32_t>(number)) != 1)
      SetReply(context, reply, kEFail, "Failed to write the int to the registry. %s", LastErrorText().c_str());
    else
      SetReplyText(context, reply, 0, "");
    return;
  }
  if (mode == 'W' && type == 'S') {
    // The bound comes before the buffer is allocated, as a negative number cast to size_t would
    // turn into a huge size. Zero is allowed and stores an empty string.
    if (number < 0 || number > kMaxRegistryString) {
      SetReply(context, reply, kEInvalidArg, "An invalid registry argument has been passed.");
      return;
    }
    // One byte more than announced, so a longer message shows as "more data".
    std::vector<char> text(static_cast<size_t>(number) + 2, '\0');
    size_t read = 0;
    bool more = false;
    if (!common::ReadPipeOverlapped(pipe, events, text.data(), static_cast<size_t>(number) + 1, &read, &more)) {
      SetReply(context, reply, kEFail, "Failed to read the string from the pipe. %s", LastErrorText().c_str());
      return;
    }
    // With 5 bytes announced the read asks for 6. A 5-byte message passes, 4 or 6 bytes fail the
    // count, and anything longer sets more.
    if (more || read != static_cast<size_t>(number)) {
      SetReply(context, reply, kEInvalidArg, "An invalid registry argument has been passed.");
      return;
    }
    text[read] = '\0';
    if (common::RegWriteStringA(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), text.data()) != 1)
      SetReply(context, reply, kEFail, "Failed to write the string to the registry. %s", LastErrorText().c_str());
    else
      SetReplyText(context, reply, 0, "");
    return;
  }
  if (mode == 'R' && type == 'I') {
    constexpr uint32_t kMissing = 0xFFFFFFFFu;
    // Existence is tested separately because the status field carries the value itself, leaving no
    // spare number in the read result to mean "missing".
    if (!common::RegValueExists(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str())) {
      SetReplyText(context, reply, kEFail, "");
      return;
    }
    uint32_t value = common::RegReadDword(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), kMissing);
    // A stored 300 comes back as status 300. Values from 0x80000000 up turn negative here, so
    // SetReplyText logs them at level 1 like failures.
    SetReplyText(context, reply, static_cast<int32_t>(value), "");
    return;
  }
  if (mode == 'R' && type == 'S') {
    std::unique_ptr<char[]> value;
    common::RegReadStringA(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), &value);
    // A null pointer means no string was read and gives an error, whereas an empty string goes on
    // to the loop and is sent as a single zero-length piece.
    if (!value) {
      SetReplyText(context, reply, kEFail, "");
      return;
    }
    std::string_view rest(value.get());
    // Each message carries its piece length as status, and a length of 0 marks the end. A string
    // of 2,500 bytes goes out as 1,019, 1,019, 462 and 0, before the normal reply set after the
    // loop.
    for (;;) {
      size_t piece = std::min(rest.size(), kReplyText - 1);
      if (!WriteStatusMessage(pipe, events, static_cast<int32_t>(piece), rest.substr(0, piece))) break;
      if (piece == 0) break;
      rest.remove_prefix(piece);
    }
    SetReplyText(context, reply, 0, "");
    return;
  }
  SetReply(context, reply, kEInvalidArg, "An invalid registry argument has been passed.");
}

// ---- C: cluster details ----

void HandleClusterRequest(ServiceContext& context, const char* request, char* reply) {
  char sub = static_cast<char>(std::toupper(static_cast<unsigned char>(request[1])));
  // strchr also finds the terminator of its search string, so a request that ends after the "C"
  // needs the separate zero test.
  if (std::strchr("CDINSV", sub) == nullptr || sub == '\0') {
    SetReply(context, reply, kEFail, "Incorrect cluster sub command (%s)",
             EscapeForLog(RequestField(request, 0, common::kPipeMessageSize)).c_str());
    return;
  }
  // The name field is 260 bytes; a name that fills it without a terminator was cut somewhere.
  if (strnlen(request + 2, 260) == 260) {
    SetReply(context, reply, kEInvalidArg, "Incorrect cluster computer name (%s)",
             EscapeForLog(RequestField(request, 2, 32)).c_str());
    return;
  }
  std::string computer = RequestField(request, 2, 260);
  // An empty name means the machine the service runs on. The host buffer is zeroed and offered one
  // byte short, so a cut host name is still terminated.
  if (computer.empty()) {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    computer = host;
  }
  if (!context.helpers.cluster_details) {
    SetReply(context, reply, kENotImpl, sub == 'C' ? "Failed to connect to the cluster 0x%08X."
                                                  : "Failed to connect to the cluster node 0x%08X.",
             static_cast<uint32_t>(kENotImpl));
    return;
  }
  char* field = ReplyTextField(reply);
  int32_t status = context.helpers.cluster_details(pt::Utf8ToUtf16(computer), sub, field, kReplyText - 1);
  field[kReplyText - 1] = '\0';
  // On failure the helper's own text in the field is replaced by a fixed message with the status
  // in hex; the E requests instead pass the helper's text on.
  if (status < 0) {
    SetReply(context, reply, status,
             sub == 'C' ? "Failed to connect to the cluster 0x%08X." : "Failed to connect to the cluster node 0x%08X.",
             static_cast<uint32_t>(status));
    return;
  }
  SetReplyText(context, reply, status, std::string(field));
}

// ---- M: a mail to the administrator ----

void SendAdminMail(ServiceContext& context, char* reply, const char* text) {
  std::u16string settings = pt::Utf8ToUtf16(std::string(kProductKey) + "\\Settings");
  char address[512] = {};
  common::RegReadStringAOrEmpty(HKEY_LOCAL_MACHINE, settings.c_str(), u"Admin e-mail", address, sizeof address);
  // A missing address ends the request here, before the mail helper is called.
  if (address[0] == '\0') {
    SetReply(context, reply, kEFail, "No administrator e-mail address has been set");
    return;
  }
  // A missing helper gives kENotImpl, which is negative and so takes the same "Failed to send"
  // wording as a failed send.
  int32_t status = context.helpers.send_mail
                       ? context.helpers.send_mail(text, address, "Drelm Disclaimer mail manager message")
                       : kENotImpl;
  SetReply(context, reply, status, "%s an e-mail to %s", status < 0 ? "Failed to send" : "Successfully sent", address);
}

// ---- T: SMTP test ----

void HandleSmtpTest(ServiceContext& context, char* reply) {
  // This text is reported when no test callback is set; otherwise the callback can replace it with
  // the client's error.
  std::string error = "not available";
  if (context.helpers.smtp_test && context.helpers.smtp_test("localhost", 25, "testing localhost", &error)) {
    SetReply(context, reply, 0, "Successfully connected to the SMTP server running on localhost.");
    return;
  }
  SetReply(context, reply, kEFail, "Failed to connect to the SMTP server running on localhost (%s).",
           EscapeForLog(error).c_str());
}

// ---- Dispatch ----

int ProcessCommand(ServiceContext& context, common::PipeConnection& pipe, common::PipeEvents& events,
                   const char* request, char* reply) {
  // Without both buffers there is nothing to answer, but the result is still 1, so the service
  // keeps running.
  if (reply == nullptr || request == nullptr) return 1;
  // The handlers count on this clearing: some let helpers write into the text field directly or
  // leave it untouched.
  std::memset(reply, 0, common::kPipeMessageSize);
  try {
    switch (std::toupper(static_cast<unsigned char>(request[0]))) {
      case 'C':
        HandleClusterRequest(context, request, reply);
        break;
      case 'E':
        HandleEngineRequest(context, request, reply);
        break;
      case 'H':
        HandleSettingsTransfer(context, pipe, events, request, reply);
        break;
      case 'L':
        HandleLogFileRequest(context, pipe, events, request, reply);
        break;
      case 'M':
        // The mail text is everything after the command letter. The temporary string lives until
        // the call returns, so its c_str() stays valid throughout.
        SendAdminMail(context, reply, RequestField(request, 1, common::kPipeMessageSize - 1).c_str());
        break;
      case 'Q':
        SetReply(context, reply, 0, "Stopping service");
        // The one path that returns 0 and so ends the service; the reply is already filled in by
        // then.
        return 0;
      case 'R':
        HandleRegistryRequest(context, pipe, events, request, reply);
        break;
      case 'T':
        HandleSmtpTest(context, reply);
        break;
      case 'V':
        SetReply(context, reply, 0, "Drelm Disclaimer %s", context.version_text.c_str());
        break;
      default:
        SetReply(context, reply, kEFail, "Unknown command");
        break;
    }
  } catch (...) {
    // The handler may have written part of an answer before it threw, so the reply is cleared
    // before the error goes in.
    std::memset(reply, 0, common::kPipeMessageSize);
    // The request is quoted in full, and SetReply sends an empty text when the result exceeds
    // 1,019 bytes. After a very long request the client may see only the status.
    SetReply(context, reply, kEAbort, "Failed to process the command '%s'",
             EscapeForLog(RequestField(request, 0, common::kPipeMessageSize)).c_str());
  }
  return 1;
}

}  // namespace drelm::service
