// The real service with clients that misbehave beside one that does not: a client that
// stalls - silent, half a frame, or a configuration upload whose data never comes - costs
// the others nothing, and fifty idle connections leave room for a new client.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "harnwick_suite.h"
#include "platform/pipe/pipe_connection.h"

namespace drelm::service::testing {
namespace {

using ConcurrentClientsTest = HarnwickSuite;

// Stalled - a connection that sent bytes (maybe none) and then nothing more.
platform::pipe::PipeConnection Stalled(const std::string& bytes) {
  platform::pipe::PipeConnection client;
  EXPECT_EQ(platform::pipe::ConnectLocalPipe(SocketPath(), &client), 0u);
  if (!bytes.empty()) {
    EXPECT_EQ(send(client.Fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  return client;
}

// VersionWithin - whether a version request is answered within the time.
// A request held up by a stalled client would wait out the service's 60 s deadline; an answer
// within a few seconds shows it was not, however busy the machine running the test is.
constexpr std::chrono::milliseconds kAnswerBound{5000};

::testing::AssertionResult VersionWithin(std::chrono::milliseconds limit) {
  const auto begin = std::chrono::steady_clock::now();
  const common::PipeReply reply = Request("V");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  if (reply.status != 0) return ::testing::AssertionFailure() << "no answer: " << reply.text;
  if (took > limit) return ::testing::AssertionFailure() << "answered after " << took.count() << " ms";
  return ::testing::AssertionSuccess();
}

TEST_F(ConcurrentClientsTest, AStalledClientCostsTheOthersNothing) {
  std::string upload("HWRITESoftware\\Hollinar\\Drelm Disclaimer");
  upload.resize(260, '\0');
  struct Case {
    const char* name;
    std::string bytes;
  } const cases[] = {
      {"connected and silent", ""},
      {"half a frame", Frame("V").substr(0, 3)},
      {"an upload whose data never comes", Frame(upload)},
  };
  for (const Case& c : cases) {
    platform::pipe::PipeConnection stalled = Stalled(c.bytes);
    EXPECT_TRUE(VersionWithin(kAnswerBound)) << c.name;
  }
}

TEST_F(ConcurrentClientsTest, FiftyIdleConnectionsLeaveRoomForANewClient) {
  std::vector<platform::pipe::PipeConnection> idle;
  for (int i = 0; i < 50; ++i) idle.push_back(Stalled(""));
  EXPECT_TRUE(VersionWithin(kAnswerBound));
}

}  // namespace
}  // namespace drelm::service::testing
