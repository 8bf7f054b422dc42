// checks_fixture.cpp - the fixture configuration and the two forms of every check.
#include "engine/checks/tests/checks_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "engine/checks/exempt_checks.h"
#include "engine/checks/local_delivery.h"
#include "engine/checks/message_kind.h"
#include "engine/checks/sender_decisions.h"
#include "engine/checks/tnef_content.h"
#include "engine/message/header_address.h"
#include "engine/message/header_lines.h"

namespace drelm::engine::checks::testing {

using platform::text::W;

namespace {

domains::DomainEntry Domain(const char16_t* name) {
  domains::DomainEntry entry;
  entry.SetName(name);
  return entry;
}

domains::GroupEntry Group(const char16_t* name, uint32_t applyTo) {
  domains::GroupEntry entry;
  entry.name = name;
  entry.applyTo = applyTo;
  entry.slot = domains::GroupSlot(0);
  return entry;
}

}  // namespace

ChecksFixture::ChecksFixture() {
  settings.exemptUsersGroup = insert::kEnabled;
  settings.disclaimerUsersGroup = insert::kEnabled;
  settings.exemptRecipientsGroup = insert::kEnabled;
  settings.exemptMailer = "BulkMailer";
  settings.noExemptMailers = false;
  settings.exemptTnefAttachment = u"payroll";
  settings.ignoreTnefHtmlElement = "x:ExcelWorkbook";
  settings.addToContactMessages = insert::kNo;
  domainTable = {Domain(u"example.com"), Domain(u"@internal")};
  for (auto& slot : groups.builtIn) slot = domains::GroupSlot(0);
  groups.userDefined.push_back(Group(u"Sales", 2));
  groups.userDefined.push_back(Group(u"Staff", domains::kApplyExternalOnly));
  groups.userDefined[1].dn = u"CN=Staff,DC=example,DC=com";
  SetGroupMembers(-1, {kExemptUser});
  SetGroupMembers(-2, {kDisclaimerUser, kExemptUser, "bob@example.com"});
  SetGroupMembers(-3, {kExemptRecipient});
  SetGroupMembers(0, {kDisclaimerUser});
  SetGroupMembers(1, {kDisclaimerUser, "bob@example.com"});
}

CheckContext ChecksFixture::Context() { return Context(sink); }

CheckContext ChecksFixture::Context(InsertSink& other) {
  return CheckContext{settings, domainTable, groups, other, counters};
}

void ChecksFixture::SetGroupMembers(int32_t number, const std::vector<std::string>& mails) {
  auto list = std::make_shared<domains::GroupMemberList>();
  for (const std::string& mail : mails) list->Add(domains::GroupMember{std::nullopt, W(mail)});
  const domains::GroupSlot* slot = groups.Slot(number);
  ASSERT_NE(slot, nullptr) << number;
  slot->Publish(std::move(list));
}

void MeetCorpus(ChecksFixture& fixture) {
  fixture.domainTable.resize(2);
  fixture.domainTable[0].SetName(u"python.org");
  fixture.domainTable[1].SetName(u"zzz.org");
  fixture.SetGroupMembers(-1, {"bbb@ddd.com", "aperson@dom.ain"});
  fixture.SetGroupMembers(-2, {"barry@python.org", "barry@digicool.com"});
  fixture.SetGroupMembers(-3, {"ppp@zzz.org", "bbb@zzz.org"});
  fixture.SetGroupMembers(0, {"barry@python.org"});
  fixture.SetGroupMembers(1, {"barry@digicool.com", "barry@python.org"});
  fixture.settings.exemptMailer = "vm 6.95";
}

std::vector<std::filesystem::path> CorpusMessages() {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path dir = "/usr/lib/python3.11/test/test_email/data";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("msg_") && name.ends_with(".txt")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::unique_ptr<platform::mailmsg::MemoryMailMsg> SinkMessage(const std::string& content) {
  auto message = std::make_unique<platform::mailmsg::MemoryMailMsg>(content);
  if (const auto from = message::GetHeaderAddress(content, "From:")) {
    EXPECT_EQ(message->PutStringA(platform::mailmsg::kPropSenderAddressSmtp, *from), 0);
  }
  for (const char* name : {"To:", "Cc:", "Bcc:"}) {
    const auto value = message::GetHeaderValue(content, name);
    if (!value) continue;
    for (const std::string& address : message::ParseAddressList(*value, false)) {
      message->RecipientList().AddSmtp(address);
    }
  }
  return message;
}

const char* CheckName(CheckId id) {
  switch (id) {
    case CheckId::kReport: return "report";
    case CheckId::kOwnMail: return "own mail";
    case CheckId::kCalendar: return "calendar";
    case CheckId::kSigned: return "signed";
    case CheckId::kLocal: return "local";
    case CheckId::kDomain: return "domain";
    case CheckId::kExemptSender: return "exempt sender";
    case CheckId::kExemptMailer: return "exempt mailer";
    case CheckId::kExemptRecipients: return "exempt recipients";
    case CheckId::kValidSender: return "valid sender";
    case CheckId::kGroup: return "group";
    case CheckId::kTnef: return "TNEF content";
  }
  return "?";
}

int RunSinkForm(const CheckContext& context, CheckId id,
                platform::mailmsg::MailMsgProperties& message) {
  switch (id) {
    case CheckId::kReport: return SinkIsReportMessage(context, message);
    case CheckId::kOwnMail: return SinkIsManagerMessage(context, message);
    case CheckId::kCalendar: return SinkIsCalendarMessage(context, message);
    case CheckId::kSigned: return SinkIsSignedMessage(context, message);
    case CheckId::kLocal: return SinkIsInternal(context, message);
    case CheckId::kDomain: return SinkCheckSmtpSenderDomain(context, message, false);
    case CheckId::kExemptSender: return SinkIsExemptSender(context, message);
    case CheckId::kExemptMailer: return SinkIsExemptMailer(context, message);
    case CheckId::kExemptRecipients: return SinkCheckExemptRecipients(context, message);
    case CheckId::kValidSender: return SinkCheckSenderGroup(context, message);
    case CheckId::kGroup: return SinkGetGroupIndex(context, message, false);
    case CheckId::kTnef: {
      MailDetails details;
      return SinkIsUnsuitableMessage(context, message, details);
    }
  }
  return -100;
}

int RunTextForm(const CheckContext& context, CheckId id, const MailDetails& details) {
  switch (id) {
    case CheckId::kReport: return IsReportMessage(context, details);
    case CheckId::kOwnMail: return IsOwnStatusMessage(context, details);
    case CheckId::kCalendar: return IsCalendarMessage(context, details);
    case CheckId::kSigned: return IsSignedMessage(context, details);
    case CheckId::kLocal: return IsLocalDelivery(context, details);
    case CheckId::kDomain: return CheckSenderDomain(context, details, SenderKind::kExternal);
    case CheckId::kExemptSender: return CheckExemptSender(context, details);
    case CheckId::kExemptMailer: return IsExemptMailer(context, details);
    case CheckId::kExemptRecipients: return CheckExemptRecipients(context, details);
    case CheckId::kValidSender: return CheckSenderValidity(context, details);
    case CheckId::kGroup: return CheckSenderGroup(context, details, false);
    case CheckId::kTnef: {
      MailDetails copy = details;
      return IsUnsuitableMessage(context, copy);
    }
  }
  return -100;
}

}  // namespace drelm::engine::checks::testing
