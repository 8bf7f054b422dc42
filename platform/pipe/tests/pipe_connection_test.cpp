// Message framing over a socket pair: boundaries, partial reads, peeks, bad frames, waits.
#include "platform/pipe/pipe_connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace drelm::platform::pipe {
namespace {

struct Pair {
  PipeConnection a, b;
  Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a = PipeConnection(UniqueFd(fds[0]));
    b = PipeConnection(UniqueFd(fds[1]));
  }
};

// RawWrite - bytes straight onto the socket, bypassing the framing.
void RawWrite(PipeConnection& c, const std::string& bytes) {
  ASSERT_EQ(write(c.Fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(PipeConnectionTest, ShortReadsReportMoreDataAndKeepTheRest) {
  Pair p;
  ASSERT_EQ(p.a.WriteMessage("hello world", 11, 1000).error, 0u);
  ASSERT_EQ(p.a.WriteMessage("", 0, 1000).error, 0u);
  ASSERT_EQ(p.a.WriteMessage("next", 4, 1000).error, 0u);
  char buf[8] = {};
  PipeIo io = p.b.ReadMessage(buf, 5, 1000);
  EXPECT_EQ(io.error, 234u);
  EXPECT_EQ(std::string(buf, io.bytes), "hello");
  EXPECT_EQ(p.b.BytesLeftInMessage(), 6u);
  io = p.b.ReadMessage(buf, sizeof buf, 1000);
  EXPECT_EQ(io.error, 0u);
  EXPECT_EQ(std::string(buf, io.bytes), " world");
  io = p.b.ReadMessage(buf, sizeof buf, 1000);  // the empty message is a message
  EXPECT_EQ(io.error, 0u);
  EXPECT_EQ(io.bytes, 0u);
  io = p.b.ReadMessage(buf, sizeof buf, 1000);
  EXPECT_EQ(std::string(buf, io.bytes), "next");
}

TEST(PipeConnectionTest, PeekShowsTheNextMessageWithoutTakingIt) {
  Pair p;
  ASSERT_EQ(p.a.WriteMessage("abcdef", 6, 1000).error, 0u);
  char buf[4] = {};
  size_t total = 0;
  PipeIo io = p.b.PeekMessage(buf, 3, &total, 1000);
  EXPECT_EQ(io.error, 0u);
  EXPECT_EQ(total, 6u);
  EXPECT_EQ(std::string(buf, io.bytes), "abc");
  char all[8] = {};
  io = p.b.ReadMessage(all, sizeof all, 1000);
  EXPECT_EQ(std::string(all, io.bytes), "abcdef");
  EXPECT_EQ(p.b.PeekMessage(buf, 3, &total, 0).error, 258u);  // nothing waiting
}

TEST(PipeConnectionTest, BadFramesFailAndBreakTheConnection) {
  struct Case {
    const char* name;
    std::string bytes;
    bool close_after;
    uint32_t error;
  };
  const Case cases[] = {
      {"declared length above the cap", std::string("\xff\xff\xff\x7f", 4), false, 13},
      {"frame cut short by the peer", std::string("\x10\x00\x00\x00" "abc", 7), true, 109},
      {"header cut short by the peer", std::string("\x10\x00", 2), true, 109},
  };
  for (const Case& c : cases) {
    Pair p;
    RawWrite(p.a, c.bytes);
    if (c.close_after) p.a.Close();
    char buf[64];
    EXPECT_EQ(p.b.ReadMessage(buf, sizeof buf, 1000).error, c.error) << c.name;
    EXPECT_EQ(p.b.ReadMessage(buf, sizeof buf, 0).error, 109u) << c.name;
  }
}

TEST(PipeConnectionTest, WaitsEndByTimeOutOrStopEvent) {
  Pair p;
  char buf[4];
  EXPECT_EQ(p.b.ReadMessage(buf, sizeof buf, 50).error, 258u);
  PipeEvent stop;
  stop.Set();
  EXPECT_EQ(p.b.ReadMessage(buf, sizeof buf, -1, stop.Fd()).error, 995u);
  stop.Reset();
  EXPECT_FALSE(stop.IsSet());
  // Nothing was consumed by the waits: the connection still works.
  ASSERT_EQ(p.a.WriteMessage("ok", 2, 1000).error, 0u);
  PipeIo io = p.b.ReadMessage(buf, sizeof buf, 1000, stop.Fd());
  EXPECT_EQ(io.error, 0u);
  EXPECT_EQ(std::string(buf, io.bytes), "ok");
}

TEST(PipeConnectionTest, WriteToAVanishedPeerFailsWithoutSignal) {
  Pair p;
  p.b.Close();
  EXPECT_EQ(p.a.WriteMessage("x", 1, 1000).error, 109u);
}

}  // namespace
}  // namespace drelm::platform::pipe
