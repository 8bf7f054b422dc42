// Both forms of every check - the message object's and the raw text's - give one answer: a
// table with one row per check and outcome over small messages, then every check over the
// sample messages of Python's email test suite.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/checks/tests/checks_fixture.h"
#include "engine/checks/tests/tnef_mail.h"

namespace drelm::engine::checks::testing {
namespace {

// Mail - a message of the given header lines and a one-line body.
std::string Mail(const std::string& headers) { return headers + "\r\nBody text\r\n"; }

const std::string kPlain = Mail(
    "From: Alice <alice@example.com>\r\nTo: carol@customer.net\r\nSubject: hi\r\n");

using tnef::testing::PropertyList;
using tnef::testing::Text;

// Named - a property list of one named binary property (numeric name).
PropertyList Named(uint32_t number) {
  return PropertyList().NamedVariable(0x0102, number, Text("x"));
}

// EmbeddedContact - an attachment whose data object is a TNEF message of class "IPM.Contact".
Bytes EmbeddedContact() {
  Bytes object(16, 0x11);  // the interface id
  const Bytes contact = TnefStreamOf("IPM.Contact", {}, {}, true);
  object.insert(object.end(), contact.begin(), contact.end());
  return TnefAttachment(u"Bob.vcf", "", PropertyList().Variable(0x3701000Du, object));
}

struct Row {
  const char* name;
  CheckId check;
  std::string message;
  int expected;
};

// TableRows - built when the test runs (some rows read the shared TNEF samples).
std::vector<Row> TableRows() {
  return {
    {"plain message is no report", CheckId::kReport, kPlain, 0},
    {"delivery status report", CheckId::kReport,
     Mail("From: MAILER-DAEMON@example.com\r\nTo: alice@example.com\r\n"
          "Content-Type: multipart/report;\r\n Report-Type=Delivery-Status; boundary=x\r\n"), 1},
    {"disposition notification", CheckId::kReport,
     Mail("From: bob@example.com\r\nContent-Type: multipart/report; "
          "report-type=disposition-notification; boundary=x\r\n"), 1},
    {"the engine's own status mail", CheckId::kOwnMail,
     Mail("From: Disclaimer <ZoreDudurorozero@host.example.com>\r\nTo: a@example.com\r\n"), 1},
    {"ordinary sender is not own mail", CheckId::kOwnMail, kPlain, 0},
    {"calendar message", CheckId::kCalendar,
     Mail("From: alice@example.com\r\ncontent-class: urn:content-classes:calendarmessage\r\n"), 1},
    {"plain message is no calendar item", CheckId::kCalendar, kPlain, 0},
    {"signed message", CheckId::kSigned,
     Mail("From: alice@example.com\r\nContent-Type: multipart/signed; "
          "protocol=\"application/pkcs7-signature\"; boundary=b\r\n"), 1},
    {"plain message is not signed", CheckId::kSigned, kPlain, 0},
    {"every recipient local", CheckId::kLocal,
     Mail("From: alice@example.com\r\nTo: bob@example.com, \"Doe, J\" <j@Mail.Example.COM>\r\n"
          "Cc: x@internal.lan\r\n"), 1},
    {"one remote recipient", CheckId::kLocal,
     Mail("From: alice@example.com\r\nTo: bob@example.com\r\nCc: x@customer.net\r\n"), 0},
    {"look-alike domain is remote", CheckId::kLocal,
     Mail("From: alice@example.com\r\nTo: bob@example.com.evil.net\r\n"), 0},
    {"no recipient header is external", CheckId::kLocal,
     Mail("From: alice@example.com\r\nSubject: none\r\n"), 0},
    {"sender domain", CheckId::kDomain, kPlain, 0},
    {"sender domain by first label", CheckId::kDomain,
     Mail("From: \"Ops\" <ops@INTERNAL.example.org>\r\nTo: a@b.c\r\n"), 1},
    {"sender in no domain", CheckId::kDomain,
     Mail("From: eve@badexample.com\r\nTo: a@example.com\r\n"), -1},
    {"no From is no domain", CheckId::kDomain, Mail("To: a@example.com\r\n"), -1},
    {"exempt sender", CheckId::kExemptSender,
     Mail("From: The Boss <Boss@Example.com>\r\nTo: a@b.c\r\n"), 1},
    {"sender not exempt", CheckId::kExemptSender, kPlain, 0},
    {"exempt mailer in another case", CheckId::kExemptMailer,
     Mail("From: a@example.com\r\nX-Mailer: bulkmailer 2.1\r\n"), 1},
    {"other mailer", CheckId::kExemptMailer,
     Mail("From: a@example.com\r\nX-Mailer: Thunderbird\r\n"), 0},
    {"no mailer header", CheckId::kExemptMailer, kPlain, 0},
    {"every recipient exempt", CheckId::kExemptRecipients,
     Mail("From: a@example.com\r\nTo: Partner <partner@other.org>\r\nCc: PARTNER@other.org\r\n"),
     1},
    {"one recipient not exempt", CheckId::kExemptRecipients,
     Mail("From: a@example.com\r\nTo: partner@other.org\r\nCc: carol@customer.net\r\n"), 0},
    {"recipient entry without an address", CheckId::kExemptRecipients,
     Mail("From: a@example.com\r\nTo: partner@other.org, Just A Name\r\n"), 0},
    {"no recipient header is not exempt", CheckId::kExemptRecipients,
     Mail("From: a@example.com\r\n"), 0},
    {"sender in the disclaimer group", CheckId::kValidSender, kPlain, 1},
    {"sender outside the disclaimer group", CheckId::kValidSender,
     Mail("From: mallory@example.com\r\nTo: a@b.c\r\n"), 0},
    {"no sender is not valid", CheckId::kValidSender, Mail("To: a@b.c\r\n"), 0},
    {"first group that holds the sender", CheckId::kGroup, kPlain, 0},
    {"group for external mail only", CheckId::kGroup,
     Mail("From: Bob <bob@example.com>\r\nTo: a@b.c\r\n"), 1},
    {"sender in no group", CheckId::kGroup, Mail("From: carol@example.com\r\nTo: a@b.c\r\n"), -1},
    {"no TNEF part", CheckId::kTnef, kPlain, 0},
    {"sample TNEF with two files", CheckId::kTnef,
     TnefMail(SharedTnef("two-files.tnef"), "<14341.17573.560761.368512@localhost.localdomain>"),
     0},
    {"sample TNEF, another correlator", CheckId::kTnef,
     TnefMail(SharedTnef("two-files.tnef"), kCorrelator), 0},
    {"sample TNEF without a correlation key", CheckId::kTnef,
     TnefMail(SharedTnef("triples.tnef")), 0},
    {"TNEF part that is no TNEF", CheckId::kTnef, TnefMail(Text("not a TNEF stream")), 0},
    {"ordinary note", CheckId::kTnef, TnefMail(TnefStreamOf("IPM.Note")), 0},
    {"Outlook form", CheckId::kTnef, TnefMail(TnefStreamOf("IPM.Note", Named(0x850F))), 1},
    {"out-of-office template", CheckId::kTnef,
     TnefMail(TnefStreamOf("IPM.Note.Rules.OofTemplate.Microsoft")), 1},
    {"out-of-office under another correlator", CheckId::kTnef,
     TnefMail(TnefStreamOf("IPM.Note.Rules.OofTemplate.Microsoft"), "<other@example.com>"), 0},
    {"out-of-office without a correlator header", CheckId::kTnef,
     TnefMail(TnefStreamOf("IPM.Note.Rules.OofTemplate.Microsoft"), ""), 0},
    {"meeting request", CheckId::kTnef, TnefMail(TnefStreamOf("IPM.Schedule.meeting.request")),
     1},
    {"non-delivery receipt", CheckId::kTnef, TnefMail(TnefStreamOf("REPORT.IPM.Note.NDR")), 1},
    {"read receipt", CheckId::kTnef, TnefMail(TnefStreamOf("REPORT.IPM.Note.IPNRN")), 1},
    {"S/MIME", CheckId::kTnef, TnefMail(TnefStreamOf("IPM.Note.SMIME")), 1},
    {"voting buttons", CheckId::kTnef, TnefMail(TnefStreamOf("IPM.Note", Named(0x8520))), 1},
    {"embedded Excel sheet", CheckId::kTnef,
     TnefMail(TnefStreamOf("IPM.Note", PropertyList().Variable(
                                           0x10130102u, Text("<html><x:ExcelWorkbook></html>")))),
     1},
    {"HTML body without the element", CheckId::kTnef,
     TnefMail(TnefStreamOf("IPM.Note",
                           PropertyList().Variable(0x10130102u, Text("<html>hi</html>")))),
     0},
    {"exempt attachment", CheckId::kTnef,
     TnefMail(TnefStreamOf("IPM.Note", {}, TnefAttachment(u"March payroll.xls", "data"))), 1},
    {"other attachment", CheckId::kTnef,
     TnefMail(TnefStreamOf("IPM.Note", {}, TnefAttachment(u"March.xls", "data"))), 0},
    {"embedded contact", CheckId::kTnef,
     TnefMail(TnefStreamOf("IPM.Note", {}, EmbeddedContact())), 1},
  };
}

TEST(ChecksAgreement, BothFormsGiveTheTableAnswer) {
  for (const Row& row : TableRows()) {
    ChecksFixture fixture;
    const CheckContext context = fixture.Context();
    const auto message = SinkMessage(row.message);
    MailDetails details;
    details.content = row.message;
    EXPECT_EQ(RunSinkForm(context, row.check, *message), row.expected) << "sink: " << row.name;
    EXPECT_EQ(RunTextForm(context, row.check, details), row.expected) << "text: " << row.name;
  }
}

TEST(ChecksAgreement, EveryCheckAgreesOnTheSampleMessages) {
  const std::vector<std::filesystem::path> files = CorpusMessages();
  ASSERT_GE(files.size(), 40u) << "libpython3.11-testsuite is not installed";
  std::map<CheckId, std::set<int>> outcomes;
  for (const auto& path : files) {
    const std::string content = ReadFile(path);
    ChecksFixture fixture;
    MeetCorpus(fixture);
    const CheckContext context = fixture.Context();
    const auto message = SinkMessage(content);
    MailDetails details;
    details.content = content;
    for (const CheckId check : kAllChecks) {
      const int sink = RunSinkForm(context, check, *message);
      EXPECT_EQ(sink, RunTextForm(context, check, details))
          << path.filename() << ": " << CheckName(check);
      outcomes[check].insert(sink);
    }
  }
  // The corpus reaches both answers of every check but the three it has no sample for.
  for (const CheckId check : kAllChecks) {
    if (check == CheckId::kOwnMail || check == CheckId::kCalendar || check == CheckId::kTnef) {
      continue;
    }
    EXPECT_GE(outcomes[check].size(), 2u) << CheckName(check);
  }
  EXPECT_EQ(outcomes[CheckId::kGroup], (std::set<int>{-1, 0, 1}));
}

}  // namespace
}  // namespace drelm::engine::checks::testing
