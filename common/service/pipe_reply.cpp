// pipe_reply.cpp - filling and reading reply units.
#include "common/service/pipe_reply.h"

#include <cstdio>
#include <cstring>

#include "common/service/service_messages.h"

namespace drelm::common {

int32_t SetPipeReply(char* reply, int32_t status, std::string_view text) {
  // Shifting the unsigned form gives the same bytes on any host: 234 is stored as EA 00 00 00, and
  // -1 as four FF bytes.
  auto u = static_cast<uint32_t>(status);
  reply[0] = static_cast<char>(u);
  reply[1] = static_cast<char>(u >> 8);
  reply[2] = static_cast<char>(u >> 16);
  reply[3] = static_cast<char>(u >> 24);
  char* field = reply + 4;
  // Strictly less, to keep a byte for the terminator: 1,019 characters fit, 1,020 leave the field
  // empty. Bytes behind the terminator are not cleared.
  if (text.size() < kPipeReplyTextSize) {
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
  } else {
    field[0] = '\0';
  }
  if (IsConsoleMode()) std::printf("%s:%s\n", ReplyStatusHex(status).c_str(), field);
  return status;
}

PipeReply DecodePipeReply(const char* reply, size_t size) {
  PipeReply out;
  if (size < 4) return out;
  const auto* b = reinterpret_cast<const unsigned char*>(reply);
  // Reading unsigned bytes avoids sign extension, and the top byte is widened before its shift so
  // that it cannot overflow an int.
  out.status = static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
  const char* text = reply + 4;
  out.text.assign(text, strnlen(text, size - 4));
  return out;
}

std::string ReplyStatusHex(int32_t status) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", static_cast<uint32_t>(status));
  return hex;
}

}  // namespace drelm::common
