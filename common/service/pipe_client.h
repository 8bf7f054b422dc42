// pipe_client.h - the client side of the service pipe.
//
// A client opens the pipe (local socket or, for "\\HOST\pipe\NAME", the SSH helper), writes one
// request and reads 1,024-byte replies, a stream of replies, or one long message; or it sends a
// block after its request. Every wait is bounded: plain calls wait up to 60,000 ms per I/O; the
// budget forms share one budget across the whole exchange. Failures are printed through
// ServiceMessage with the texts the callers know and return 0 (or nullopt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/service/pipe_reply.h"
#include "platform/pipe/pipe_connection.h"

namespace drelm::common {

using platform::pipe::PipeConnection;

inline constexpr int kPipeClientTimeoutMs = 60000;
inline constexpr int kPipeOpenAttempts = 20;
inline constexpr int kPipeBusyWaitMs = 1000;

// OpenPipeClient - open the pipe; while the server is busy, wait up to 1,000 ms and try again,
// 20 attempts in all.
[[nodiscard]] std::optional<PipeConnection> OpenPipeClient(std::string_view pipe_name);

// OpenPipeClientSync - OpenPipeClient (every connection here waits with bounded time-outs).
[[nodiscard]] inline std::optional<PipeConnection> OpenPipeClientSync(std::string_view pipe_name) {
  return OpenPipeClient(pipe_name);
}

// OpenPipeClientOverlapped - OpenPipeClient, deducting the time spent from *budget_ms (never
// below 1,000 ms).
[[nodiscard]] std::optional<PipeConnection> OpenPipeClientOverlapped(std::string_view pipe_name, int* budget_ms);

// PipeTransact - write the command, gather 1,024-byte replies while their status is positive;
// the reply with a status below 1 ends the exchange and is gathered too. 1 when it is -1.
int PipeTransact(std::string_view pipe_name, const void* command, size_t length, std::vector<PipeReply>* replies);

// PipeCommandWithData - write the command and read one whole message of any length. 1 on success.
int PipeCommandWithData(std::string_view pipe_name, const void* command, size_t length,
                        std::vector<unsigned char>* data);

// PipeSendData - write the command, then (unless the server already answered) the data as a
// block, then read one reply. 1 when its status is 0. With overlapped the exchange shares one
// budget of budget_ms.
int PipeSendData(std::string_view pipe_name, const void* command, size_t length, const void* data,
                 size_t data_length, PipeReply* reply, bool overlapped, int budget_ms = kPipeClientTimeoutMs);

// PipeSendDataDefault - PipeSendData without the shared budget.
int PipeSendDataDefault(std::string_view pipe_name, const void* command, size_t length, const void* data,
                        size_t data_length, PipeReply* reply);

// PipeWriteWithTimeout - send a block, each wait up to budget_ms. 1 on success.
int PipeWriteWithTimeout(PipeConnection& pipe, const void* data, size_t length, int budget_ms = kPipeClientTimeoutMs);

// PipeWriteAndWaitRead - the same block transfer with the plain per-I/O time-out.
int PipeWriteAndWaitRead(PipeConnection& pipe, const void* data, size_t length);

// PipeReadWithTimeout - read (part of) one message within budget_ms. 1 on success (also when
// more of the message remains).
int PipeReadWithTimeout(PipeConnection& pipe, void* buffer, size_t size, size_t* read,
                        int budget_ms = kPipeClientTimeoutMs);

// CallNamedPipe - one request and one reply of up to reply_size bytes on a fresh connection,
// timeout_ms in all; 0 or the Win32 code.
[[nodiscard]] uint32_t CallNamedPipe(std::string_view pipe_name, const void* command, size_t length, char* reply,
                                     size_t reply_size, size_t* reply_length, int timeout_ms = kPipeClientTimeoutMs);

}  // namespace drelm::common
