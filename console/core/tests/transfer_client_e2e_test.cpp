// The console's transfer client against the real service: a configuration read into the working
// copy and written back, the machine's own entries kept, the flags that decide whether anything
// travels, and the failures with their error words.
#include <gtest/gtest.h>

#include "console/core/transfer_client.h"
#include "transfer_fixture.h"

namespace drelm::console::testing {
namespace {

const std::u16string kLive = kProductKey;
const std::u16string kWork = kWorkingKey;

// ChangeWorkingCopy - the administrator's edits, machine-only entries among them.
void ChangeWorkingCopy() {
  SetText(kWork, u"Other", "sent");
  SetText(kWork, u"Installation path", "/opt/remote");
  SetText(kWork + u"\\Statistics", u"Mails", "99");
  SetText(kWork + u"\\Domains\\0", u"DomainName", "sent.example");
  SetDword(kWork, kUpdateSettingsValue, kChangesPending);
  SetDword(kWork, kFirstRunValue, 1);
}

TEST_F(ConsoleTransferTest, ReadAndWriteBackKeepTheMachinesOwnEntries) {
  // Through the service, and through the registry as for this computer without a service.
  for (bool service : {true, false}) {
    SCOPED_TRACE(service ? "through the service" : "through the registry");
    ResetConfiguration();
    RecordingConsoleHost host;
    int folders = 0;
    ConsoleServerHelpers helpers;
    helpers.create_folders = [&] { return ++folders, 0; };
    ConsoleModule module(host, helpers);
    module.SetServiceAnswered(service);

    ASSERT_TRUE(RetrieveConfigurationData(module, false, true)) << ::testing::PrintToString(host.BoxTexts());
    const std::string live = HiveListing(kLive);
    EXPECT_NE(live.find("DomainName\tstring\t6c6976652e6578616d706c65"), std::string::npos) << live;  // "live.example"
    EXPECT_EQ(HiveListing(kWork), live);

    ChangeWorkingCopy();
    ASSERT_TRUE(UpdateConfigurationData(module, false, false)) << ::testing::PrintToString(host.BoxTexts());
    EXPECT_EQ(Text(kLive, u"Other"), "sent");
    EXPECT_EQ(Text(kLive + u"\\Domains\\0", u"DomainName"), "sent.example");
    EXPECT_EQ(Text(kLive, u"Installation path"), "/opt/local");
    EXPECT_EQ(Text(kLive, u"Version"), "1.0");
    EXPECT_EQ(Text(kLive + u"\\Statistics", u"Mails"), "5");
    EXPECT_EQ(Text(kLive + u"\\Status", u"Mark"), "local");
    EXPECT_FALSE(KeyExists(kLocalUpdateStagingKey));
    // The working copy stays, marked as sent.
    EXPECT_EQ(Dword(kWork, kUpdateSettingsValue), 0u);
    EXPECT_EQ(Dword(kWork, kFirstRunValue), 0xFFFFFFFFu);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(host.open_progress, 0);
    EXPECT_EQ(folders, service ? 0 : 1);
    EXPECT_EQ(host.progress_types, service ? (std::vector<int>{6, 7}) : (std::vector<int>{}));
  }
}

TEST_F(ConsoleTransferTest, ASubtreeTravelsAloneAndTheServiceMayRefuseIt) {
  ASSERT_TRUE(RetrieveConfigurationData(module_, false, true));
  SetText(kWork + u"\\Domains\\0", u"DomainName", "sent.example");
  SetText(kWork, u"Other", "not sent");
  SendOptions options;
  EXPECT_TRUE(WriteConfigurationToService(module_, u"\\Domains", kPipe, options));
  EXPECT_EQ(Text(kLive + u"\\Domains\\0", u"DomainName"), "sent.example");
  EXPECT_EQ(Text(kLive, u"Other"), "live");

  // The service never writes "Status": its refusal is shown with its status, once (No).
  EXPECT_FALSE(WriteConfigurationToService(module_, u"\\Status", kPipe, options));
  EXPECT_EQ(host_.BoxTexts(), std::vector<std::string>{"Failed to update the disclaimer configuration data (unknown "
                                                       "sv 0x80070005 error). Would you like to try again?"});
  EXPECT_EQ(Text(kLive + u"\\Status", u"Mark"), "local");
}

TEST_F(ConsoleTransferTest, WhetherAWholeSendTravels) {
  struct Row {
    const char* name;
    uint32_t update_settings;
    bool confirm, changes_only;
    int answer;
    bool result, sent, working_copy_left;
    uint32_t update_settings_after;
  } rows[] = {
      {"changes only, nothing pending", 0, false, true, 0, true, false, false, 0},
      {"changes only, pending", 3, false, true, 0, true, true, false, 0},
      {"asked first, yes", 3, true, false, mb::kIdYes, true, true, true, 0},
      {"asked first, no", 3, true, true, mb::kIdNo, false, false, true, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetConfiguration();
    RecordingConsoleHost host;
    ConsoleModule module(host, {});
    ASSERT_TRUE(RetrieveConfigurationData(module, false, true));
    SetText(kWork, u"Other", "sent");
    SetDword(kWork, kUpdateSettingsValue, row.update_settings);
    SetDword(kWork, kFirstRunValue, 1);
    if (row.answer) host.Answer(row.answer);

    EXPECT_EQ(UpdateConfigurationData(module, row.confirm, row.changes_only), row.result);
    EXPECT_EQ(Text(kLive, u"Other"), row.sent ? "sent" : "live");
    if (row.sent) {
      // What arrived carries the marks of a sent configuration.
      EXPECT_EQ(Dword(kLive, kUpdateSettingsValue), 0u);
      EXPECT_EQ(Dword(kLive, kFirstRunValue), 0xFFFFFFFFu);
    }
    EXPECT_EQ(KeyExists(kWork), row.working_copy_left);
    if (row.working_copy_left) {
      EXPECT_EQ(Dword(kWork, kUpdateSettingsValue), row.update_settings_after);
    }
    EXPECT_EQ(host.boxes.size(), row.confirm ? 1u : 0u);
  }
}

TEST_F(ConsoleTransferTest, AFetchKeepsAWorkingCopyUnlessForcedOrRefused) {
  struct Row {
    const char* name;
    bool confirm, force;
    int answer;
    bool result;
    std::string other;
  } rows[] = {
      {"not forced", false, false, 0, true, "mine"},
      {"forced", false, true, 0, true, "live"},
      {"asked first, no", true, true, mb::kIdNo, false, "mine"},
      {"asked first, yes", true, true, mb::kIdYes, true, "live"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingConsoleHost host;
    ConsoleModule module(host, {});
    SetText(kWork, u"Other", "mine");
    if (row.answer) host.Answer(row.answer);
    EXPECT_EQ(RetrieveConfigurationData(module, row.confirm, row.force), row.result);
    EXPECT_EQ(Text(kWork, u"Other"), row.other);
    if (row.confirm) {
      EXPECT_EQ(host.BoxTexts(), std::vector<std::string>{"Are you sure you would like to discard your current changes?"});
    }
  }
}

TEST_F(ConsoleTransferTest, FailuresNameTheirStepAndOfferAnotherTry) {
  SetText(kWork, u"Other", "mine");
  SetDword(kWork, kUpdateSettingsValue, kChangesPending);

  // A send that cannot connect: tried twice (Yes, then No). While it is under way the changes
  // stay marked unsent, so a console that dies then still offers them at its next close.
  host_.Answer(mb::kIdYes);
  std::vector<uint32_t> marks_while_asking;
  host_.on_box = [&] { marks_while_asking.push_back(Dword(kWork, kUpdateSettingsValue)); };
  SendOptions send;
  EXPECT_FALSE(SendConfigurationToComputer(module_, kDeadPipe, send));
  host_.on_box = nullptr;
  EXPECT_EQ(marks_while_asking, (std::vector<uint32_t>{kChangesPending, kChangesPending}));
  ASSERT_EQ(host_.boxes.size(), 2u);
  for (const std::string& text : host_.BoxTexts()) {
    EXPECT_EQ(text.rfind("Failed to update the disclaimer configuration data (connection 0x", 0), 0u) << text;
    EXPECT_NE(text.find(" error). Would you like to try again?"), std::string::npos) << text;
  }
  EXPECT_EQ(host_.boxes[0].style, mb::kYesNo | mb::kIconError);
  EXPECT_EQ(host_.boxes[0].caption, kConsoleCaption);
  EXPECT_EQ(Dword(kWork, kUpdateSettingsValue), kChangesPending);
  EXPECT_EQ(Text(kLive, u"Other"), "live");

  // A forced fetch that cannot connect keeps the working copy and its unsent changes.
  host_.boxes.clear();
  FetchOptions fetch;
  fetch.force = true;
  EXPECT_FALSE(ReadConfigurationFromComputer(module_, kDeadPipe, fetch));
  EXPECT_EQ(host_.BoxTexts(), std::vector<std::string>{"Failed to retrieve the disclaimer configuration data "
                                                       "(connection error). Would you like to try again?"});
  EXPECT_EQ(Text(kWork, u"Other"), "mine");
  EXPECT_EQ(Dword(kWork, kUpdateSettingsValue), kChangesPending);
  EXPECT_EQ(host_.open_progress, 0);

  // Silent calls show nothing.
  host_.boxes.clear();
  send.silent = fetch.silent = true;
  EXPECT_FALSE(SendConfigurationToComputer(module_, kDeadPipe, send));
  EXPECT_FALSE(ReadConfigurationFromComputer(module_, kDeadPipe, fetch));
  EXPECT_TRUE(host_.boxes.empty());
}

TEST_F(ConsoleTransferTest, AFailedReadShowsTheServicesStatus) {
  // The service answers a read of a subtree the live key lacks with its failure alone.
  RecordingConsoleHost host;
  ConsoleModule module(host, {});
  FetchOptions fetch;
  fetch.force = true;
  EXPECT_FALSE(ReadConfigurationFromService(module, u"\\Missing", kPipe, fetch));
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_NE(host.BoxTexts()[0].find("(size sv 0x80070002 error)"), std::string::npos) << host.BoxTexts()[0];
}

}  // namespace
}  // namespace drelm::console::testing
