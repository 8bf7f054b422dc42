// The rules of the single checks: gates, the domain rule in every form, local delivery, the
// exempt recipient list and entries, groups, reads from the message object and function codes.
#include <gtest/gtest.h>

#include "common/messages/function_code.h"
#include "engine/checks/exempt_checks.h"
#include "engine/checks/local_delivery.h"
#include "engine/checks/message_kind.h"
#include "engine/checks/message_source.h"
#include "engine/checks/sender_decisions.h"
#include "platform/mailmsg/forwarding_mail_msg.h"
#include "engine/checks/tests/checks_fixture.h"

namespace drelm::engine::checks::testing {
namespace {

using platform::mailmsg::MemoryMailMsg;

MailDetails Details(const std::string& content) {
  MailDetails details;
  details.content = content;
  return details;
}

TEST(MessageKind, AddToStatusAndCalendarGateTheFormsDifferently) {
  const std::string report =
      "From: postmaster@example.com\r\nContent-class: urn:content-classes:calendarmessage\r\n"
      "Content-Type: multipart/report; report-type=delivery-status; b=1\r\n\r\nx\r\n";
  struct Case {
    uint32_t setting;
    bool sink;
    bool text;
  };
  for (const Case c : {Case{3, false, false}, Case{4, true, true}, Case{0, true, false}}) {
    ChecksFixture fixture;
    fixture.settings.addToStatus = c.setting;
    fixture.settings.addToCalendarMessages = c.setting;
    const CheckContext context = fixture.Context();
    MemoryMailMsg message(report);
    EXPECT_EQ(SinkIsReportMessage(context, message), c.sink) << c.setting;
    EXPECT_EQ(IsReportMessage(context, Details(report)), c.text) << c.setting;
    EXPECT_EQ(SinkIsCalendarMessage(context, message), c.sink) << c.setting;
    EXPECT_EQ(IsCalendarMessage(context, Details(report)), c.text) << c.setting;
  }
}

TEST(MessageKind, EmptyContentIsLoggedAndNotExempt) {
  ChecksFixture fixture;
  EXPECT_FALSE(IsSignedMessage(fixture.Context(), Details("")));
  EXPECT_TRUE(fixture.sink.Has("1 Message content is invalid for signed or encrypted message"));
}

// The domain rule, the same in the envelope, From and text forms.
TEST(SenderDomain, OneRuleInEveryForm) {
  struct Case {
    const char* name;
    const char16_t* configured;
    const char* sender;  // a From value
    int32_t kind;
    uint32_t enabled, enabledInternal;
    int32_t expected;
  };
  const Case cases[] = {
      {"capitals", u"example.com", "A <ALICE@EXAMPLE.COM>", 1, 0, 0, 0},
      {"leading @ of the name", u"@example.com", "alice@example.com", 1, 0, 0, 0},
      {"subdomain", u"example.com", "alice@mail.example.com", 1, 0, 0, 0},
      {"first label of a longer domain", u"example", "alice@example.co.uk", 1, 0, 0, 0},
      {"look-alike prefix", u"example.com", "eve@example.com.evil.net", 1, 0, 0, -1},
      {"look-alike suffix", u"example.com", "eve@badexample.com", 1, 0, 0, -1},
      {"display name holding an address", u"example.com", "\"x@evil.net\" <a@example.com>", 1,
       0, 0, 0},
      {"no angle brackets", u"example.com", "alice@example.com (Alice)", 1, 0, 0, 0},
      {"switched off for external mail", u"example.com", "alice@example.com", 1, 1, 0, -1},
      {"switched off for internal mail", u"example.com", "alice@example.com", 0, 0, 1, -1},
      {"internal mail, external switch off", u"example.com", "alice@example.com", 0, 1, 0, 0},
      {"kind 2 takes a domain off for both", u"example.com", "alice@example.com", 2, 1, 1, 0},
      {"no address", u"example.com", "Alice", 1, 0, 0, -1},
  };
  for (const Case& c : cases) {
    ChecksFixture fixture;
    fixture.domainTable.resize(1);
    fixture.domainTable[0].SetName(c.configured);
    fixture.domainTable[0].enabled = c.enabled;
    fixture.domainTable[0].enabledInternal = c.enabledInternal;
    const CheckContext context = fixture.Context();
    EXPECT_EQ(GetSenderDomainIndex(context, c.sender, c.kind), c.expected) << c.name;
    if (c.kind == 2) continue;
    const std::string mail = std::string("From: ") + c.sender + "\r\nTo: x@y.z\r\n\r\nbody\r\n";
    EXPECT_EQ(CheckSenderDomain(context, Details(mail), KindOf(c.kind == 0)), c.expected) << c.name;
    MemoryMailMsg fromOnly(mail);
    EXPECT_EQ(SinkCheckImSenderDomain(context, fromOnly, c.kind == 0), c.expected) << c.name;
    EXPECT_EQ(SinkCheckSmtpSenderDomain(context, fromOnly, c.kind == 0), c.expected) << c.name;
  }
}

TEST(SenderDomain, EnvelopeFirstThenFromAndLongAddressesWhole) {
  ChecksFixture fixture;
  const CheckContext context = fixture.Context();
  const std::string mail = "From: alice@internal.lan\r\n\r\nbody\r\n";
  MemoryMailMsg message(mail);
  EXPECT_EQ(SinkCheckSmtpSenderDomain(context, message, false), 1);
  EXPECT_TRUE(fixture.sink.Has("3 Domain SMTP sender address is not present (using From instead)"));
  EXPECT_TRUE(fixture.sink.Has("Found the valid IM domain '@internal'"));

  const std::string longSender = std::string(6000, 'a') + "@Example.com";
  ASSERT_EQ(message.PutStringA(platform::mailmsg::kPropSenderAddressSmtp, longSender), 0);
  EXPECT_EQ(SinkCheckSmtpSenderDomain(context, message, false), 0);
  EXPECT_TRUE(fixture.sink.Has("Found the valid SMTP domain 'example.com'"));
  EXPECT_EQ(GetSenderDomainIndex(context, nullptr, 1), -1);
  EXPECT_TRUE(fixture.sink.Has("1 Sender is invalid for the domain check"));
}

TEST(SenderDomain, UnreadableContentIsLoggedAndNoDomain) {
  ChecksFixture fixture;
  MemoryMailMsg message("From: alice@example.com\r\n\r\nbody\r\n");
  message.FailReads(10);
  EXPECT_EQ(SinkCheckImSenderDomain(fixture.Context(), message, false), -1);
  EXPECT_TRUE(fixture.sink.Has("2 Failed to get the FROM address for the domain check"));
  EXPECT_FALSE(SinkIsSignedMessage(fixture.Context(), message));
}

// MessageWithoutRecipientList - a message object whose host gives no recipient list.
class MessageWithoutRecipientList final : public platform::mailmsg::ForwardingMailMsg {
 public:
  explicit MessageWithoutRecipientList(std::string_view content)
      : ForwardingMailMsg(message_), message_(content) {}
  platform::mailmsg::MailMsgRecipients* Recipients() override { return nullptr; }

 private:
  MemoryMailMsg message_;
};

TEST(LocalDelivery, EnvelopeHeadersSwitchesAndFallback) {
  const std::string mail = "From: a@example.com\r\nTo: b@example.com\r\n\r\nbody\r\n";
  ChecksFixture fixture;
  const CheckContext context = fixture.Context();

  // The envelope decides, not the headers; the header form is chosen by its setting.
  MemoryMailMsg message(mail);
  message.RecipientList().AddSmtp("b@example.com");
  message.RecipientList().AddSmtp("bcc@customer.net");
  EXPECT_FALSE(SinkIsInternal(context, message));
  fixture.settings.useHeaderRecipientsForLocal = insert::kYes;
  EXPECT_TRUE(SinkIsInternal(context, message));
  EXPECT_TRUE(IsLocalDelivery(context, Details(mail)));

  // Without a recipient list the headers are read.
  MessageWithoutRecipientList noList(mail);
  EXPECT_TRUE(SinkCheckLocalSmtpRecipients(context, noList));
  EXPECT_TRUE(fixture.sink.Has("3 Failed to get the SMTP list of recipients. Using headers instead"));

  // A domain switched off for both directions takes no part; "Check for local domains" 4 makes
  // every message external.
  fixture.domainTable[0].enabled = insert::kDisabled;
  EXPECT_TRUE(IsLocalDelivery(context, Details(mail)));
  fixture.domainTable[0].enabledInternal = insert::kDisabled;
  EXPECT_FALSE(IsLocalDelivery(context, Details(mail)));
  fixture.domainTable[0].enabled = fixture.domainTable[0].enabledInternal = insert::kEnabled;
  fixture.settings.checkForLocalDomains = insert::kNo;
  EXPECT_FALSE(IsLocalDelivery(context, Details(mail)));
  EXPECT_FALSE(SinkCheckLocalSmtpRecipients(context, message));
}

TEST(LocalDelivery, NoRecipientAddressIsExternal) {
  ChecksFixture fixture;
  const CheckContext context = fixture.Context();
  const std::string none = "From: a@example.com\r\nTo: undisclosed-recipients:;\r\n\r\nbody\r\n";
  EXPECT_FALSE(IsLocalDelivery(context, Details(none)));
  EXPECT_TRUE(fixture.sink.Has("2 Failed to get the message To/CC/BCC headers"));
  MemoryMailMsg empty(none);
  EXPECT_FALSE(SinkCheckLocalSmtpRecipients(context, empty));
}

TEST(ExemptRecipients, DomainListComparesWholeItems) {
  struct Case {
    const char* list;
    const char* domain;
    bool expected;
  };
  const Case cases[] = {
      {"other.org,partner.net", "partner.net", true},
      {" other.org , partner.net ", "OTHER.ORG", true},
      {"@other.org", "other.org", true},
      {"brother.org", "other.org", false},
      {"other.orgx", "other.org", false},
      {"other.org.uk", "other.org", false},
      {",,", "other.org", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsExemptDomain(c.list, c.domain), c.expected) << c.list;
}

TEST(ExemptRecipients, EveryEntryMustHoldAnAddress) {
  struct Case {
    const char* value;
    int count;  // -1: some entry holds no address
  };
  const Case cases[] = {
      {"a@x.org", 1},
      {"\"Doe, J\" <j@x.org>, k@y.org", 2},
      {"k@y.org (comment, with comma), l@z.org", 2},
      {"team: a@x.org, b@y.org;, c@z.org", 3},
      {"undisclosed-recipients:;", 0},
      {"a@x.org, Just A Name", -1},
      {"a@x.org, <>", -1},
      {"bob", -1},
  };
  for (const Case& c : cases) {
    const auto entries = RecipientEntries(c.value);
    EXPECT_EQ(entries ? static_cast<int>(entries->size()) : -1, c.count) << c.value;
  }
  // A hundred thousand group colons are read in one pass (each once opened a nested group
  // and ran through the rest of the list again).
  const auto colons = RecipientEntries(std::string(100000, ':') + "a@x.org;");
  ASSERT_TRUE(colons);
  EXPECT_EQ(*colons, std::vector<std::string>{"a@x.org"});
}

TEST(ExemptRecipients, DomainListOrGroupAndOneCountPerMessage) {
  ChecksFixture fixture;
  const CheckContext context = fixture.Context();
  const std::string mail = "From: a@example.com\r\nTo: p@other.org\r\nCc: partner@other.org\r\n\r\nb\r\n";
  EXPECT_FALSE(CheckExemptRecipients(context, Details(mail)));  // p@ is not in group -3
  fixture.settings.exemptRecipientDomain = "customer.net, other.org";
  fixture.settings.noExemptRecipientDomains = false;
  EXPECT_TRUE(CheckExemptRecipients(context, Details(mail)));
  EXPECT_TRUE(fixture.sink.Has("3 Recipient(s) 'partner@other.org' exempt from adding a disclaimer"));
  EXPECT_EQ(fixture.counters.counts, std::vector<CheckCounter>{CheckCounter::kExemptRecipient});
  fixture.settings.exemptRecipientDomain.clear();
  fixture.settings.noExemptRecipientDomains = true;
  fixture.settings.exemptRecipientsGroup = insert::kDisabled;
  EXPECT_FALSE(CheckExemptRecipients(context, Details("To: partner@other.org\r\n\r\nb\r\n")));
}

TEST(ExemptSender, SwitchEnvelopeAndCounter) {
  ChecksFixture fixture;
  const CheckContext context = fixture.Context();
  const std::string mail = "From: Boss <boss@example.com>\r\n\r\nbody\r\n";
  MemoryMailMsg message(mail);
  EXPECT_TRUE(SinkIsExemptSender(context, message));
  EXPECT_TRUE(fixture.sink.Has("3 Exempt SMTP sender address is not present (using From instead)"));
  ASSERT_EQ(message.PutStringA(platform::mailmsg::kPropSenderAddressSmtp, "alice@example.com"), 0);
  EXPECT_FALSE(SinkIsExemptSender(context, message));  // the envelope decides
  EXPECT_EQ(fixture.counters.counts, std::vector<CheckCounter>{CheckCounter::kExemptSender});
  EXPECT_FALSE(CheckExemptSender(context, Details("To: a@b.c\r\n\r\nbody\r\n")));
  EXPECT_TRUE(fixture.sink.Has("1 Sender is invalid for the exempt sender check"));
  fixture.settings.exemptUsersGroup = insert::kDisabled;
  EXPECT_FALSE(CheckExemptSender(context, Details(mail)));
}

TEST(SenderGroups, DirectionOrderAndLogLines) {
  ChecksFixture fixture;
  const CheckContext context = fixture.Context();
  // Both groups hold alice: the lower index wins; bob is only in "Staff", which serves
  // external mail only.
  EXPECT_EQ(FindSenderGroup(context, "alice@example.com", false), 0);
  EXPECT_EQ(FindSenderGroup(context, "Bob <bob@example.com>", false), 1);
  EXPECT_TRUE(fixture.sink.Has("3 Sender 'bob@example.com' is in the group 'CN=Staff,DC=example,DC=com'"));
  EXPECT_EQ(FindSenderGroup(context, "bob@example.com", true), -1);
  EXPECT_TRUE(fixture.sink.Has("Sender 'bob@example.com' was not found in any of the 2 groups"));
  fixture.groups.userDefined[0].applyTo = domains::kApplyInternalOnly;
  EXPECT_EQ(FindSenderGroup(context, "alice@example.com", false), 1);
  EXPECT_EQ(FindSenderGroup(context, "alice@example.com", true), 0);
  fixture.groups.userDefined[0].slot.SwitchOff();
  EXPECT_EQ(FindSenderGroup(context, "alice@example.com", true), -1);
  fixture.groups.userDefined.pop_back();
  EXPECT_EQ(FindSenderGroup(context, "alice@example.com", true), -1);
  EXPECT_TRUE(fixture.sink.Has("Sender 'alice@example.com' was not found in the group 'Sales'"));
  EXPECT_EQ(FindSenderGroup(context, nullptr, true), -1);
  EXPECT_TRUE(fixture.sink.Has("1 Sender is invalid for the group check"));
  EXPECT_EQ(std::count(fixture.counters.counts.begin(), fixture.counters.counts.end(),
                       CheckCounter::kGroupDisclaimersProcessed), 4);
}

TEST(SenderValidity, GroupSwitchMissingSenderAndCounter) {
  ChecksFixture fixture;
  const CheckContext context = fixture.Context();
  EXPECT_TRUE(IsValidSender(context, "Alice <alice@example.com>"));
  EXPECT_FALSE(IsValidSender(context, "mallory@example.com"));
  EXPECT_TRUE(fixture.sink.Has("3 Sender is NOT in the disclaimer group"));
  EXPECT_FALSE(IsValidSender(context, nullptr));
  EXPECT_EQ(fixture.counters.counts,
            std::vector<CheckCounter>{CheckCounter::kDisclaimerGroupProcessed});
  fixture.settings.disclaimerUsersGroup = insert::kDisabled;
  EXPECT_TRUE(IsValidSender(context, nullptr));
}

// ExpectHeaderBlock - the block read from mail is headers, read where the content lies and
// read in steps (through an object that does not hand its content out).
void ExpectHeaderBlock(const std::string& mail, const std::string& headers) {
  ChecksFixture fixture;
  MemoryMailMsg message(mail);
  platform::mailmsg::ForwardingMailMsg stepwise(message);
  for (platform::mailmsg::MailMsgProperties* read :
       std::initializer_list<platform::mailmsg::MailMsgProperties*>{&message, &stepwise}) {
    EXPECT_TRUE(SinkIsSignedMessage(fixture.Context(), *read));
    const auto block = ReadHeaderBlock(*read);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->Text(), headers);
  }
}

TEST(MessageSource, HeaderBlockReadPastTheFirstStep) {
  // A header after 40 KB of folded header text is still found, and the body is not read.
  std::string headers = "From: a@example.com\r\nX-Long: start";
  for (int i = 0; i < 1000; ++i) headers += "\r\n   and more text of the long header";
  headers += "\r\nContent-Type: multipart/signed; boundary=b\r\n";
  ExpectHeaderBlock(headers + "\r\n" + std::string(100000, 'x'), headers);
}

TEST(MessageSource, FoldLinesOfOnlyWhiteSpaceDoNotEndTheHeaderBlock) {
  // Obsolete folding: the lines of white space continue their fields; the empty line ends the
  // block, with or without a body after it.
  const std::string headers = "From: a@example.com\r\nX-Mailer: old\r\n \r\n\t\r\n"
                              "Content-Type: multipart/signed;\r\n \r\n boundary=b\r\n";
  for (const std::string& mail : {headers + "\r\nbody\r\n", headers + "\r\n"})
    ExpectHeaderBlock(mail, headers);
}

// CodeSink - notes the calling thread's newest function code at each log line.
class CodeSink : public engine::testing::RecordingSink {
 public:
  void LogMsg(int level, std::u16string_view text) override {
    codes.push_back(common::GetLastFunctionCode(common::CurrentThreadId()));
    RecordingSink::LogMsg(level, text);
  }
  std::vector<uint16_t> codes;
};

TEST(FunctionCodes, EachFormPushesItsCodeWhileItRuns) {
  ChecksFixture fixture;
  CodeSink sink;
  const CheckContext context = fixture.Context(sink);
  const std::string mail = "From: a@example.com\r\nX-Mailer: BulkMailer\r\n"
                           "Content-Type: multipart/signed; b=1\r\n\r\nbody\r\n";
  MemoryMailMsg message(mail);
  const uint16_t before = common::GetLastFunctionCode(common::CurrentThreadId());
  EXPECT_TRUE(IsExemptMailer(context, Details(mail)));
  EXPECT_TRUE(SinkIsExemptMailer(context, message));
  EXPECT_TRUE(IsSignedMessage(context, Details(mail)));
  EXPECT_TRUE(SinkIsSignedMessage(context, message));
  EXPECT_EQ(sink.codes, (std::vector<uint16_t>{11, 11, 309, 309, 41, 344}));
  EXPECT_EQ(common::GetLastFunctionCode(common::CurrentThreadId()), before);
}

// ThrowingSink - fails every log line with an exception, as an out-of-memory would.
class ThrowingSink : public engine::testing::RecordingSink {
 public:
  void LogMsg(int, std::u16string_view) override { throw std::runtime_error("no memory"); }
};

TEST(Failures, AnExceptionIsReportedWithTheCheckEventAndLeavesTheMessageAlone) {
  ChecksFixture fixture;
  ThrowingSink sink;
  const CheckContext context = fixture.Context(sink);
  const std::string mail = "From: Boss <boss@example.com>\r\nTo: partner@other.org\r\n"
                           "X-Mailer: BulkMailer\r\nContent-Type: multipart/signed; b=1\r\n\r\nb\r\n";
  const MailDetails details = Details(mail);
  MemoryMailMsg message(mail);
  struct Case {
    const char* name;
    int answer;    // what the check answered
    int expected;  // not exempt, external, not valid, no domain or group
    uint32_t eventId;
  };
  const Case cases[] = {
      {"signed, text", IsSignedMessage(context, details), 0, kEventSignedCheck},
      {"signed, sink", SinkIsSignedMessage(context, message), 0, kEventSignedCheck},
      {"mailer", IsExemptMailer(context, details), 0, kEventExemptMailer},
      {"sender", IsExemptSender(context, "boss@example.com"), 0, kEventExemptSender},
      {"recipient", IsExemptRecipient(context, "partner@other.org"), 0, kEventExemptRecipient},
      {"local", SinkCheckLocalImRecipients(context, *SinkMessage("To: x\r\n\r\nb")), 0,
       kEventLocalDelivery},
      {"domain", CheckSenderDomain(context, details, SenderKind::kExternal), -1,
       kEventTextSenderDomain},
      {"validity", CheckSenderValidity(context, details), 0, kEventTextSenderValidity},
      {"group", SinkGetImGroupIndex(context, message, false), -1, kEventSinkSenderGroup},
  };
  ASSERT_EQ(sink.events.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].answer, cases[i].expected) << cases[i].name;
    EXPECT_EQ(sink.events[i], std::to_string(cases[i].eventId) + " no memory") << cases[i].name;
  }
}

}  // namespace
}  // namespace drelm::engine::checks::testing
