// The message export inside the engine: a loaded configuration with one disclaimer for
// example.com, bodies in caller buffers, a copy-back that does not fit, and a worker
// that hangs on the mail lock until the monitor gives it up.
#include "engine/agent/message_export.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "engine/config/settings_state.h"
#include "engine/config/tests/config_fixture.h"
#include "engine/core/message_monitor.h"
#include "engine/core/tests/fast_monitor.h"
#include "platform/sync/named_mutex.h"
#include "platform/text/utf.h"

namespace drelm::engine::agent {
namespace {

constexpr char kMessage[] =
    "From: Ann <ann@example.com>\r\nTo: bob@example.net\r\nSubject: Figures\r\n"
    "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nHello Bob\r\n";
constexpr char16_t kBody[] = u"Hello Bob\r\n";

class MessageExport : public testing::ConfigStoreTest {
 protected:
  void SetUp() override {
    ConfigStoreTest::SetUp();
    Running();
    AddDisclaimers(0, 1, u"confidential notice");
    SetNumber(u"Domains", u"Count", 1);
    SetText(u"Domains\\0", u"DomainName", u"example.com");
  }
  void TearDown() override {
    core::ResetMonitorTimings();
    ConfigStoreTest::TearDown();
  }
  // Fast - the monitor waits timeoutMs and gives a worker up within milliseconds; ended counts
  // the monitor's threads that have returned.
  static void Fast(int32_t timeoutMs, std::shared_ptr<core::testing::EndedThreads> ended = nullptr) {
    core::testing::UseFastMonitor(timeoutMs, std::move(ended));
  }
};

using Export = int32_t (*)(const MessageBuffers&, const MessageOutputs&);

TEST_F(MessageExport, BodiesComeBackWithTheDisclaimerOrUnchangedWhenTheyDoNotFit) {
  ASSERT_TRUE(config::LoadSettings(false, sink_));
  Fast(60000);
  const std::u16string whole = std::u16string(kBody);
  struct Case {
    const char* name;
    Export run;
    uint32_t room;  // characters beyond the body and its terminator
  };
  const Case cases[] = {
      {"direct_roomy", AddDisclaimerToMessage, 4096},
      {"monitored_roomy", MonitoredAddDisclaimerToMessage, 4096},
      {"direct_cut", AddDisclaimerToMessage, 5},
      {"monitored_cut", MonitoredAddDisclaimerToMessage, 5},
      {"monitored_no_room", MonitoredAddDisclaimerToMessage, 0},
  };
  std::u16string full;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t size = static_cast<uint32_t>(whole.size() + 1 + c.room);
    std::u16string buffer(size, u'#');
    std::copy(whole.begin(), whole.end(), buffer.begin());
    buffer[whole.size()] = u'\0';
    int32_t domain = -1, disclaimer = -1;
    std::unique_ptr<MailDetails> details;
    const int32_t result = c.run({kMessage, sizeof kMessage - 1, nullptr, 0, buffer.data(), size},
                                 {&domain, &disclaimer, &details});
    EXPECT_EQ(result, c.room == 4096 ? kBodyRewritten : kInsufficientBuffer);
    EXPECT_EQ(domain, 0);
    EXPECT_EQ(disclaimer, 0);
    ASSERT_NE(details, nullptr);
    EXPECT_TRUE(details->content.empty()) << "the record still refers to the caller's bytes";
    EXPECT_LT(buffer.find(u'\0'), size) << "the buffer is not terminated";
    const std::u16string text(buffer.c_str());
    if (c.room == 4096) {
      EXPECT_NE(text.find(u"confidential notice 0"), std::u16string::npos);
      full = text;
    } else {
      // Never a cut body: the caller's text is as it was.
      EXPECT_EQ(text, whole);
    }
  }
}

TEST_F(MessageExport, AGivenUpWorkerNeverWritesTheCallersBuffers) {
  SetNumber(u"", u"Allow mutex", 2);  // every message takes the mail lock
  ASSERT_TRUE(config::LoadSettings(false, sink_));
  auto ended = std::make_shared<core::testing::EndedThreads>();
  Fast(20, ended);
  platform::sync::NamedMutex mail;
  ASSERT_TRUE(mail.Open("MutexToProtectMail"));
  ASSERT_EQ(mail.Wait(1000), platform::sync::WaitResult::kAcquired);

  std::u16string buffer(std::u16string(kBody) + std::u16string(200, u'\0'));
  const std::u16string before = buffer;
  int32_t domain = -7, disclaimer = -7;
  std::unique_ptr<MailDetails> details;
  const int32_t result = MonitoredAddDisclaimerToMessage(
      {kMessage, sizeof kMessage - 1, nullptr, 0, buffer.data(),
       static_cast<uint32_t>(buffer.size())},
      {&domain, &disclaimer, &details});
  EXPECT_EQ(result, kEFail);

  // The worker gets the lock now and may run to its end: the caller's memory stays as it was.
  mail.Release();
  ASSERT_TRUE(ended->Wait(1, std::chrono::seconds(60))) << "the given-up worker never ended";
  EXPECT_EQ(buffer, before);
  EXPECT_EQ(domain, -7);
  EXPECT_EQ(disclaimer, -7);
  EXPECT_EQ(details, nullptr);
}

TEST_F(MessageExport, NothingToDoAndBadArguments) {
  ASSERT_TRUE(config::LoadSettings(false, sink_));
  Fast(60000);
  std::u16string buffer(std::u16string(kBody) + std::u16string(200, u'\0'));
  const std::u16string before = buffer;
  const auto size = static_cast<uint32_t>(buffer.size());
  // No MIME text.
  EXPECT_EQ(MonitoredAddDisclaimerToMessage({nullptr, 0, nullptr, 0, buffer.data(), size}, {}),
            kNoMimeText);
  EXPECT_EQ(buffer, before);
  // No body given: nothing done, the record is still made and handed out.
  std::unique_ptr<MailDetails> details;
  EXPECT_EQ(AddDisclaimerToMessage({kMessage, sizeof kMessage - 1}, {nullptr, nullptr, &details}),
            kNothingDone);
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->from.empty(), false);
  // A record handed back in is filled again for the new message.
  MailDetails* const same = details.get();
  EXPECT_EQ(AddDisclaimerToMessage({kMessage, sizeof kMessage - 1, nullptr, 0, buffer.data(), size},
                                   {nullptr, nullptr, &details}),
            kBodyRewritten);
  EXPECT_EQ(details.get(), same);
}

TEST_F(MessageExport, SaveMessageDetailsAppendsTheMessagesLine) {
  SetNumber(u"Settings", u"Save mail details", 0);
  SetText(u"Settings", u"Save mail details folder", platform::text::W(root_.string()));
  ASSERT_TRUE(config::LoadSettings(false, sink_));
  EXPECT_EQ(SaveMessageDetails(nullptr, 0, nullptr), EINVAL);
  ASSERT_EQ(SaveMessageDetails(kMessage, sizeof kMessage - 1, "bob@example.net,cc@example.org"), 0);
  std::ifstream in(root_ / "MailStats.csv", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(file.find("\"ann@example.com\",\"bob@example.net\",\"\",\"cc@example.org\",\"Figures\""),
            std::string::npos)
      << file;
}

}  // namespace
}  // namespace drelm::engine::agent
