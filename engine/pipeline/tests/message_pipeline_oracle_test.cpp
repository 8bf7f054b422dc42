// The message pipeline over an in-memory message object with a store configuration: the email
// test corpus takes each disclaimer once as Python's email package reads the result, messages
// the checks leave alone are never rewritten, and content failures take the error procedure.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/checks/tests/tnef_mail.h"
#include "pipeline_fixture.h"
#include "platform/text/utf.h"

namespace drelm::engine::pipeline::testing {
namespace {

namespace fs = std::filesystem;
using platform::mailmsg::MemoryMailMsg;

constexpr std::string_view kSimple =
    "From: Sender <sender@drelm.test>\r\nTo: reader@example.org\r\nSubject: Figures\r\n"
    "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
    "Hello,\r\nthe figures are attached.\r\n";

using MessagePipeline = PipelineTest;

TEST_F(MessagePipeline, CorpusMessagesTakeTheDisclaimerOnceAndASecondPassAddsNothing) {
  size_t files = 0, changed = 0;
  for (const auto& entry : fs::directory_iterator(std::string(kSampleDir))) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("msg_", 0) != 0) continue;
    ++files;
    const std::string original = ReadFile(entry.path());
    MemoryMailMsg first(original);
    Address(first);
    EXPECT_EQ(Process(first), kMessageDelivered) << name;
    const std::string once(first.Content());
    if (once != original) {
      ++changed;
      EXPECT_EQ(first.Commits(), 1u) << name;
    } else {
      EXPECT_EQ(first.Commits(), 0u) << name << ": an unchanged message was rewritten";
    }
    EXPECT_EQ(CheckBodies(original, once, false), "") << name;

    MemoryMailMsg second(once);
    Address(second);
    EXPECT_EQ(Process(second), kMessageDelivered) << name;
    EXPECT_EQ(CheckBodies(original, second.Content(), false), "") << name << " (second pass)";
  }
  EXPECT_GT(files, 40u);
  EXPECT_GT(changed, files / 2) << "most corpus messages have a text body";
}

TEST_F(MessagePipeline, APlainMessageGetsItsDisclaimerAndIsCounted) {
  MemoryMailMsg message(kSimple);
  Address(message);
  EXPECT_EQ(Process(message), kMessageDelivered);
  EXPECT_NE(message.Content().find(kMarker), std::string_view::npos);
  EXPECT_EQ(CheckBodies(kSimple, message.Content(), true), "");
  EXPECT_TRUE(sink_.Has("Starting to add a disclaimer"));
  EXPECT_TRUE(sink_.Has("Finished adding a disclaimer"));
}

TEST_F(MessagePipeline, MessagesTheChecksLeaveAloneAreNotRewritten) {
  struct Case {
    const char* name;
    const char16_t* value;  // a Settings value set to number, or null
    uint32_t number;
    const char* sender;
    const char* line;
  };
  const Case cases[] = {
      {"sender_outside_the_domains", nullptr, 0, "someone@elsewhere.test",
       "Domain is not valid for the message"},
      {"external_disclaimers_off", u"Add to external mail", 1, "sender@drelm.test",
       "external disclaimers are turned off"},
      {"at_the_maximum_size", u"Maximum message size", 0, "sender@drelm.test",
       "Message exceedes maximum message size (by 0KB)."},
  };
  for (const Case& c : cases) {
    if (c.value) SetNumber(u"Settings", c.value, c.number);
    Reload();
    std::string content(kSimple);
    if (c.value && std::u16string_view(c.value) == u"Maximum message size") {
      SetNumber(u"Settings", c.value, 1);
      Reload();
      content.append(1024 - content.size(), 'x');  // exactly the maximum
    }
    MemoryMailMsg message(content);
    Address(message, c.sender);
    sink_.lines.clear();
    EXPECT_EQ(Process(message), kMessageDelivered) << c.name;
    EXPECT_EQ(message.Content(), content) << c.name;
    EXPECT_EQ(message.Commits(), 0u) << c.name;
    EXPECT_TRUE(sink_.Has(c.line)) << c.name << ::testing::PrintToString(sink_.lines);
    if (c.value) SetNumber(u"Settings", c.value, 0);
  }
}

TEST_F(MessagePipeline, AnOutOfOfficeMessageIsUnsuitableAndLeftAlone) {
  // After the group checks: the TNEF body shows an out-of-office template.
  const std::string content =
      checks::testing::TnefMail(checks::testing::TnefStreamOf("IPM.Note.Rules.OofTemplate.Microsoft"));
  MemoryMailMsg message(content);
  Address(message);
  EXPECT_EQ(Process(message), kMessageDelivered);
  EXPECT_EQ(message.Content(), content);
  EXPECT_EQ(message.Commits(), 0u);
  EXPECT_TRUE(sink_.Has("Message is an Out Of Office Assistant and unsutable for a disclaimer"))
      << ::testing::PrintToString(sink_.lines);

  // The same message as a plain note takes its disclaimer.
  const std::string note = checks::testing::TnefMail(checks::testing::TnefStreamOf("IPM.Note"));
  MemoryMailMsg plain(note);
  Address(plain);
  EXPECT_EQ(Process(plain), kMessageDelivered);
  EXPECT_NE(plain.Content(), note);
}

TEST_F(MessagePipeline, ContentFailuresFollowTheErrorProcedure) {
  enum class Fault { kRead, kWrite, kCommit };
  struct Case {
    const char* name;
    Fault fault;
    int32_t procedure;
  };
  const Case cases[] = {
      {"read_ignore", Fault::kRead, 6},   {"read_badmail", Fault::kRead, 8},
      {"write_ignore", Fault::kWrite, 6}, {"write_badmail", Fault::kWrite, 10},
      {"commit_ignore", Fault::kCommit, 6}, {"commit_badmail", Fault::kCommit, 7},
  };
  for (const Case& c : cases) {
    Publish(c.procedure);
    MemoryMailMsg message(kSimple);
    Address(message);
    switch (c.fault) {
      case Fault::kRead: message.FailReads(10); break;
      case Fault::kWrite: message.FailWrites(10); break;
      case Fault::kCommit: message.FailCommits(1); break;
    }
    const size_t dumps = Dumps();
    const uint32_t result = Process(message);
    EXPECT_EQ(message.Content(), kSimple) << c.name << ": the message must go on unchanged";
    uint32_t status = 0;
    const bool marked = message.GetDWORD(platform::mailmsg::kPropMessageStatus, &status) ==
                        platform::mailmsg::kSOk;
    if (c.procedure == kErrorIgnore) {
      EXPECT_EQ(result, kMessageDelivered) << c.name;
      EXPECT_FALSE(marked) << c.name;
      EXPECT_EQ(Dumps(), dumps) << c.name;
      EXPECT_TRUE(sink_.Has("Ignoring the error")) << c.name;
    } else {
      EXPECT_EQ(result, kMessageConsumed) << c.name;
      EXPECT_EQ(status, platform::mailmsg::kStatusBadMail) << c.name;
      EXPECT_EQ(Dumps(), dumps + 1) << c.name;
      EXPECT_TRUE(sink_.Has("Message has been consumed")) << c.name;
    }
  }
}

TEST_F(MessagePipeline, PassingFaultsAreRetriedAndTheDisclaimerGoesIn) {
  MemoryMailMsg message(kSimple);
  Address(message);
  message.FailReads(4);
  message.FailWrites(4);
  EXPECT_EQ(Process(message), kMessageDelivered);
  EXPECT_EQ(CheckBodies(kSimple, message.Content(), true), "");
  EXPECT_TRUE(sink_.Has("MS:Trying to write again (4)..."));
}

TEST_F(MessagePipeline, TheCopyRecipientIsAddedBeforeTheChecksOrAfterTheSave) {
  struct Case {
    const char* name;
    int32_t mode;
    const char* sender;
    bool copied;
  };
  const Case cases[] = {
      {"before_for_a_message_left_alone", 3, "someone@elsewhere.test", true},
      {"after_the_save", 12, "sender@drelm.test", true},
      {"not_after_for_a_message_left_alone", 12, "someone@elsewhere.test", false},
      {"off", 4, "sender@drelm.test", false},
  };
  for (const Case& c : cases) {
    Publish(6, c.mode);
    MemoryMailMsg message(kSimple);
    Address(message, c.sender);
    EXPECT_EQ(Process(message), kMessageDelivered) << c.name;
    std::vector<std::string> expected = {"reader@example.org"};
    if (c.copied) expected.emplace_back(kCopyAddress);
    EXPECT_EQ(message.RecipientList().Addresses(), expected) << c.name;
  }
}

TEST_F(MessagePipeline, ABodyNestedTooDeepTakesTheErrorProcedure) {
  Publish(8);
  const std::string deep = Nested(31);
  MemoryMailMsg message(deep);
  Address(message);
  EXPECT_EQ(Process(message), kMessageConsumed);
  EXPECT_EQ(message.Content(), deep);
  uint32_t status = 0;
  ASSERT_EQ(message.GetDWORD(platform::mailmsg::kPropMessageStatus, &status), platform::mailmsg::kSOk);
  EXPECT_EQ(status, platform::mailmsg::kStatusBadMail);
  EXPECT_TRUE(sink_.Has("Too many nested parts (invalid MIME)"));
}

TEST_F(MessagePipeline, ArchivesAreWrittenBeforeOrAfterTheDisclaimers) {
  struct Case {
    const char* name;
    int32_t mode;
    bool withDisclaimer;
  };
  const Case cases[] = {{"raw_content", 3, false}, {"before", 14, false}, {"after", 12, true}};
  for (const Case& c : cases) {
    report::LogSettings settings = *report::CurrentLogSettings();
    const fs::path folder = root_ / c.name;
    fs::create_directories(folder);
    settings.archiveFolder = platform::text::W(folder.string());
    settings.archiveMail = c.mode;
    report::PublishLogSettings(settings);
    MemoryMailMsg message(kSimple);
    Address(message);
    EXPECT_EQ(Process(message), kMessageDelivered) << c.name;
    std::vector<std::string> archives;
    for (const auto& entry : fs::directory_iterator(folder)) archives.push_back(ReadFile(entry.path()));
    ASSERT_EQ(archives.size(), 1u) << c.name << ::testing::PrintToString(sink_.lines);
    EXPECT_EQ(archives[0].find(kMarker) != std::string::npos, c.withDisclaimer) << c.name;
  }
}

TEST_F(MessagePipeline, AMissingMessageIsNotRead) {
  EXPECT_EQ(ProcessMessage(nullptr, 2, hooks_), kMessageDelivered);
  EXPECT_TRUE(sink_.Has("2 Mail message is invalid."));
}

}  // namespace
}  // namespace drelm::engine::pipeline::testing
