// The TNEF steps of the pipeline over an in-memory message object: the kind-4 path writes the
// rewritten stream into the message and marks its stage, a second pass leaves it alone, a stream
// that does not decode whole is never replaced, PR_HTML keeps its own charset, and the resend
// check reports a transport hazard without touching the stream.
#include <gtest/gtest.h>

#include "engine/checks/tests/tnef_mail.h"
#include "engine/pipeline/tnef_path.h"
#include "engine/tnefmsg/tnef_resend.h"
#include "tnef_path_fixture.h"

namespace drelm::engine::pipeline::testing {
namespace {

using platform::mailmsg::kPropMessageStage;
using platform::mailmsg::MemoryMailMsg;
using tnef::testing::Bytes;
using tnef::testing::PropertyList;

uint32_t StageOf(MemoryMailMsg& message) {
  uint32_t stage = 0;
  static_cast<void>(message.GetDWORD(kPropMessageStage, &stage));
  return stage;
}

Bytes Html(std::string_view text) { return Bytes(text.begin(), text.end()); }

// HtmlOf - the PR_HTML bytes of the message's TNEF part.
std::string HtmlOf(const std::string& message) {
  const std::optional<std::string> data = tnefmsg::TnefPartData(message);
  if (!data) return {};
  tnef::TnefStream stream;
  if (tnef::testing::Decode(Bytes(data->begin(), data->end()), stream, 2, 2) != 0) return {};
  const tnef::TnefIndexEntry* entry = tnef::TnefFindProperty(stream, tnef::kPrHtml);
  if (!entry) return {};
  const auto value = tnef::TnefPropertyValue(stream, *entry);
  return std::string(value.begin(), value.end());
}

TEST_F(TnefPathTest, KindFourRewritesTheMessageInPlaceOnce) {
  const std::string original = Winmail(tnef::testing::ReadFileBytes(tnef::testing::CorpusDir() + "/rtf.tnef"));
  MemoryMailMsg message(original);
  Address(message);
  EXPECT_EQ(ProcessMessage(&message, kKindTnef, hooks_), kMessageDelivered);
  EXPECT_EQ(StageOf(message), kStageTnefRewritten);
  const std::string rewritten(message.Content());
  ASSERT_NE(rewritten, original) << ::testing::PrintToString(sink_.lines);
  EXPECT_TRUE(sink_.Has("Successfully set the new TNEF message content"));

  // At stage 7 the path steps aside; a new stage goes through it and finds the marker.
  EXPECT_EQ(ProcessMessage(&message, kKindTnef, hooks_), kMessageDelivered);
  ASSERT_EQ(message.PutDWORD(kPropMessageStage, kStageBase), platform::mailmsg::kSOk);
  EXPECT_EQ(ProcessMessage(&message, kKindTnef, hooks_), kMessageDelivered);
  EXPECT_EQ(message.Content(), rewritten);
  EXPECT_TRUE(sink_.Has("TNEF message already processed (ignoring)"));
}

TEST_F(TnefPathTest, SubmissionWithoutAResendRouteAsksTheNextEventToRewrite) {
  const std::string original = Winmail(tnef::testing::ReadFileBytes(tnef::testing::CorpusDir() + "/rtf.tnef"));
  MemoryMailMsg message(original);
  Address(message);
  EXPECT_EQ(ProcessMessage(&message, kKindSubmission, hooks_), kMessageDelivered);
  EXPECT_EQ(StageOf(message), kStageCheckAgain);
  EXPECT_EQ(message.Content(), original);
}

// Routes - resend routes that record what they were asked and send as told.
struct Routes {
  bool sends = true;
  int markers = 0;
  std::string resent;
  TnefResendRoutes Install() {
    TnefResendRoutes routes;
    routes.recipientList = [](MailMsgProperties&) { return std::optional<std::string>("TR"); };
    routes.addMarkerRecipient = [this](MailMsgProperties&) { return ++markers, true; };
    routes.resend = [this](MailMsgProperties&, std::string_view content) {
      resent = content;
      return sends;
    };
    SetTnefResendRoutes(routes);
    return routes;
  }
  ~Routes() { SetTnefResendRoutes({}); }
};

uint32_t StatusOf(MemoryMailMsg& message) {
  uint32_t status = 0;
  static_cast<void>(message.GetDWORD(platform::mailmsg::kPropMessageStatus, &status));
  return status;
}

TEST_F(TnefPathTest, WithResendRoutesTnefMessagesAreNotedAndRewrittenMessagesResent) {
  const std::string original = Winmail(tnef::testing::ReadFileBytes(tnef::testing::CorpusDir() + "/rtf.tnef"));
  Routes routes;
  routes.Install();
  MemoryMailMsg noted(original);
  Address(noted);
  EXPECT_EQ(ProcessMessage(&noted, kKindSubmission, hooks_), kMessageDelivered);
  EXPECT_EQ(StageOf(noted), kStageTnefFound);
  EXPECT_EQ(routes.markers, 1);
  EXPECT_EQ(noted.Content(), original);

  for (const bool sends : {true, false}) {
    routes.sends = sends;
    MemoryMailMsg message(original);
    Address(message);
    EXPECT_EQ(ProcessMessage(&message, kKindTnef, hooks_), kMessageDelivered);
    EXPECT_EQ(routes.resent, message.Content());
    EXPECT_NE(routes.resent, original);
    // A resend that went out replaces the message as received; otherwise it goes on rewritten.
    EXPECT_EQ(StatusOf(message), sends ? platform::mailmsg::kStatusAbortDelivery : 0u);
  }
}

TEST_F(TnefPathTest, HttpDavMessagesGoToTheResendOnlyWhenOneIsInstalled) {
  const std::string dav =
      "Received: from client by mail.drelm.test\r\n\twith HTTP with MS-WebStorage 6.0\r\n"
      "From: sender@drelm.test\r\nSubject: posted\r\nContent-Type: text/plain\r\n\r\nHello\r\n";
  {
    MemoryMailMsg message(dav);
    Address(message);
    EXPECT_EQ(ProcessMessage(&message, kKindSubmission, hooks_), kMessageDelivered);
    EXPECT_NE(message.Content().find(kTop), std::string::npos);
    EXPECT_EQ(StatusOf(message), 0u);
  }
  Routes routes;
  routes.Install();
  for (const bool sends : {true, false}) {
    routes.sends = sends;
    MemoryMailMsg message(dav);
    Address(message);
    EXPECT_EQ(ProcessMessage(&message, kKindSubmission, hooks_), kMessageDelivered);
    // A resend that went out replaces the message; one that failed holds nothing back: the
    // message takes the ordinary walk.
    EXPECT_EQ(message.Content().find(kTop) != std::string::npos, !sends);
    EXPECT_EQ(StatusOf(message), sends ? platform::mailmsg::kStatusAbortDelivery : 0u);
  }
  // A message that came back from the resend is not sent again.
  MemoryMailMsg back(dav);
  Address(back);
  ASSERT_EQ(back.PutDWORD(platform::mailmsg::kPropReceivedOnReinjection, 1), platform::mailmsg::kSOk);
  routes.resent.clear();
  EXPECT_EQ(ProcessMessage(&back, kKindSubmission, hooks_), kMessageDelivered);
  EXPECT_TRUE(routes.resent.empty());
  EXPECT_NE(back.Content().find(kTop), std::string::npos);
}

TEST_F(TnefPathTest, AStreamThatDoesNotDecodeWholeIsNeverReplaced) {
  // Trailing bytes after the last attribute, and a checksum broken in the middle.
  Bytes trailing = tnef::testing::ReadFileBytes(tnef::testing::CorpusDir() + "/rtf.tnef");
  trailing.push_back(0x01);
  Bytes broken = tnef::testing::ReadFileBytes(tnef::testing::CorpusDir() + "/rtf.tnef");
  ASSERT_FALSE(broken.empty()) << "the TNEF samples are missing from " << tnef::testing::CorpusDir();
  broken[broken.size() / 2] ^= 0x5A;
  for (const Bytes& stream : {trailing, broken}) {
    const std::string original = Winmail(stream);
    EXPECT_EQ(Rewrite(original).result, insert::kEFail);
    MemoryMailMsg message(original);
    Address(message);
    EXPECT_EQ(ProcessMessage(&message, kKindTnef, hooks_), kMessageDelivered);
    EXPECT_EQ(message.Content(), original);
  }
}

TEST_F(TnefPathTest, TheHtmlBodyKeepsItsOwnCharset) {
  struct Case {
    std::string html;
    std::string disclaimer;  // how "café €" must come out
  };
  const Case cases[] = {
      {"<html><head><meta http-equiv=Content-Type content=\"text/html; charset=iso-8859-1\">"
       "</head><body>Gr\xfc\xdf" "e</body></html>",
       "caf\xe9 &#8364;"},
      {"<html><head><meta charset=\"UTF-8\"></head><body>Gr\xc3\xbc\xc3\x9f" "e</body></html>",
       "caf\xc3\xa9 \xe2\x82\xac"},
      {"<html><body>Gr\xfc\xdf" "e</body></html>", "caf\xe9 \x80"},  // no charset: windows-1252
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    const std::string original =
        Winmail(checks::testing::TnefStreamOf("IPM.Note", PropertyList().Variable(tnef::kPrHtml, Html(c.html))));
    const tnefmsg::TnefRewrite rewrite = Rewrite(original);
    ASSERT_EQ(rewrite.result, insert::kDisclaimerAdded) << ::testing::PrintToString(sink_.lines);
    const std::string html = HtmlOf(rewrite.content);
    EXPECT_NE(html.find(c.disclaimer), std::string::npos) << html;
    const size_t words = c.html.find("Gr");
    EXPECT_NE(html.find(c.html.substr(words, c.html.find("</", words) - words)), std::string::npos)
        << html;
  }
}

TEST_F(TnefPathTest, TheResendCheckFindsTheMarkerAndHazardsWithoutAlteringTheStream) {
  const std::string rewritten =
      Rewrite(Winmail(tnef::testing::ReadFileBytes(tnef::testing::CorpusDir() + "/rtf.tnef"))).content;
  tnefmsg::TnefResendCheck check = tnefmsg::CheckTnefResend(rewritten, true, sink_);
  EXPECT_EQ(check.result, tnefmsg::kTnefProcessed);
  EXPECT_EQ(check.recipients, "reader@example.org");

  for (const char* line : {"\r\nbegin  644 x", "\r\n.hidden"}) {
    SCOPED_TRACE(line);
    const std::string message = Winmail(checks::testing::TnefStreamOf(
        "IPM.Note", PropertyList().Variable(tnef::kPrHtml, Html(std::string("<p>a") + line + "</p>"))));
    const std::optional<std::string> before = tnefmsg::TnefPartData(message);
    check = tnefmsg::CheckTnefResend(message, true, sink_);
    EXPECT_EQ(check.result, tnefmsg::kTnefNeedsConversion);
    EXPECT_EQ(tnefmsg::TnefPartData(message), before);
    EXPECT_EQ(tnefmsg::CheckTnefResend(message, false, sink_).result, tnefmsg::kTnefNotProcessed);
  }
}

}  // namespace
}  // namespace drelm::engine::pipeline::testing
