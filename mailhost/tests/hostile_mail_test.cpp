// Hostile shapes of mail through the engine as the mail hosts run it: the engine library
// behind their sink, and the milter host's assembly and net change around it. Hundreds of
// thousands of header fields, addresses, recipients, folds, encoded words and parts: each
// message is handled whole and goes on (with the disclaimer where it has a body to take it).
// The time bound is generous on purpose - each of these takes well under a second on a loaded
// two-core machine, while work that grows with the square of the count takes minutes to hours
// at these sizes; the timing itself is measured in bench/mailhost/message_shape_bench.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mailhost/agent_standin_setup.h"
#include "mailhost/engine_sink.h"
#include "mailhost/milter/message_content.h"
#include "mailhost/milter/milter_message.h"
#include "standin_fixture.h"

namespace drelm::mailhost::testing {
namespace {

constexpr char kPhrase[] = "If you are not the intended recipient";
constexpr auto kBound = std::chrono::seconds(30);

std::string Numbered(const char* prefix, int i, const char* suffix) {
  return prefix + std::to_string(i) + suffix;
}

struct Shape {
  const char* name;
  std::function<std::string()> headers;  // header fields beyond From, To and the content type
  int recipients;                        // envelope recipients
  std::string to = "To: ben@y.test\r\n";
  bool disclaimed = true;
  std::string body = "Content-Type: text/plain; charset=utf-8\r\n\r\nHello Ben.\r\n";
};

std::vector<Shape> Shapes() {
  std::vector<Shape> shapes;
  shapes.push_back({"200,000 header fields", [] {
                      std::string h;
                      for (int i = 0; i < 200000; ++i) h += Numbered("X-Field-", i, ": value\r\n");
                      return h;
                    }, 1});
  shapes.push_back({"100,000 TR lines in the header", [] {
                      std::string h;
                      for (int i = 0; i < 100000; ++i)
                        h += Numbered("Q-recipient:00000000r", i, "@y.test\r\n");
                      return h;
                    }, 1});
  Shape addresses{"100,000 addressees and envelope recipients", [] { return std::string(); },
                  100000};
  addresses.to = "To: ";
  for (int i = 0; i < 100000; ++i) addresses.to += Numbered(i ? ",\r\n r" : "r", i, "@y.test");
  addresses.to += "\r\nCc: " + addresses.to.substr(4) + "\r\n";
  shapes.push_back(addresses);
  Shape groups{"100,000 group colons in To", [] { return std::string(); }, 1};
  groups.to = "To: " + std::string(100000, ':') + "ben@y.test;\r\n";
  shapes.push_back(groups);
  shapes.push_back({"a subject of 100,000 encoded words", [] {
                      std::string h = "Subject:";
                      for (int i = 0; i < 100000; ++i) h += " =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n";
                      return h;
                    }, 1});
  shapes.push_back({"one field folded 200,000 times", [] {
                      std::string h = "X-Long: start";
                      for (int i = 0; i < 200000; ++i) h += "\r\n\tmore";
                      return h + "\r\n";
                    }, 1});
  Shape parts{"20,000 parts", [] { return std::string(); }, 1};
  parts.disclaimed = false;  // more parts than the walk takes: left as it is
  parts.body = "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
  for (int i = 0; i < 20000; ++i) parts.body += Numbered("--b\r\nContent-Type: text/plain\r\n\r\npart ", i, "\r\n");
  parts.body += "--b--\r\n";
  shapes.push_back(parts);
  return shapes;
}

class HostileMailTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    const char* domains[] = {"example.com"};
    ASSERT_EQ(AgentStandinWriteDefaultConfiguration(domains, 1), 0);
    std::string error;
    sink_ = EngineSink::Load(CORVANE_LIBRARY, &error, "hostile mail test");
    ASSERT_TRUE(sink_) << error;
  }
  void TearDown() override {
    // A worker holds the sink until the last message's teardown is done: the engine ends here,
    // not on that worker while the process exits.
    if (sink_ != nullptr) {
      EXPECT_TRUE(AwaitSinkLetGo(sink_, std::chrono::minutes(1)));
    }
    sink_.reset();
    StandinTest::TearDown();
  }

  std::shared_ptr<EngineSink> sink_;
};

TEST_F(HostileMailTest, EveryShapeIsHandledWholeInTimeThatGrowsWithItsSize) {
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    const std::string content =
        "From: Anna <anna@example.com>\r\n" + shape.to + shape.headers() + "MIME-Version: 1.0\r\n" +
        shape.body;
    std::vector<std::string> recipients;
    for (int i = 0; i < shape.recipients; ++i) recipients.push_back(Numbered("r", i, "@y.test"));

    const auto start = std::chrono::steady_clock::now();
    // As the milter host has it: the fields and body from the callbacks, the sink, the change.
    const ParsedMessage parsed = ParseMessage(content);
    MilterMessage received;
    received.SetSender("<anna@example.com>");
    for (const std::string& rcpt : recipients) received.AddRecipient("<" + rcpt + ">");
    for (const HeaderField& field : parsed.headers) received.AddHeader(field.name, field.value);
    received.AppendBody(parsed.body);
    const auto message = received.Build();
    ASSERT_EQ(message->Content(), content);
    ASSERT_EQ(RunSink(sink_, message, {}, nullptr), SinkOutcome::kDeliver);
    const MessageChange change = received.Change(*message);
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_LT(took, kBound);
    EXPECT_EQ(change.body.has_value(), shape.disclaimed);
    EXPECT_EQ(message->Content().find(kPhrase) != std::string::npos, shape.disclaimed);
    EXPECT_TRUE(change.addedRecipients.empty() && change.removedRecipients.empty());
  }
}

TEST_F(HostileMailTest, LongEnvelopeAddressesGoThroughTheSinkWhole) {
  const std::string sender = std::string(100000, 's') + "@example.com";
  const std::vector<std::string> recipients = {std::string(1024, 'a') + "@y.test",
                                               std::string(70000, 'b') + "@y.test"};
  const auto message = MakeMessage(
      "From: anna@example.com\r\nTo: ben@y.test\r\nSubject: s\r\n\r\nHello.\r\n", sender,
      recipients);
  ASSERT_EQ(CallSink(*sink_, *message), SinkOutcome::kDeliver);
  EXPECT_NE(message->Content().find(kPhrase), std::string::npos);
  EXPECT_EQ(message->RecipientList().Addresses(), recipients);
}

}  // namespace
}  // namespace drelm::mailhost::testing
