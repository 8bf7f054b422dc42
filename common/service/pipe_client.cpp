// pipe_client.cpp - opening the pipe and the request exchanges of its clients.
#include "common/service/pipe_client.h"

#include <time.h>

#include <algorithm>
#include <array>

#include "common/service/pipe_block.h"
#include "common/service/service_messages.h"
#include "platform/pipe/pipe_name.h"
#include "platform/pipe/pipe_remote.h"

namespace drelm::common {
namespace pp = platform::pipe;
namespace {

// Connect - one attempt at the pipe's address.
uint32_t Connect(const pp::PipeAddress& address, PipeConnection* out) {
  if (address.IsRemote()) return pp::ConnectRemotePipe(address, out);
  return pp::ConnectLocalPipe(address.socket_path, out);
}

// WaitForBusyPipe - retry a busy pipe for up to 1,000 ms; 0 once connected.
uint32_t WaitForBusyPipe(const pp::PipeAddress& address, PipeConnection* out) {
  const int64_t deadline = pp::MonotonicMs() + kPipeBusyWaitMs;
  // Starting from the busy code 231 lets the loop make its first attempt; after that any other
  // result, success or a different error, ends the wait at once.
  uint32_t error = 231;
  while (error == 231 && pp::MonotonicMs() < deadline) {
    // A pause of 20 ms between attempts keeps the loop from spinning and gives at most about 50
    // attempts in the 1,000 ms.
    timespec pause = {0, 20 * 1000000};
    nanosleep(&pause, nullptr);
    error = Connect(address, out);
  }
  return error;
}

// ReplyLine - "Client received: %X:%s".
std::string ReplyLine(const PipeReply& reply) {
  return "Client received: " + ReplyStatusHex(reply.status) + ":" + reply.text;
}

// Remaining - what is left of a budget that started at start_ms.
int Remaining(int budget_ms, int64_t start_ms) {
  // Clamped at 0 because a negative time-out can mean no limit: with a budget of 5,000 ms and
  // 5,200 ms gone the result is 0, not -200.
  return static_cast<int>(std::max<int64_t>(0, budget_ms - (pp::MonotonicMs() - start_ms)));
}

// ReadReply - one 1,024-byte reply within timeout_ms; false (printed) on failure.
bool ReadReply(PipeConnection& pipe, int timeout_ms, PipeReply* reply) {
  std::array<char, kPipeMessageSize> buffer{};
  pp::PipeIo io = pipe.ReadMessage(buffer.data(), buffer.size(), timeout_ms);
  // Code 234 means that the message is longer than the buffer. The part that arrived holds the
  // status and text, so it is decoded like a whole reply.
  if (io.error != 0 && io.error != 234) {
    ServiceMessage(kMessageError, "Failed to read from the pipe. " + ErrorText(io.error));
    return false;
  }
  *reply = DecodePipeReply(buffer.data(), io.bytes);
  return true;
}

// WriteCommand - the request message; false (printed) on failure.
bool WriteCommand(PipeConnection& pipe, const void* command, size_t length, int timeout_ms) {
  pp::PipeIo io = pipe.WriteMessage(command, length, timeout_ms);
  if (io.error == 0) return true;
  ServiceMessage(kMessageError, "Failed to write the command to the pipe. " + ErrorText(io.error));
  return false;
}

// ReportBlockFailure - the sender's failure texts.
void ReportBlockFailure(const PipeBlockResult& result) {
  // 258 is the time-out code, and 29 is what SendPipeBlock returns when a full piece is answered
  // by something other than a request for more.
  if (result.error == 258) ServiceMessage(kMessageError, "The pipe write timed out. " + ErrorText(result.error));
  else if (result.error == 29) ServiceMessage(kMessageError, "The pipe write did not finish. " + ErrorText(result.error));
  else ServiceMessage(kMessageError, "The pipe write failed. " + ErrorText(result.error));
}

}  // namespace

std::optional<PipeConnection> OpenPipeClient(std::string_view pipe_name) {
  // A name that does not resolve fails here with code 123, before any connection is tried, and is
  // not retried.
  std::optional<pp::PipeAddress> address = pp::ResolvePipeName(pipe_name);
  if (!address) {
    ServiceMessage(kMessageError, "Failed to create a handle to the pipe. " + ErrorText(123));
    return std::nullopt;
  }
  PipeConnection pipe;
  uint32_t error = 0;
  // Each round tries once directly and then waits up to a second on a busy pipe, so a server that
  // stays busy holds the caller for about 20 seconds. Errors other than 231 leave the loop at
  // once, since waiting is only meant for a busy server.
  for (int attempt = 0; attempt < kPipeOpenAttempts; ++attempt) {
    error = Connect(*address, &pipe);
    if (error == 0) return pipe;
    if (error != 231) {
      ServiceMessage(kMessageError, "Failed to create a handle to the pipe. " + ErrorText(error));
      return std::nullopt;
    }
    error = WaitForBusyPipe(*address, &pipe);
    if (error == 0) return pipe;
    if (error != 231) {
      ServiceMessage(kMessageError, "Failed to wait for the busy pipe. " + ErrorText(error));
      return std::nullopt;
    }
  }
  // Reached only when every round ended busy, so the code printed is 231.
  ServiceMessage(kMessageError, "Failed to open the pipe. " + ErrorText(error));
  return std::nullopt;
}

std::optional<PipeConnection> OpenPipeClientOverlapped(std::string_view pipe_name, int* budget_ms) {
  // The clock starts before the opening so that its retries count against the budget. If 4,700 of
  // 5,000 ms are spent, the 300 left are raised to 1,000. The budget is updated even when the
  // opening fails.
  const int64_t start = pp::MonotonicMs();
  std::optional<PipeConnection> pipe = OpenPipeClient(pipe_name);
  *budget_ms = std::max(1000, Remaining(*budget_ms, start));
  return pipe;
}

int PipeTransact(std::string_view pipe_name, const void* command, size_t length, std::vector<PipeReply>* replies) {
  replies->clear();
  std::optional<PipeConnection> pipe = OpenPipeClient(pipe_name);
  if (!pipe || !WriteCommand(*pipe, command, length, kPipeClientTimeoutMs)) return 0;
  for (;;) {
    PipeReply reply;
    if (!ReadReply(*pipe, kPipeClientTimeoutMs, &reply)) return 0;
    // Stored before the status is tested, so the closing reply is in the list too. Statuses 5, 3,
    // -1 give three replies and a return of 1; 5, 0 gives two replies and a return of 0. If a
    // later read fails, the replies gathered so far stay in the list.
    replies->push_back(reply);
    if (reply.status < 1) {
      ServiceMessage(kMessageInformation, "Client received: " + reply.text);
      return reply.status == -1 ? 1 : 0;
    }
    ServiceMessage(kMessageInformation, ReplyLine(reply));
  }
}

int PipeCommandWithData(std::string_view pipe_name, const void* command, size_t length,
                        std::vector<unsigned char>* data) {
  data->clear();
  std::optional<PipeConnection> pipe = OpenPipeClient(pipe_name);
  if (!pipe || !WriteCommand(*pipe, command, length, kPipeClientTimeoutMs)) return 0;
  for (;;) {
    const size_t before = data->size();
    // The vector grows by one unit before each read and is cut back to the bytes received, so the
    // parts join without gaps. A message of 2,500 bytes arrives as 1,024, 1,024 and 452.
    data->resize(before + kPipeMessageSize);
    pp::PipeIo io = pipe->ReadMessage(data->data() + before, kPipeMessageSize, kPipeClientTimeoutMs);
    data->resize(before + io.bytes);
    if (io.error != 0 && io.error != 234) {
      ServiceMessage(kMessageError, "Failed to read from the pipe. " + ErrorText(io.error));
      return 0;
    }
    ServiceMessage(kMessageInformation, "Client received: " + std::to_string(io.bytes) + " bytes.");
    // Code 0 marks the end of the message, while 234 means that the rest is still waiting and the
    // loop reads on. On a failed read the caller gets 0, and the vector keeps the parts already
    // received.
    if (io.error == 0) return 1;
  }
}

int PipeSendData(std::string_view pipe_name, const void* command, size_t length, const void* data,
                 size_t data_length, PipeReply* reply, bool overlapped, int budget_ms) {
  *reply = PipeReply{};
  const int64_t start = pp::MonotonicMs();
  std::optional<PipeConnection> pipe =
      overlapped ? OpenPipeClientOverlapped(pipe_name, &budget_ms) : OpenPipeClient(pipe_name);
  auto timeout = [&] { return overlapped ? Remaining(budget_ms, start) : kPipeClientTimeoutMs; };
  if (!pipe || !WriteCommand(*pipe, command, length, timeout())) return 0;
  // A server that refuses the command answers at once; its reply is read below.
  std::array<char, 4> peek{};
  size_t waiting = 0;
  // With a time-out of 0 this only looks. An error here means that no answer is waiting, so the
  // data are sent; an answer already there makes the data pointless and is read below instead.
  if (pipe->PeekMessage(peek.data(), peek.size(), &waiting, 0).error != 0) {
    PipeBlockResult sent = SendPipeBlock(*pipe, data, data_length, timeout());
    // Codes 29 and 109 do not end the exchange: on 29 the server's answer is still unread, and on
    // 109 the server has closed its end but may have replied first. The read below then decides
    // the result.
    if (sent.error != 0 && sent.error != 29 && sent.error != 109) {
      ReportBlockFailure(sent);
      ServiceMessage(kMessageError, "Failed to write the data to the pipe. " + ErrorText(sent.error));
      return 0;
    }
  }
  if (!ReadReply(*pipe, timeout(), reply)) return 0;
  ServiceMessage(kMessageInformation, ReplyLine(*reply));
  return reply->status == 0 ? 1 : 0;
}

int PipeSendDataDefault(std::string_view pipe_name, const void* command, size_t length, const void* data,
                        size_t data_length, PipeReply* reply) {
  // Without the overlapped flag the budget argument is not used, and each time-out handed on is
  // the full 60,000 ms.
  return PipeSendData(pipe_name, command, length, data, data_length, reply, false);
}

int PipeWriteWithTimeout(PipeConnection& pipe, const void* data, size_t length, int budget_ms) {
  // The budget applies afresh to each wait inside the send. A block of 100,000 bytes takes four of
  // them (write, peek, read, write), so the whole call can last longer than budget_ms.
  PipeBlockResult sent = SendPipeBlock(pipe, data, length, budget_ms);
  if (sent.error == 0 && sent.written == length) return 1;
  ReportBlockFailure(sent);
  return 0;
}

int PipeWriteAndWaitRead(PipeConnection& pipe, const void* data, size_t length) {
  return PipeWriteWithTimeout(pipe, data, length, kPipeClientTimeoutMs);
}

int PipeReadWithTimeout(PipeConnection& pipe, void* buffer, size_t size, size_t* read, int budget_ms) {
  pp::PipeIo io = pipe.ReadMessage(buffer, size, budget_ms);
  *read = io.bytes;
  // Code 234 counts as success so that a long message can be taken in parts: 3,000 bytes read into
  // a 1,024-byte buffer return 1 with *read at 1,024, and the next call continues from there.
  if (io.error == 0 || io.error == 234) return 1;
  if (io.error == 258) ServiceMessage(kMessageError, "The pipe read timed out. " + ErrorText(io.error));
  else ServiceMessage(kMessageError, "The pipe read failed. " + ErrorText(io.error));
  return 0;
}

uint32_t CallNamedPipe(std::string_view pipe_name, const void* command, size_t length, char* reply,
                       size_t reply_size, size_t* reply_length, int timeout_ms) {
  *reply_length = 0;
  const int64_t start = pp::MonotonicMs();
  std::optional<pp::PipeAddress> address = pp::ResolvePipeName(pipe_name);
  if (!address) return 123;
  PipeConnection pipe;
  uint32_t error = Connect(*address, &pipe);
  while (error == 231 && Remaining(timeout_ms, start) > 0) error = WaitForBusyPipe(*address, &pipe);
  if (error != 0) return error;
  // The write and the read draw on the same clock, started before the name was resolved: if 2,500
  // of 60,000 ms are gone, the write may take 57,500.
  pp::PipeIo io = pipe.WriteMessage(command, length, Remaining(timeout_ms, start));
  if (io.error != 0) return io.error;
  io = pipe.ReadMessage(reply, reply_size, Remaining(timeout_ms, start));
  *reply_length = io.bytes;
  // A reply longer than reply_size returns 234, with the part that fitted in reply and its size in
  // *reply_length, so callers must not treat that code as an empty result.
  return io.error;
}

}  // namespace drelm::common
