// pipe_block.h - transfer of a block larger than one message over one connection.
//
// The sender writes pieces of 65,535 bytes. After each full piece the receiver answers with a
// 1,024-byte message of status 234 ("Boundry limit: More data is required") and the sender
// goes on; a piece shorter than 65,535 bytes ends the block. When the data end exactly on a
// piece boundary (and for an empty block) the sender ends it with an empty piece, so the
// receiver never waits for data that will not come and no byte is added to the block. No side
// sleeps: each waits for the other's message within its time-out.
//
// The sender stops early, and fails, when the answer to a full piece is anything but a status
// 234 message (an error reply from the server stays unread for the caller).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/service/pipe_server.h"

namespace drelm::common {

// The largest block a receiver accepts (a settings blob is far smaller).
inline constexpr size_t kMaxPipeBlock = 256u * 1024 * 1024;

// PipeBlockResult - the outcome of a block send: 0 done, else the Win32 code; bytes written.
struct PipeBlockResult {
  uint32_t error = 0;
  size_t written = 0;
};

// SendPipeBlock - the sender; each wait at most timeout_ms (-1 = none).
[[nodiscard]] PipeBlockResult SendPipeBlock(PipeConnection& pipe, const void* data, size_t size,
                                            int timeout_ms, int stop_fd = -1);

// PipeReadAll - the receiver; 1 with the whole block in *out, 0 on failure (printed).
int PipeReadAll(PipeConnection& pipe, PipeEvents& events, std::vector<unsigned char>* out);

}  // namespace drelm::common
