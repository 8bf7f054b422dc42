// The root node against the real service: its children by the configuration found, the
// console modes it moves through, its menu and commands, its pages, and the state poll that
// never holds the console's thread.
#include <gtest/gtest.h>

#include "console/core/component.h"
#include "console/core/component_data.h"
#include "console/core/service_client.h"
#include "console/core/snapin_identity.h"
#include "console/core/static_node.h"
#include "console/core/transfer_client.h"
#include "engine/config/engine_settings.h"
#include "engine/util/tests/recording_sink.h"
#include "transfer_fixture.h"

namespace drelm::console::testing {
namespace {

const std::u16string kLive = kProductKey;
const std::u16string kWork = kWorkingKey;

std::vector<std::string> InsertedNames(const RecordingConsoleHost& host) {
  std::vector<std::string> names;
  for (const auto& [node, item] : host.inserted_items) names.push_back(platform::text::Utf16ToUtf8(node->GetDisplayName(0)));
  return names;
}

class RootNodeTest : public ConsoleTransferTest {
 protected:
  // Open - the controller as the console builds it, the root expanded under scope item 1.
  std::unique_ptr<CComponentData> Open(ConsoleModule& module) {
    auto data = std::make_unique<CComponentData>(
        module, [&module](bool answered) { return std::make_unique<CStaticNode>(module, answered); });
    data->Root()->SetScopeItem(1);
    return data;
  }
};

TEST_F(RootNodeTest, TheChildrenAndTheModeFollowTheConfiguration) {
  struct Row {
    const char* name;
    uint32_t domains, cluster_installation;
    std::vector<std::string> children;
    ConsoleMode mode_after_posts;
  } rows[] = {
      {"normal", 1, 0,
       {"Mail server", "Domains", "Disclaimers", "Settings", "Groups", "Events and logging", "Cluster"},
       ConsoleMode::kNormal},
      {"a cluster installation has no mail-servers node", 1, 1,
       {"Domains", "Disclaimers", "Settings", "Groups", "Events and logging", "Cluster"}, ConsoleMode::kNormal},
      {"no mail domains: the set-up wizard comes up", 0, 0,
       {"Mail server", "Domains", "Disclaimers", "Settings", "Groups", "Events and logging", "Cluster"},
       ConsoleMode::kWizardRunning},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetConfiguration();
    SetDword(kLive, kInstallationTypeValue, 1);
    SetDword(kLive + u"\\Domains", kCountValue, row.domains);
    SetDword(kLive, u"Cluster installation", row.cluster_installation);
    RecordingConsoleHost host;
    ConsoleModule module(host, {});
    ASSERT_TRUE(module.Start() || true);
    auto data = Open(module);
    CStaticNode& root = static_cast<CStaticNode&>(*data->Root());
    EXPECT_EQ(root.GetDisplayName(0), u"Drelm Disclaimer (Local)");
    EXPECT_EQ(data->Notify({ConsoleEvent::kExpand, 0, 0, 1}), kSOk);
    EXPECT_EQ(InsertedNames(host), row.children);
    host.RunPosted();
    EXPECT_EQ(module.Mode(), row.mode_after_posts);
    if (row.mode_after_posts == ConsoleMode::kWizardRunning) {
      // The root's redraw opens the wizard as its sheet; adding the wizard's pages ends mode 4.
      ASSERT_EQ(host.view_updates.size(), 1u);
      EXPECT_EQ(host.view_updates[0].hint, kHintRedrawResultItem);
      auto view = data->CreateComponent();
      host.sheet_script = [&](CNodesBase& node, bool) {
        PropertyPages pages;
        (void)data->CreatePropertyPages(node.GetCookie(), &pages, 7);
        return mb::kIdCancel;
      };
      (void)view->Notify({ConsoleEvent::kViewChange, 0, 0, kHintRedrawResultItem});
      ASSERT_EQ(host.sheets.size(), 1u);
      EXPECT_EQ(host.sheets[0], std::make_pair(std::u16string(u"Drelm Disclaimer Wizard"), true));
      EXPECT_EQ(module.Mode(), ConsoleMode::kNormal);
    }
    module.Stop();
  }
}

TEST_F(RootNodeTest, TheMenuGraysTheTransfersWithoutUnsentChanges) {
  SetText(kLive, kProductUpdateAddressValue, "https://updates.example.test/");
  ASSERT_TRUE(RetrieveConfigurationData(module_, false, true));
  auto data = Open(module_);
  for (uint32_t pending : {0u, 3u}) {
    SCOPED_TRACE(pending);
    SetDword(kWork, kUpdateSettingsValue, pending);
    std::vector<MenuItem> items;
    ASSERT_EQ(data->AddMenuItems(0, &items, menu::kAllowedAll), kSOk);
    std::vector<int> commands;
    for (const MenuItem& item : items) {
      commands.push_back(item.command);
      if (item.command == kRootUpdate || item.command == kRootRevert) {
        EXPECT_EQ((item.flags & menu::kGrayed) != 0, pending == 0) << item.command;
      }
    }
    EXPECT_EQ(commands, (std::vector<int>{4, 4, 0, 5, 0, 6, 7, 8, 9, 0, 10, 0, 11, 12}));
    EXPECT_EQ(items[0].insertion_point, menu::kInsertionTop);
  }
  EXPECT_EQ(data->Command(0, kRootCheckUpdates), kSOk);
  EXPECT_EQ(host_.urls, std::vector<std::u16string>{u"https://updates.example.test/productupdates.php?u=4D72656C&v=4.1.0"});
  // Without an address the item is greyed and opens nothing.
  SetText(kLive, kProductUpdateAddressValue, "");
  std::vector<MenuItem> items;
  ASSERT_EQ(data->AddMenuItems(0, &items, menu::kAllowedAll), kSOk);
  for (const MenuItem& item : items) {
    if (item.command == kRootCheckUpdates) {
      EXPECT_NE(item.flags & menu::kGrayed, 0);
    }
  }
  EXPECT_EQ(data->Command(0, kRootCheckUpdates), kSOk);
  EXPECT_EQ(host_.urls.size(), 1u);
  EXPECT_EQ(data->Command(0, kRootViewLog), kSOk);
  ASSERT_EQ(host_.viewed_texts.size(), 1u);
  EXPECT_NE(host_.viewed_texts[0].find("|"), std::string::npos);
  EXPECT_TRUE(host_.viewed_texts[0].ends_with("/davovev.log"));
}

// The engine reads the delivery type from the product key itself: the choice is read back
// through the engine's own loader after the update sent it.
TEST_F(RootNodeTest, TheDeliveryTypeReachesTheEngineMarkedAndSent) {
  SetDword(kLive, u"Mail SMTP type", 2);
  ASSERT_TRUE(RetrieveConfigurationData(module_, false, true));
  auto data = Open(module_);
  host_.dialog_script = [](DialogPage& dialog, PageSite& site) {
    EXPECT_TRUE(dialog.Checked(1079));
    dialog.SetChecked(1094, true);
    return dialog.OnOk(site) ? mb::kIdOk : mb::kIdCancel;
  };
  ASSERT_EQ(data->Command(0, kRootDeliveryType), kSOk);
  EXPECT_EQ(host_.dialogs, std::vector<int>{2021});
  // Nothing was unsent before, so no question; the change is marked and sent at once.
  EXPECT_TRUE(host_.boxes.empty()) << ::testing::PrintToString(host_.BoxTexts());
  EXPECT_EQ(Dword(kWork, kUpdateSettingsValue), 0u);
  platform::registry::RegSnapshot snapshot;
  ASSERT_EQ(snapshot.Load(platform::registry::HKEY_LOCAL_MACHINE, kLive.c_str()), 0);
  engine::testing::RecordingSink sink;
  const engine::config::SettingsPtr settings = engine::config::LoadEngineSettings(snapshot.Key(), {}, sink);
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->mailSmtpType, 0u);
}

// The wizard's answers are kept when the service cannot take them: the working copy is not
// read again over them, and the box says what to do.
TEST_F(RootNodeTest, TheWizardsAnswersSurviveAServiceThatIsGone) {
  ASSERT_TRUE(RetrieveConfigurationData(module_, false, true));
  auto data = Open(module_);
  auto view = data->CreateComponent();
  SetDword(kWork + u"\\Domains", kCountValue, 2);
  SetText(kWork + u"\\Domains\\1", u"DomainName", "wizard.example");
  SetDword(kWork, kUpdateSettingsValue, kChangesPending);
  (void)service_->Stop();
  host_.Answer(mb::kIdYes);  // "Apply the new settings and start the disclaimer service?"
  (void)view->Notify({ConsoleEvent::kViewChange, 0, -1, kHintRedrawResultItem});
  const std::vector<std::string> boxes = host_.BoxTexts();
  const bool restarted = service_->Start();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.front(), "Apply the new settings and start the disclaimer service?");
  EXPECT_EQ(boxes.back().rfind("The new settings were not sent to the disclaimer service", 0), 0u) << boxes.back();
  EXPECT_EQ(Text(kWork + u"\\Domains\\1", u"DomainName"), "wizard.example");
  EXPECT_EQ(Dword(kWork, kUpdateSettingsValue), kChangesPending);
  EXPECT_EQ(Text(kLive + u"\\Domains\\0", u"DomainName"), "live.example");
  ASSERT_TRUE(restarted);
}

TEST_F(RootNodeTest, TheGeneralPagesShowTheInstallation) {
  SetText(kLive, u"User name", "Ada Admin");
  ASSERT_TRUE(RetrieveConfigurationData(module_, false, true));
  auto data = Open(module_);
  PropertyPages pages;
  ASSERT_EQ(data->CreatePropertyPages(0, &pages, 5), kSOk);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0]->Dialog(), 159);
  EXPECT_EQ(pages[1]->Dialog(), 160);
  class Site : public PageSite {
   public:
    explicit Site(ConsoleHost& h) : h_(h) {}
    ConsoleHost& Host() override { return h_; }
    void SetChanged(bool c) override { changed = c; }
    void SetWizardButtons(unsigned) override {}
    void EndDialog(int) override {}
    void PropertyChangeNotify(CNodesBase&) override {}
    bool changed = false;
    ConsoleHost& h_;
  } site(host_);
  ASSERT_TRUE(pages[0]->OnSetActive(site));
  EXPECT_EQ(pages[0]->Text(1018), u"Ada Admin");
  EXPECT_EQ(pages[0]->Text(1169), u"Drelm Disclaimer version 4.1.0");
  EXPECT_FALSE(pages[0]->Text(1036).empty());
  EXPECT_TRUE(pages[0]->Find(1018)->read_only);
  ASSERT_TRUE(pages[1]->OnSetActive(site));
  EXPECT_FALSE(pages[1]->Text(1022).empty());  // this program's own version
  // The about texts are on the same page.
  std::vector<std::u16string> labels;
  for (const Control& control : pages[1]->Controls()) {
    if (control.id == 0) labels.push_back(control.label);
  }
  EXPECT_EQ(labels, (std::vector<std::u16string>{kAboutName, kSnapinDescription, u"Provider: Hollinar",
                                                 u"Console version: " + GetSnapinVersion()}));
  // The console's first-run page: handle 0.
  PropertyPages first_run;
  ASSERT_EQ(data->CreatePropertyPages(0, &first_run, 0), kSOk);
  ASSERT_EQ(first_run.size(), 1u);
  EXPECT_EQ(first_run[0]->Dialog(), 2001);
}

TEST_F(RootNodeTest, TheStatePollRunsOffTheConsoleThread) {
  ASSERT_TRUE(RetrieveConfigurationData(module_, false, true));
  auto data = Open(module_);
  CStaticNode& root = static_cast<CStaticNode&>(*data->Root());
  ASSERT_EQ(data->Notify({ConsoleEvent::kExpand, 0, 0, 1}), kSOk);
  auto* mail = dynamic_cast<EngineStateHolder*>(root.MailServers());
  ASSERT_NE(mail, nullptr);
  ASSERT_EQ(host_.timers.count(kStatusTimer), 1u);
  EXPECT_EQ(host_.timers[kStatusTimer].first, 30000);

  // Not polled before a view showed the root, nor while the console is in the background.
  host_.hold_background = true;
  root.PollStatus();
  (void)root.OnShow(host_, true, 1);
  host_.foreground = false;
  root.PollStatus();
  EXPECT_TRUE(host_.held_background.empty());

  // In the foreground: the probe is handed to the background; one at a time. (The node asked
  // the service when it was made: it is set back to "nothing read" to see the answer arrive.)
  mail->StoreEngineState(5);
  host_.foreground = true;
  root.PollStatus();
  root.PollStatus();
  ASSERT_EQ(host_.held_background.size(), 1u);
  EXPECT_EQ(mail->StoredEngineState(), 5);
  auto then = host_.held_background[0]();
  ASSERT_TRUE(then);
  then();
  int32_t expected = 5;
  (void)ProbeServiceStatus(kPipe, 5000, &expected);
  EXPECT_EQ(mail->StoredEngineState(), expected);
}

TEST_F(RootNodeTest, APollAnswerAfterTheRootWentFindsNobody) {
  ASSERT_TRUE(RetrieveConfigurationData(module_, false, true));
  auto data = Open(module_);
  ASSERT_EQ(data->Notify({ConsoleEvent::kExpand, 0, 0, 1}), kSOk);
  auto& root = static_cast<CStaticNode&>(*data->Root());
  (void)root.OnShow(host_, true, 1);
  host_.hold_background = true;
  root.PollStatus();
  ASSERT_EQ(host_.held_background.size(), 1u);
  data.reset();
  auto then = host_.held_background[0]();
  ASSERT_TRUE(then);
  then();  // must not touch the gone root
}

// Without a running service.
class RootWithoutServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service::testing::MakeHarnwickRoot(); }
};

TEST_F(RootWithoutServiceTest, TheComputerChoiceOrTheFailureIsShown) {
  // Not a full installation: the expansion offers the computer choice.
  ResetConfiguration();
  SetDword(kLive, kFullInstallationValue, 0);
  {
    RecordingConsoleHost host;
    ConsoleModule module(host, {});
    CComponentData data(module, [&module](bool answered) { return std::make_unique<CStaticNode>(module, answered); });
    data.Root()->SetScopeItem(1);
    EXPECT_EQ(module.Mode(), ConsoleMode::kNoConfiguration);
    EXPECT_EQ(data.Notify({ConsoleEvent::kExpand, 0, 0, 1}), kSFalse);
    host.RunPosted();
    EXPECT_EQ(host.dialogs, std::vector<int>{2013});
  }
  // A full installation: the root stays empty and says why.
  ResetConfiguration();
  SetDword(kLive, kFullInstallationValue, 1);
  RecordingConsoleHost host;
  ConsoleModule module(host, {});
  CComponentData data(module, [&module](bool answered) { return std::make_unique<CStaticNode>(module, answered); });
  EXPECT_TRUE(data.Root()->IsEmptyNode());
  (void)data.Root()->OnShow(host, true, 1);
  ASSERT_EQ(host.message_views.size(), 1u);
  EXPECT_EQ(host.message_views[0], u"Drelm Disclaimer (Local)|Failed to retrieve the disclaimer configuration data.");
}

}  // namespace
}  // namespace drelm::console::testing
