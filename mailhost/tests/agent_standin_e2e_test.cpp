// The routing agent's road through the library, run by the stand-in program: a fresh store
// with the embedded default configuration, one message per run, the result code, the bodies
// written back and the statistics.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mailhost/agent_standin_setup.h"
#include "platform/eventlog/event_store.h"
#include "standin_fixture.h"

namespace drelm::mailhost::testing {
namespace {

constexpr char16_t kStatusKey[] = u"Software\\Hollinar\\Drelm Disclaimer\\Status";
constexpr char16_t kProductKey[] = u"Software\\Hollinar\\Drelm Disclaimer";
constexpr char16_t kStatisticsKey[] = u"Software\\Hollinar\\Drelm Disclaimer\\Statistics";
constexpr char kPhrase[] = "If you are not the intended recipient";

// An RTF body whose group is never closed: the rich-text placement refuses it.
constexpr char kBrokenRtf[] = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Hello Bob\\par ";
constexpr uint32_t kEventMessageFailed = 0xC00004CFu;

constexpr char kPlainBody[] = "Hello Bob,\r\n\r\nthe figures are attached.\r\n\r\nAnn\r\n";

const std::string kPlain = std::string(
    "From: Ann <ann@example.com>\r\nTo: bob@example.net\r\nSubject: Figures\r\n"
    "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n") + kPlainBody;

const std::string kAlternative =
    "From: ann@example.com\r\nTo: bob@example.net\r\nSubject: Both\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nPlain words\r\n"
    "--b1\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n"
    "<html><body><p>Html words</p></body></html>\r\n--b1--\r\n";

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// BodyOf - the text after a single-part message's header block.
std::string BodyOf(const std::string& message) {
  const size_t at = message.find("\n\n");
  const size_t crlf = message.find("\r\n\r\n");
  if (crlf != std::string::npos && (at == std::string::npos || crlf < at)) return message.substr(crlf + 4);
  return at == std::string::npos ? std::string() : message.substr(at + 2);
}

class AgentStandin : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    const char* domains[] = {"example.com"};
    ASSERT_EQ(AgentStandinWriteDefaultConfiguration(domains, 1), 0);
  }
  uint32_t Processed(const char16_t* name) { return Number(kStatisticsKey, name, 0); }
  // FailedEvents - the "message failed" events in this root's event store.
  size_t FailedEvents() {
    namespace eventlog = platform::eventlog;
    eventlog::EventStoreUseFile(root_ / "var/lib/drelm/events.db");
    std::vector<eventlog::EventRecord> records;
    const uint32_t read = eventlog::ReadEvents({}, &records);
    eventlog::EventStoreUseFile({});
    EXPECT_TRUE(read == 0 || records.empty()) << "event store read failed: " << read;
    size_t count = 0;
    for (const auto& record : records) count += record.event_id == kEventMessageFailed ? 1 : 0;
    return count;
  }
};

TEST_F(AgentStandin, ResultsAndBodiesAcrossTheCases) {
  struct Case {
    const char* name;
    std::string args;
    const std::string& message;
    std::function<void()> prepare;
    const char* result;
    size_t phrases;  // in the whole message written back
    const char* rtf = nullptr;  // an RTF body handed over too; it fails the call when broken
  };
  const Case cases[] = {
      {"monitored", "", kPlain, [] {}, "0x00000000", 1},
      {"direct", "--direct", kPlain, [] {}, "0x00000000", 1},
      {"no_mime_text", "--no-mime", kPlain, [] {}, "0x80070006", 0},
      {"no_mime_text_direct", "--direct --no-mime", kPlain, [] {}, "0x80070006", 0},
      {"both_bodies", "", kAlternative, [] {}, "0x00000000", 2},
      {"html_only", "--html-only", kAlternative, [] {}, "0x00000000", 1},
      {"disabled", "", kPlain, [] { SetNumber(kProductKey, u"Status", 9); }, "0x00000001", 0},
      {"exempt_recipients", "", kPlain,
       [] { SetSettingText(u"Exempt recipient domain", u"example.net"); }, "0x00000001", 0},
      {"unknown_sender_domain", "", kPlain,
       [] {
         const char* domains[] = {"elsewhere.org"};
         ASSERT_EQ(AgentStandinWriteDefaultConfiguration(domains, 1), 0);
       },
       "0x00000001", 0},
      {"stopped", "", kPlain, [] { SetNumber(kStatusKey, u"Overall run count", 4); },
       "0x80004005", 0},
      // The RTF body (the last) fails: the call fails with its result and reports the message,
      // the plain body before it still gets its disclaimer.
      {"broken_rtf", "", kPlain, [] {}, "0x80004005", 1, kBrokenRtf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.prepare();
    const auto input = Write("in.eml", c.message);
    const auto output = root_ / "out.eml";
    const std::string args =
        c.rtf == nullptr ? c.args : c.args + " --rtf " + Quoted(Write("body.rtf", c.rtf));
    const StandinRun run = Run(args, input, output);
    ASSERT_EQ(run.exit, 0) << run.report;
    EXPECT_EQ(run.result, c.result) << run.report;
    const std::string written = Read(output);
    EXPECT_EQ(Count(written, kPhrase), c.phrases) << written;
    if (c.phrases == 0) {
      EXPECT_EQ(BodyOf(written), BodyOf(c.message));
    }
    EXPECT_EQ(FailedEvents(), c.rtf != nullptr ? 1u : 0u) << run.report;
    if (c.rtf != nullptr) {
      EXPECT_NE(run.report.find("rtf unchanged"), std::string::npos) << run.report;
    }
  }
}

TEST_F(AgentStandin, HtmlOnlyLeavesThePlainBodyAlone) {
  const StandinRun run = Run("--html-only", Write("in.eml", kAlternative), root_ / "out.eml");
  ASSERT_EQ(run.result, "0x00000000") << run.report;
  const std::string written = Read(root_ / "out.eml");
  const size_t html = written.find("text/html");
  ASSERT_NE(html, std::string::npos);
  EXPECT_EQ(written.find(kPhrase), written.find(kPhrase, html)) << "the phrase is before the HTML part";
  EXPECT_NE(written.find("Plain words\r\n--b1"), std::string::npos) << written;
}

TEST_F(AgentStandin, ABodyLongerThanItsBufferIsRefusedNotCut) {
  const auto input = Write("in.eml", kPlain);
  ASSERT_EQ(Run("", input, root_ / "whole.eml").result, "0x00000000");
  constexpr size_t kRoom = 12;
  const StandinRun run = Run("--room " + std::to_string(kRoom), input, root_ / "cut.eml");
  // The buffer holds the body, kRoom characters more and the terminator: too small for the
  // disclaimer, so the call fails and the body comes back as it went in.
  EXPECT_EQ(run.result, "0x8007007A") << run.report;
  EXPECT_EQ(BodyOf(Read(root_ / "cut.eml")), BodyOf(Read(input)));
}

TEST_F(AgentStandin, EveryMessageCountsAsProcessedExemptOrNot) {
  const auto input = Write("in.eml", kPlain);
  ASSERT_EQ(Run("", input).result, "0x00000000");
  SetSettingText(u"Exempt recipient domain", u"example.net");
  ASSERT_EQ(Run("", input).result, "0x00000001");
  EXPECT_EQ(Processed(u"External mail processed"), 2u);
  EXPECT_EQ(Processed(u"Internal mail processed"), 0u);
}

}  // namespace
}  // namespace drelm::mailhost::testing
