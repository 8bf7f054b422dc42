// pipe_block.cpp - both ends of the piecewise block transfer.
#include "common/service/pipe_block.h"

#include <algorithm>
#include <array>

#include "common/service/service_messages.h"

namespace drelm::common {
namespace {

constexpr uint32_t kWriteFault = 29;  // the receiver did not ask for the next piece

}  // namespace

PipeBlockResult SendPipeBlock(PipeConnection& pipe, const void* data, size_t size, int timeout_ms, int stop_fd) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t offset = 0;
  for (;;) {
    // The subtraction cannot wrap, since offset grows by at most what was left. A block of 100,000
    // bytes goes as 65,535 and then 34,465; one of 131,070 goes as two full pieces and an empty
    // one.
    const size_t piece = std::min(kPipeBlockPiece, size - offset);
    platform::pipe::PipeIo io = pipe.WriteMessage(bytes + offset, piece, timeout_ms, stop_fd);
    if (io.error != 0) return {io.error, offset + io.bytes};
    offset += piece;
    // A short piece (the empty one after an exact multiple included) ends the block.
    if (piece < kPipeBlockPiece) return {0, offset};
    std::array<char, kPipeMessageSize> answer{};
    size_t total = 0;
    // Peeking leaves the answer in the pipe, so a refusal can still be read afterwards, as
    // PipeSendData does on code 29. Only a request for more is taken out by the read below; left
    // there, it would be peeked again as the answer to the next piece.
    io = pipe.PeekMessage(answer.data(), answer.size(), &total, timeout_ms, stop_fd);
    if (io.error != 0) return {io.error, offset};
    if (total != kPipeMessageSize || DecodePipeReply(answer.data(), answer.size()).status != kPipeMoreDataStatus)
      return {kWriteFault, offset};  // an error reply: left for the caller to read
    io = pipe.ReadMessage(answer.data(), answer.size(), timeout_ms, stop_fd);
    if (io.error != 0) return {io.error, offset};
  }
}

int PipeReadAll(PipeConnection& pipe, PipeEvents& events, std::vector<unsigned char>* out) {
  out->clear();
  for (;;) {
    const size_t before = out->size();
    out->resize(before + kPipeBlockPiece);
    platform::pipe::PipeIo io;
    {
      // This wait depends on the client, so the handler lock, if held, is released for this scope
      // only and is held again for the code after it.
      ClientWait wait(events);
      io = pipe.ReadMessage(out->data() + before, kPipeBlockPiece, events.io_timeout_ms, events.stop.Fd());
    }
    out->resize(before + io.bytes);
    if (io.error != 0 && io.error != 234) {
      ServiceMessage(kMessageError, "Failed to read from the pipe. " + ErrorText(io.error));
      out->clear();
      return 0;
    }
    if (io.bytes < kPipeBlockPiece) break;
    // Tested after a full piece and before asking for another: 4,096 full pieces make 268,431,360
    // bytes and pass, the 4,097th goes over the limit and ends the transfer with code 8.
    if (out->size() > kMaxPipeBlock) {
      ServiceMessage(kMessageError, "Failed to read from the pipe. " + ErrorText(8));
      out->clear();
      return 0;
    }
    std::array<char, kPipeMessageSize> more{};
    SetPipeReply(more.data(), kPipeMoreDataStatus, kPipeMoreDataText);
    if (!WritePipeOverlapped(pipe, events, more.data(), more.size())) {
      ServiceMessage(kMessageError, "Failed to read from the pipe. " + ErrorText(109));
      out->clear();
      return 0;
    }
  }
  if (out->empty()) ServiceMessage(kMessageInformation, "Did not receive any data.");
  else ServiceMessage(kMessageInformation, "Received " + std::to_string(out->size()) + " bytes of data.");
  return 1;
}

}  // namespace drelm::common
