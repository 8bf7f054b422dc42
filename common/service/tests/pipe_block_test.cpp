// Block transfer over one connection: sizes around the piece boundary arrive intact.
#include "common/service/pipe_block.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "common/service/service_messages.h"

namespace drelm::common {
namespace {

using platform::pipe::UniqueFd;

// Byte i is the low 8 bits of (i * 7919) >> 3, which repeats every 2048 bytes. A full piece of
// 65535 bytes is one short of a multiple of 2048, so the first piece starts with 0 and the second
// with 34, and pieces put together in the wrong order do not compare equal.
std::vector<unsigned char> Pattern(size_t size) {
  std::vector<unsigned char> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>((i * 7919u) >> 3);
  return data;
}

// The calling thread fills sent and the reader thread fills the other two, so they may be read
// only after the join.
struct Transfer {
  PipeBlockResult sent;
  int received_ok = 0;
  std::vector<unsigned char> received;
};

// Run - send data from one end of a socket pair while the other end receives it.
Transfer RunTransfer(const std::vector<unsigned char>& data) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  PipeConnection sender{UniqueFd(fds[0])};
  PipeConnection receiver{UniqueFd(fds[1])};
  Transfer t;
  PipeEvents events;
  events.io_timeout_ms = 10000;
  // The receiver needs its own thread: after each full piece the sender waits for an answer before
  // it goes on.
  std::thread reader([&] { t.received_ok = PipeReadAll(receiver, events, &t.received); });
  t.sent = SendPipeBlock(sender, data.data(), data.size(), 10000);
  reader.join();
  return t;
}

class PipeBlockTest : public ::testing::Test {
 protected:
  void SetUp() override { SetServiceMessagesQuiet(true); }
};

TEST_F(PipeBlockTest, SizesAroundThePieceBoundaryArriveIntact) {
  // Only a piece shorter than 65535 bytes ends a block, so 65535 and 131070 need an empty piece
  // after the full ones. 5 MiB makes 80 full pieces and one of 80 bytes.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65534}, size_t{65535}, size_t{65536}, size_t{131070},
                      size_t{5} * 1024 * 1024}) {
    std::vector<unsigned char> data = Pattern(size);
    Transfer t = RunTransfer(data);
    EXPECT_EQ(t.sent.error, 0u) << size;
    EXPECT_EQ(t.sent.written, size) << size;
    EXPECT_EQ(t.received_ok, 1) << size;
    EXPECT_TRUE(t.received == data) << size << " bytes sent, " << t.received.size() << " received";
  }
}

TEST_F(PipeBlockTest, EachFullPieceIsAnsweredWithStatus234) {
  // 200,000 bytes: three full pieces and one of 3,395; the receiver asks three times.
  std::vector<std::string> lines;
  // The callback still gets its lines with quiet mode on. It holds a reference to lines, so it is
  // taken out before the test ends.
  SetServiceMessageCallback([&](int, const std::string& text) { lines.push_back(text); });
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  PipeConnection sender{UniqueFd(fds[0])};
  PipeConnection receiver{UniqueFd(fds[1])};
  PipeEvents events;
  std::vector<unsigned char> got;
  std::thread reader([&] { EXPECT_EQ(PipeReadAll(receiver, events, &got), 1); });
  std::vector<unsigned char> data = Pattern(200000);
  size_t offset = 0;
  int answers = 0;
  std::vector<size_t> pieces;
  // The sender's side is written out by hand here so that each answer can be checked.
  for (;;) {
    size_t piece = std::min<size_t>(65535, data.size() - offset);
    ASSERT_EQ(sender.WriteMessage(data.data() + offset, piece, 5000).error, 0u);
    pieces.push_back(piece);
    offset += piece;
    // The short piece gets no answer; a read here would wait out its 5 seconds.
    if (piece < 65535) break;
    char answer[1024];
    auto io = sender.ReadMessage(answer, sizeof answer, 5000);
    ASSERT_EQ(io.bytes, 1024u);
    PipeReply reply = DecodePipeReply(answer, io.bytes);
    EXPECT_EQ(reply.status, 234);
    EXPECT_EQ(reply.text, "Boundry limit: More data is required");
    ++answers;
  }
  reader.join();
  SetServiceMessageCallback(nullptr);
  EXPECT_EQ(answers, 3);
  EXPECT_EQ(pieces.back(), 3395u);
  EXPECT_TRUE(got == data);
  EXPECT_EQ(lines.back(), "Received 200000 bytes of data.");
}

TEST_F(PipeBlockTest, SenderStopsAtAnErrorReplyAndLeavesItUnread) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  PipeConnection sender{UniqueFd(fds[0])};
  PipeConnection server{UniqueFd(fds[1])};
  char reply[1024] = {};
  SetPipeReply(reply, static_cast<int32_t>(0x80070057), "refused");
  // The refusal is queued before the block is sent, so one thread is enough. Nobody reads the
  // first piece, which has to fit in the socket's buffer.
  ASSERT_EQ(server.WriteMessage(reply, sizeof reply, 1000).error, 0u);
  std::vector<unsigned char> data = Pattern(200000);
  PipeBlockResult r = SendPipeBlock(sender, data.data(), data.size(), 1000);
  EXPECT_NE(r.error, 0u);
  // One piece went out before the reply was seen.
  EXPECT_EQ(r.written, 65535u);
  char back[1024];
  // The sender left the reply in the stream, so the caller can still read its text.
  auto io = sender.ReadMessage(back, sizeof back, 1000);
  EXPECT_EQ(DecodePipeReply(back, io.bytes).text, "refused");
}

TEST_F(PipeBlockTest, ReceiverFailsOnAPeerThatGoesAway) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  PipeConnection sender{UniqueFd(fds[0])};
  PipeConnection receiver{UniqueFd(fds[1])};
  std::vector<unsigned char> data = Pattern(65535);
  ASSERT_EQ(sender.WriteMessage(data.data(), data.size(), 1000).error, 0u);
  sender.Close();  // a full piece, then nothing
  PipeEvents events;
  events.io_timeout_ms = 2000;
  std::vector<unsigned char> got;
  EXPECT_EQ(PipeReadAll(receiver, events, &got), 0);
  // The piece that did arrive is not handed over as a partial block.
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace drelm::common
