// checks_bench - the whole row of message checks (report, own mail, calendar, signed, local
// delivery, sender domain, exempt sender, mailer and recipients, sender validity, group, TNEF
// content) run on every sample message of Python's email test suite, in the raw-text form and
// in the message-object form. Each check runs whatever the ones before it answered, so the
// figure is the worst case of one message; items per second are messages per second. The
// configuration has 250 domains (the senders' domains last) and built-in and user-defined groups
// of 10,000 members each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/checks/exempt_checks.h"
#include "engine/checks/local_delivery.h"
#include "engine/checks/message_kind.h"
#include "engine/checks/sender_decisions.h"
#include "engine/checks/tnef_content.h"
#include "engine/message/header_address.h"
#include "engine/message/header_lines.h"
#include "platform/mailmsg/memory_mail_msg.h"

namespace {

using namespace drelm::engine;
using namespace drelm::engine::checks;
using drelm::platform::mailmsg::MemoryMailMsg;
using drelm::platform::text::W;

std::vector<std::string> Corpus() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator("/usr/lib/python3.11/test/test_email/data")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("msg_") && name.ends_with(".txt")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> messages;
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    messages.push_back(text.str());
  }
  return messages;
}

std::shared_ptr<domains::GroupMemberList> Members(const std::vector<std::string>& real) {
  auto list = std::make_shared<domains::GroupMemberList>();
  for (int i = 0; i < 10000; ++i) {
    list->Add({std::nullopt, W("user" + std::to_string(i) + "@example.com")});
  }
  for (const std::string& mail : real) list->Add({std::nullopt, W(mail)});
  return list;
}

// Configuration - every check switched on.
struct Configuration {
  Configuration() {
    settings.exemptUsersGroup = settings.disclaimerUsersGroup = settings.exemptRecipientsGroup = 0;
    settings.exemptMailer = "vm 6.95";
    settings.noExemptMailers = false;
    for (int i = 0; i < 248; ++i) {
      domainTable.emplace_back();
      domainTable.back().SetName(W("domain" + std::to_string(i) + ".example.net"));
    }
    for (const char16_t* name : {u"python.org", u"zzz.org"}) {
      domainTable.emplace_back();
      domainTable.back().SetName(name);
    }
    for (auto& slot : groups.builtIn) slot = domains::GroupSlot(0);
    groups.builtIn[0].Publish(Members({"bbb@ddd.com", "aperson@dom.ain"}));
    groups.builtIn[1].Publish(Members({"barry@python.org", "barry@digicool.com"}));
    groups.builtIn[2].Publish(Members({"ppp@zzz.org", "bbb@zzz.org"}));
    for (int i = 0; i < 3; ++i) {
      groups.userDefined.emplace_back();
      groups.userDefined.back().name = u"Group";
      groups.userDefined.back().applyTo = 2;
      groups.userDefined.back().slot = domains::GroupSlot(0);
      groups.userDefined.back().slot.Publish(Members({i == 2 ? "barry@python.org" : "x@y.z"}));
    }
  }
  CheckContext Context() { return CheckContext{settings, domainTable, groups, sink}; }

  config::EngineSettings settings;
  std::vector<domains::DomainEntry> domainTable;
  domains::GroupTables groups;
  insert::InsertSink sink;
};

int TextRow(const CheckContext& c, MailDetails& d) {
  int n = IsReportMessage(c, d) + IsOwnStatusMessage(c, d) + IsCalendarMessage(c, d) +
          IsSignedMessage(c, d);
  const bool internal = IsLocalDelivery(c, d);
  n += CheckSenderDomain(c, d, KindOf(internal)) + CheckExemptSender(c, d) + IsExemptMailer(c, d) +
       CheckExemptRecipients(c, d) + CheckSenderValidity(c, d) + CheckSenderGroup(c, d, internal) +
       IsUnsuitableMessage(c, d);
  return n + internal;
}

int SinkRow(const CheckContext& c, MemoryMailMsg& m) {
  MailDetails details;
  int n = SinkIsReportMessage(c, m) + SinkIsManagerMessage(c, m) + SinkIsCalendarMessage(c, m) +
          SinkIsSignedMessage(c, m);
  const bool internal = SinkIsInternal(c, m);
  n += SinkCheckSmtpSenderDomain(c, m, internal) + SinkIsExemptSender(c, m) +
       SinkIsExemptMailer(c, m) + SinkCheckExemptRecipients(c, m) + SinkCheckSenderGroup(c, m) +
       SinkGetGroupIndex(c, m, internal) + SinkIsUnsuitableMessage(c, m, details);
  return n + internal;
}

void BM_TextFormRow(benchmark::State& state) {
  const std::vector<std::string> corpus = Corpus();
  Configuration configuration;
  const CheckContext context = configuration.Context();
  std::vector<MailDetails> details(corpus.size());
  for (size_t i = 0; i < corpus.size(); ++i) details[i].content = corpus[i];
  for (auto _ : state) {
    for (MailDetails& d : details) benchmark::DoNotOptimize(TextRow(context, d));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
}
BENCHMARK(BM_TextFormRow)->Unit(benchmark::kMicrosecond);

void BM_SinkFormRow(benchmark::State& state) {
  const std::vector<std::string> corpus = Corpus();
  Configuration configuration;
  const CheckContext context = configuration.Context();
  std::vector<std::unique_ptr<MemoryMailMsg>> messages;
  for (const std::string& content : corpus) {
    auto message = std::make_unique<MemoryMailMsg>(content);
    if (const auto from = message::GetHeaderAddress(content, "From:")) {
      (void)message->PutStringA(drelm::platform::mailmsg::kPropSenderAddressSmtp, *from);
    }
    for (const char* name : {"To:", "Cc:"}) {
      if (const auto value = message::GetHeaderValue(content, name)) {
        for (const std::string& a : message::ParseAddressList(*value, false)) {
          message->RecipientList().AddSmtp(a);
        }
      }
    }
    messages.push_back(std::move(message));
  }
  for (auto _ : state) {
    for (auto& m : messages) benchmark::DoNotOptimize(SinkRow(context, *m));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * messages.size()));
}
BENCHMARK(BM_SinkFormRow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
