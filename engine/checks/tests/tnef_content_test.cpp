// The TNEF content check: what it records in the details, its log lines, and the settings that
// switch its exemptions off.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "common/codecs/base64.h"
#include "common/messages/function_code.h"
#include "engine/checks/tests/checks_fixture.h"
#include "engine/checks/tests/tnef_mail.h"
#include "engine/checks/tnef_content.h"
#include "platform/mailmsg/memory_mail_msg.h"

namespace drelm::engine::checks::testing {
namespace {

using platform::mailmsg::MemoryMailMsg;
using tnef::testing::PropertyList;
using tnef::testing::Text;
using tnef::testing::operator+;

constexpr char kTwoFilesCorrelator[] = "<14341.17573.560761.368512@localhost.localdomain>";

// BothForms - the text and sink answers over one message, each with a details record.
struct BothForms {
  bool text;
  bool sink;
  MailDetails textDetails;
  MailDetails sinkDetails;
};

BothForms RunBoth(const CheckContext& context, const std::string& mail) {
  BothForms out{};
  out.textDetails.content = mail;
  out.text = IsUnsuitableMessage(context, out.textDetails);
  MemoryMailMsg message(mail);
  out.sink = SinkIsUnsuitableMessage(context, message, out.sinkDetails);
  return out;
}

TEST(TnefContent, RecordsTheAttachmentsTheTnefReaderToolFinds) {
  const std::string sample = tnef::testing::CorpusDir() + "/two-files.tnef";
  // The outside reader's names, in stream order, and the sizes of the files it writes.
  const auto [listing, status] = tnef::testing::RunCommand("tnef -t '" + sample + "'");
  ASSERT_EQ(status, 0) << listing;
  std::string names;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    names += "<" + line.substr(0, line.find_first_of("\t|")) + ">";
  }
  const tnef::testing::TempDir folder;
  const std::string extract = "tnef -C '" + folder.path() + "' '" + sample + "'";
  ASSERT_EQ(tnef::testing::RunCommand(extract).second, 0);
  uint64_t size = 0;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    size += entry.file_size();
    ++count;
  }
  ASSERT_EQ(count, 2);
  ASSERT_GE(size, 1024u);
  ASSERT_LT(size, 2048u);

  ChecksFixture fixture;
  const BothForms run = RunBoth(fixture.Context(), TnefMail(SharedTnef("two-files.tnef"),
                                                            kTwoFilesCorrelator));
  EXPECT_FALSE(run.text);
  EXPECT_FALSE(run.sink);
  for (const MailDetails* details : {&run.textDetails, &run.sinkDetails}) {
    EXPECT_TRUE(details->tnefMatched);
    EXPECT_TRUE(details->tnefAttachmentsRead);
    EXPECT_EQ(platform::text::Utf16ToUtf8(details->attachmentNames), names);
    EXPECT_EQ(details->attachmentCount, u"2");
    EXPECT_EQ(details->attachmentSize, u"1 KB");
  }
}

TEST(TnefContent, TheEnginesOwnImagesAreNoAttachments) {
  ChecksFixture fixture;
  const Bytes images = TnefAttachment(u"qe4bf5401a.jpg", "jpeg") +
                       TnefAttachment(u"qe4bf5401-1a.jpg", "jpeg");
  MailDetails details;
  const std::string mail = TnefMail(TnefStreamOf("IPM.Note", {}, images));
  details.content = mail;
  EXPECT_FALSE(IsUnsuitableMessage(fixture.Context(), details));
  EXPECT_TRUE(details.tnefMatched);
  EXPECT_TRUE(details.tnefAttachmentsRead);
  EXPECT_EQ(details.attachmentNames, u"");
  EXPECT_EQ(details.attachmentCount, u"");

  const Bytes mixed = images + TnefAttachment(u"Plan.doc", std::string(3000, 'x'));
  const std::string other = TnefMail(TnefStreamOf("IPM.Note", {}, mixed));
  details = MailDetails();
  details.content = other;
  EXPECT_FALSE(IsUnsuitableMessage(fixture.Context(), details));
  EXPECT_EQ(details.attachmentNames, u"<Plan.doc>");
  EXPECT_EQ(details.attachmentCount, u"1");
  EXPECT_EQ(details.attachmentSize, u"2 KB");
}

TEST(TnefContent, LogLinesOfEachOutcome) {
  struct Case {
    const char* name;
    std::string mail;
    bool exempt;
    const char* line;
    bool matched;
  };
  const Case cases[] = {
      {"not TNEF", TnefMail(Text("no TNEF here at all")), false,
       "1 Error processing TNEF mail message content -2", false},
      {"no correlation key", TnefMail(SharedTnef("triples.tnef")), false,
       "2 Did not find the TNEF correlation key", false},
      {"other correlator", TnefMail(TnefStreamOf("IPM.Note"), "<x@y>"), false,
       "2 Did not find the TNEF correlator (<x@y>) in the TNEF structure", false},
      {"out of office", TnefMail(TnefStreamOf("IPM.Note.Rules.OofTemplate.Microsoft")), true,
       "2 Message is an Out Of Office Assistant and unsutable for a disclaimer (ignoring)", true},
      {"form", TnefMail(TnefStreamOf("IPM.Note", PropertyList().NamedVariable(0x0102, 0x850F,
                                                                              Text("f")))),
       true, "2 Message is an Outlook form and unsutable for a disclaimer (ignoring)", true},
      {"delivery receipt", TnefMail(TnefStreamOf("REPORT.IPM.Note.DR")), true,
       "3 Message is a delivery receipt (ignoring)", true},
      {"not-read receipt", TnefMail(TnefStreamOf("REPORT.IPM.Note.IPNNRN")), true,
       "3 Message is a not-read receipt (ignoring)", true},
      {"signed", TnefMail(TnefStreamOf("IPM.Note.SMIME.MultipartSigned")), true,
       "3 Signed message (ignoring)", true},
      {"encrypted", TnefMail(TnefStreamOf("IPM.Note.SMIME")), true,
       "3 Encrypted message (ignoring)", true},
      {"exempt attachment",
       TnefMail(TnefStreamOf("IPM.Note", {}, TnefAttachment(u"payroll.xls", "x"))), true,
       "2 Message has an exempt attachment (ignoring)", true},
  };
  for (const Case& c : cases) {
    ChecksFixture fixture;
    MailDetails details;
    details.content = c.mail;
    EXPECT_EQ(IsUnsuitableMessage(fixture.Context(), details), c.exempt) << c.name;
    EXPECT_TRUE(fixture.sink.Has(c.line)) << c.name;
    EXPECT_EQ(details.tnefMatched, c.matched) << c.name;
    EXPECT_FALSE(details.tnefAttachmentsRead) << c.name;
  }
}

TEST(TnefContent, SettingsThatLetTheMessageThrough) {
  const std::string meeting = TnefMail(TnefStreamOf("IPM.Schedule.Meeting.Request"));
  const std::string ndr = TnefMail(TnefStreamOf("REPORT.IPM.Note.NDR"));
  const std::string readReceipt = TnefMail(TnefStreamOf("REPORT.IPM.Note.IPNRN"));
  const std::string voting =
      TnefMail(TnefStreamOf("IPM.Note", PropertyList().NamedVariable(0x0102, 0x8520, Text("v"))));
  Bytes object(16, 0);
  const Bytes contact = TnefStreamOf("IPM.Contact", {}, {}, true);
  object.insert(object.end(), contact.begin(), contact.end());
  const std::string card = TnefMail(TnefStreamOf(
      "IPM.Note", {}, TnefAttachment(u"Bob", "", PropertyList().Variable(0x3701000Du, object))));
  const std::string oof = TnefMail(TnefStreamOf("IPM.Note.Rules.OofTemplate.Microsoft"));

  struct Case {
    const char* name;
    void (*set)(config::EngineSettings&);
    const std::string& mail;
    bool text;
    bool sink;
  };
  const Case cases[] = {
      {"meeting request", [](config::EngineSettings&) {}, meeting, true, true},
      {"calendar messages get disclaimers",
       [](config::EngineSettings& s) { s.addToCalendarMessages = insert::kYes; }, meeting, false,
       false},
      {"reports get disclaimers", [](config::EngineSettings& s) { s.addToStatus = insert::kYes; },
       ndr, false, false},
      {"read receipts stay exempt",
       [](config::EngineSettings& s) { s.addToStatus = insert::kYes; }, readReceipt, true, true},
      {"voting buttons", [](config::EngineSettings&) {}, voting, true, true},
      {"voting messages get disclaimers",
       [](config::EngineSettings& s) { s.ignoreOutlookVoting = insert::kNo; }, voting, false,
       false},
      {"embedded contact", [](config::EngineSettings&) {}, card, true, true},
      {"contact messages get disclaimers",
       [](config::EngineSettings& s) { s.addToContactMessages = insert::kYes; }, card, false,
       false},
      {"TNEF mail ignored: only the sink form looks",
       [](config::EngineSettings& s) { s.ignoreTnefMail = insert::kYes; }, oof, false, true},
  };
  for (const Case& c : cases) {
    ChecksFixture fixture;
    c.set(fixture.settings);
    const BothForms run = RunBoth(fixture.Context(), c.mail);
    EXPECT_EQ(run.text, c.text) << c.name;
    EXPECT_EQ(run.sink, c.sink) << c.name;
  }
}

TEST(TnefContent, AnEmbeddedMessageThatCannotBeReadIsLoggedAndNotExempt) {
  ChecksFixture fixture;
  const Bytes object(40, 0x5A);  // an interface id and no TNEF stream
  const std::string mail = TnefMail(TnefStreamOf(
      "IPM.Note", {}, TnefAttachment(u"Item", "", PropertyList().Variable(0x3701000Du, object))));
  MailDetails details;
  details.content = mail;
  EXPECT_FALSE(IsUnsuitableMessage(fixture.Context(), details));
  EXPECT_TRUE(fixture.sink.Has("1 Failed to process the TNEF embedded attachment"));
  EXPECT_EQ(details.attachmentNames, u"<Item>");
}

TEST(TnefContent, TnefAsTheWholeBodyAndNotInsideAnAttachedMessage) {
  const Bytes stream = TnefStreamOf("IPM.Note.Rules.OofTemplate.Microsoft");
  const std::string body = common::Base64EncodeToString(
      std::string_view(reinterpret_cast<const char*>(stream.data()), stream.size()));
  const std::string whole = std::string("From: a@example.com\r\nX-MS-TNEF-Correlator: ") +
                            kCorrelator +
                            "\r\nContent-Type: application/ms-tnef\r\n"
                            "Content-Transfer-Encoding: base64\r\n\r\n" + body + "\r\n";
  // The same TNEF message forwarded as an attachment belongs to that message, not this one.
  const std::string forwarded = std::string("From: b@example.com\r\nX-MS-TNEF-Correlator: ") +
                                kCorrelator +
                                "\r\nContent-Type: multipart/mixed; boundary=o\r\n\r\n"
                                "--o\r\nContent-Type: message/rfc822\r\n\r\n" + whole +
                                "--o--\r\n";
  ChecksFixture fixture;
  EXPECT_TRUE(FindTnefContent(whole));
  // The type is found in any case, and only whole: a near miss is no TNEF part.
  std::string shouting = whole;
  shouting.replace(shouting.find("application/ms-tnef"), 19, "APPLICATION/Ms-Tnef");
  EXPECT_TRUE(FindTnefContent(shouting));
  std::string nearMiss = whole;
  nearMiss.replace(nearMiss.find("application/ms-tnef"), 19, "application/ms-tnex");
  EXPECT_FALSE(FindTnefContent(nearMiss));
  EXPECT_TRUE(RunBoth(fixture.Context(), whole).text);
  EXPECT_FALSE(FindTnefContent(forwarded));
  EXPECT_FALSE(RunBoth(fixture.Context(), forwarded).sink);
}

// A TNEF part inside a multipart is found however the message's header names the multipart; a
// message of one entity names the type only in its header, and a text that names it in its body
// holds no TNEF part.
struct NestedTnefCase {
  const char* name;
  const char* header;  // the message's header block after its correlator ("\n" as "\r\n")
  bool lfOnly;
  bool found;
};

class NestedTnef : public ::testing::TestWithParam<NestedTnefCase> {};

TEST_P(NestedTnef, FoundAsGMimeReadsTheMessage) {
  const NestedTnefCase& c = GetParam();
  const Bytes stream = TnefStreamOf("IPM.Note.Rules.OofTemplate.Microsoft");
  const std::string tnef = common::Base64EncodeToString(
      std::string_view(reinterpret_cast<const char*>(stream.data()), stream.size()));
  std::string mail = std::string("X-MS-TNEF-Correlator: ") + kCorrelator + "\n" + c.header +
                     "\n\n--o\nContent-Type: text/plain\n\nhello\n--o\nContent-Type: application/ms-tnef\n"
                     "Content-Transfer-Encoding: base64\n\n" +
                     tnef + "\n--o--\n";
  if (!c.lfOnly) {
    std::string crlf;
    for (const char ch : mail) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    mail = crlf;
  }
  const std::optional<TnefPart> part = FindTnefContent(mail);
  ASSERT_EQ(part.has_value(), c.found);
  if (c.found) {
    EXPECT_EQ(part->correlator, kCorrelator);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, NestedTnef,
    ::testing::Values(
        NestedTnefCase{"Multipart", "Content-Type: multipart/mixed; boundary=o", false, true},
        NestedTnefCase{"MultipartInCapitals", "Content-Type: MULTIPART/Mixed; boundary=o", false, true},
        NestedTnefCase{"TypeOnAFoldedLine", "Content-Type:\n MultiPart/mixed;\n\tboundary=o", false, true},
        NestedTnefCase{"LfLineEnds", "Content-Type: multipart/mixed; boundary=o", true, true},
        NestedTnefCase{"TypeAfterAFieldEndingInTwoCrs", "X-Odd: a\r\nContent-Type: multipart/mixed; boundary=o", false,
                       true},
        NestedTnefCase{"TypeNamedOnlyInATextBody",
                       "Content-Type: text/plain\n\nContent-Type: multipart/mixed; boundary=o", false, false}),
    [](const ::testing::TestParamInfo<NestedTnefCase>& info) { return std::string(info.param.name); });

TEST(TnefContent, FunctionCodeAndTheEventOfAFailure) {
  ChecksFixture fixture;
  // Throws at its first log line, as an out-of-memory would, and notes the function code.
  struct Sink : engine::testing::RecordingSink {
    void LogMsg(int, std::u16string_view) override {
      code = common::GetLastFunctionCode(common::CurrentThreadId());
      throw std::runtime_error("no memory");
    }
    uint16_t code = 0;
  } sink;
  const CheckContext context = fixture.Context(sink);
  const std::string mail = TnefMail(TnefStreamOf("IPM.Note.Rules.OofTemplate.Microsoft"));
  MailDetails details;
  details.content = mail;
  EXPECT_FALSE(IsUnsuitableMessage(context, details));
  EXPECT_EQ(sink.code, code::kIsUnsuitableMessage);
  MemoryMailMsg message(mail);
  EXPECT_FALSE(SinkIsUnsuitableMessage(context, message, details));
  EXPECT_EQ(sink.events, (std::vector<std::string>(2, std::to_string(kEventTnefContent) +
                                                         " no memory")));
}

}  // namespace
}  // namespace drelm::engine::checks::testing
