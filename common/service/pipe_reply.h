// pipe_reply.h - the 1,024-byte request and reply units of the service pipe.
//
// A reply is a signed 32-bit status (little-endian) and a terminated 8-bit text of at most
// 1,019 characters behind it. SetPipeReply never writes past the unit: a text that does not fit
// leaves the text field empty (the all-or-nothing rule of the bounded helpers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace drelm::common {

inline constexpr size_t kPipeMessageSize = 1024;     // one request or reply
inline constexpr size_t kPipeReplyTextSize = 1020;   // text field, terminator included
inline constexpr size_t kPipeBlockPiece = 65535;     // one piece of a block transfer
inline constexpr int32_t kPipeMoreDataStatus = 234;  // "send the next piece"
inline constexpr const char* kPipeMoreDataText = "Boundry limit: More data is required";

// The decoded form of a reply.
struct PipeReply {
  int32_t status = 0;
  std::string text;
};

// SetPipeReply - status and text into a 1,024-byte reply; in console mode also prints
// "%X:%s"; returns the status.
int32_t SetPipeReply(char* reply, int32_t status, std::string_view text);

// DecodePipeReply - status and text of a reply buffer of size bytes (text up to its
// terminator or the buffer's end).
[[nodiscard]] PipeReply DecodePipeReply(const char* reply, size_t size);

// ReplyStatusHex - the status as the framework prints it ("%X").
[[nodiscard]] std::string ReplyStatusHex(int32_t status);

}  // namespace drelm::common
