// checks_fixture.h - a small configuration (domains, the three built-in groups, two
// user-defined groups) and both forms of every check, run over one message.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/checks/check_context.h"
#include "engine/util/tests/recording_sink.h"
#include "platform/mailmsg/memory_mail_msg.h"

namespace drelm::engine::checks::testing {

// Member lists of the fixture's groups.
inline constexpr const char* kExemptUser = "boss@example.com";
inline constexpr const char* kDisclaimerUser = "alice@example.com";
inline constexpr const char* kExemptRecipient = "partner@other.org";

// CountingCounters - keeps the counts the checks made.
class CountingCounters : public CheckCounters {
 public:
  void Count(CheckCounter counter) override { counts.push_back(counter); }
  std::vector<CheckCounter> counts;
};

// ChecksFixture - settings with every check switched on: domains "example.com" (0) and
// "@internal" (1, a dot-less name), the built-in groups on, "Exempt mailer" "BulkMailer",
// user-defined groups "Sales" (0: alice, both directions) and "Staff" (1: alice and bob,
// external only); TNEF messages are exempt for an attachment named "payroll", an HTML body
// with "x:ExcelWorkbook" and an embedded contact.
struct ChecksFixture {
  ChecksFixture();
  // Context - a context over the fixture's configuration, logging into the fixture's sink or
  // into other.
  [[nodiscard]] CheckContext Context();
  [[nodiscard]] CheckContext Context(InsertSink& other);
  // SetGroupMembers - replaces a group's members (number -1..-3 or a user-defined index).
  void SetGroupMembers(int32_t number, const std::vector<std::string>& mails);

  config::EngineSettings settings;
  std::vector<domains::DomainEntry> domainTable;
  domains::GroupTables groups;
  engine::testing::RecordingSink sink;
  CountingCounters counters;
};

// MeetCorpus - the fixture's configuration made to meet the senders, recipients and mailers of
// the sample corpus: domains "python.org" (0) and "zzz.org" (1), members taken from its
// messages, "Exempt mailer" "vm 6.95". check_oracle.py holds the same configuration.
void MeetCorpus(ChecksFixture& fixture);

// CorpusMessages - the msg_*.txt sample messages of Python's email test suite (Debian's
// libpython3.11-testsuite), sorted by name.
[[nodiscard]] std::vector<std::filesystem::path> CorpusMessages();

// ReadFile - a file's bytes.
[[nodiscard]] std::string ReadFile(const std::filesystem::path& path);

// SinkMessage - a message object over content whose envelope is taken from its headers: the
// From address as sender (none when From holds no address) and every To, Cc and Bcc address as
// a recipient.
[[nodiscard]] std::unique_ptr<platform::mailmsg::MemoryMailMsg> SinkMessage(
    const std::string& content);

// CheckId - every check of the agreement table.
enum class CheckId {
  kReport,
  kOwnMail,
  kCalendar,
  kSigned,
  kLocal,
  kDomain,
  kExemptSender,
  kExemptMailer,
  kExemptRecipients,
  kValidSender,
  kGroup,
  kTnef,
};
inline constexpr CheckId kAllChecks[] = {
    CheckId::kReport,       CheckId::kOwnMail,      CheckId::kCalendar,
    CheckId::kSigned,       CheckId::kLocal,        CheckId::kDomain,
    CheckId::kExemptSender, CheckId::kExemptMailer, CheckId::kExemptRecipients,
    CheckId::kValidSender,  CheckId::kGroup,        CheckId::kTnef};

[[nodiscard]] const char* CheckName(CheckId id);

// RunSinkForm / RunTextForm - one check on one message, as a number (bools 0/1, indexes);
// domain and group decisions are made for external mail; the TNEF check fills a details
// record of its own.
[[nodiscard]] int RunSinkForm(const CheckContext& context, CheckId id,
                              platform::mailmsg::MailMsgProperties& message);
[[nodiscard]] int RunTextForm(const CheckContext& context, CheckId id, const MailDetails& details);

}  // namespace drelm::engine::checks::testing
