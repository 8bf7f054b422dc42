// The cluster node against three real services that stand for the servers mx1, mx2 and mx3,
// each reading a saved Pacemaker information base (CIB_file=, read by crm_mon) in which it is
// the online, the standby or the offline node. The console reaches "\\mxN" as it reaches any
// other computer, through ssh and "harnwick -proxy"; an ssh on PATH here hands each host to its
// own service instead of a network. A fourth server answers nobody; "\\hang" is a host whose
// ssh connects and then never says a word.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "console/core/cluster_nodes.h"
#include "console/core/console_keys.h"
#include "console/core/working_copy.h"
#include "console_store.h"
#include "harnwick_fixture.h"
#include "platform/text/utf.h"

extern char** environ;

namespace drelm::console::testing {
namespace {

namespace fs = std::filesystem;
using platform::text::Utf16ToUtf8;

constexpr const char* kHosts[] = {"mx1", "mx2", "mx3"};
constexpr const char* kFixture = DRELM_SOURCE_DIR "/setup/cluster/tests/fixtures/cib_three_nodes.xml";
constexpr const char* kRegtool = DRELM_BINARY_DIR "/tools/regtool/regtool";
// kAnswerMs - the probes' limit where the servers answer: a bound for a loaded machine, where
// a server's answer can take longer than the console's own five seconds.
constexpr uint32_t kAnswerMs = 120000;

std::string ReadFile(const fs::path& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

class ClusterNodesTest : public ConsoleStoreTest {
 protected:
  void SetUp() override {
    ConsoleStoreTest::SetUp();
    servers_ = dir_ / "servers";
    fs::create_directories(dir_ / "bin");
    // ssh [-o X] [-F FILE] HOST harnwick -proxy NAME: the host's own service, on this machine.
    std::ofstream(dir_ / "bin/ssh") << "#!/bin/sh\nwhile [ $# -gt 0 ]; do case \"$1\" in -o|-F) shift 2;; *) break;; "
                                       "esac; done\nhost=\"$1\"; shift 2\n[ \"$host\" = hang ] && exec sleep 600\n"
                                       "exec env DRELM_ROOT='"
                                    << servers_.string() << "'/\"$host\" '" HARNWICK_PROGRAM "' \"$@\"\n";
    fs::permissions(dir_ / "bin/ssh", fs::perms::owner_all);
    path_ = getenv("PATH");
    setenv("PATH", ((dir_ / "bin").string() + ":" + path_).c_str(), 1);
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const uint32_t versions[] = {5, 4, 6};  // the working copy holds 5
    for (int i = 0; i < 3; ++i) StartServer(kHosts[i], host, versions[i]);
  }

  void TearDown() override {
    for (pid_t pid : pids_) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    setenv("PATH", path_.c_str(), 1);
    ConsoleStoreTest::TearDown();
  }

  // StartServer - the service of host: its store says it is in a Pacemaker cluster, whose saved
  // information base names this machine in host's place; its configuration has version.
  void StartServer(const std::string& host, const std::string& machine, uint32_t version) {
    const fs::path root = servers_ / host;
    fs::create_directories(root);
    const std::string cib = (root / "cib.xml").string();
    std::ofstream(cib) << std::regex_replace(ReadFile(kFixture), std::regex("uname=\"" + host + "\""),
                                             "uname=\"" + machine + "\"");
    const std::string env = "DRELM_ROOT='" + root.string() + "' ";
    ASSERT_EQ(service::testing::RunShell(env + kRegtool + " set 'HKLM\\Software\\Hollinar\\Drelm Disclaimer' "
                                                          "'Cluster provider' sz pacemaker && " +
                                         env + kRegtool + " set 'HKLM\\Software\\Hollinar\\Drelm Disclaimer\\Settings' "
                                                          "Version dword " + std::to_string(version) + " && echo ok"),
              "ok\n");
    std::vector<std::string> vars = {"DRELM_ROOT=" + root.string(), "CIB_file=" + cib};
    for (char** e = environ; *e != nullptr; ++e) {
      if (strncmp(*e, "DRELM_ROOT=", 11) != 0 && strncmp(*e, "CIB_file=", 9) != 0) vars.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    char program[] = HARNWICK_PROGRAM;
    char server[] = "-server";
    char* argv[] = {program, server, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program, nullptr, nullptr, argv, envp.data()), 0);
    pids_.push_back(pid);
    for (int i = 0; i < 300 && !fs::exists(root / "run/drelm/harnwick.sock"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(fs::exists(root / "run/drelm/harnwick.sock")) << "the service of " << host;
  }

  // AddRecord - entry index of the working copy's list (no name: a record without "Name").
  void AddRecord(int index, const char* name, const char* host, uint32_t version) {
    const std::u16string key = EntryKey(kWorkingClusterKey, index);
    if (*name != '\0') {
      ASSERT_TRUE(WriteText(key, u"Name", platform::text::Utf8ToUtf16(name)));
    }
    ASSERT_TRUE(WriteText(key, u"Path (UNC)", u"\\\\" + platform::text::Utf8ToUtf16(host)));
    ASSERT_TRUE(WriteNumber(key, u"Enabled", index == 2 ? 1 : 0));
    ASSERT_TRUE(WriteNumber(key, u"Version", version));
    ASSERT_TRUE(WriteNumber(kWorkingClusterKey, kCountValue, static_cast<uint32_t>(index + 1)));
  }

  fs::path servers_;
  std::string path_;
  std::vector<pid_t> pids_;
};

TEST_F(ClusterNodesTest, EachServerShowsItsNodeStateAndConfigurationVersion) {
  ASSERT_TRUE(WriteNumber(kWorkingSettingsKey, kVersionValue, 5));
  AddRecord(0, "First", "mx1", 51);
  AddRecord(1, "Second", "mx2", 52);
  AddRecord(2, "Third", "mx3", 53);
  AddRecord(3, "", "mx3", 54);  // no name: not shown, but the next keeps its number
  AddRecord(4, "Gone", "mx4", 55);
  CCluster cluster(module_, kAnswerMs);
  ASSERT_EQ(cluster.OnShow(host_, true, 1), kSOk);
  host_.RunPosted();
  ASSERT_EQ(host_.columns.size(), 7u);
  std::string shown;
  for (auto& [node, image] : host_.rows) {
    for (int column : {0, 3, 4, 5}) shown += Utf16ToUtf8(node->GetDisplayName(column)) + "|";
    shown += std::to_string(node->GetListIndex()) + "\n";
  }
  EXPECT_EQ(shown,
            "First|Enabled|Up to date|Up|0\n"
            "Second|Enabled|Requires updating|Paused|1\n"
            "Third|Disabled|Newer data|Down|2\n"
            "Gone|Enabled|Requires updating|Failed to connect to the cluster node 0x80004005|4\n");
  EXPECT_EQ(host_.rows.back().first->GetBitmapIndex(), 138 - 102) << "a server that did not answer";
  EXPECT_EQ(host_.updated_rows.size(), 4u) << "each row drawn again with its answer";

  // Deleting the second server moves the ones behind it down whole: the version each was last
  // sent stays with it.
  host_.Answer(mb::kIdYes);
  ASSERT_EQ(cluster.GetChild(1)->OnDelete(host_), kSOk);
  EXPECT_EQ(Text(EntryKey(kWorkingClusterKey, 1), u"Name"), "Third");
  EXPECT_EQ(Dword(EntryKey(kWorkingClusterKey, 1), u"Version"), 53u);
  EXPECT_EQ(Dword(kWorkingClusterKey, kCountValue), 4u);
  EXPECT_EQ(Dword(kWorkingKey, kUpdateSettingsValue), kChangesPending);
}

TEST_F(ClusterNodesTest, AServerIsAddedToAnEmptyListAndThePageSetsHowUpdateRuns) {
  CCluster cluster(module_, kAnswerMs);
  EXPECT_TRUE(cluster.IsEmptyNode());
  ASSERT_EQ(cluster.OnShow(host_, true, 1), kSOk);
  ASSERT_EQ(host_.message_views.size(), 1u);
  EXPECT_NE(Utf16ToUtf8(host_.message_views[0]).find("No cluster nodes are set."), std::string::npos);

  host_.dialog_script = [](DialogPage& dialog, PageSite& site) {
    dialog.SetText(kClusterNameEdit, u"Backup");
    dialog.SetText(kClusterPathEdit, u"\\\\mx2;rm");
    if (dialog.OnOk(site)) return mb::kIdOk;  // refused: not a computer name
    dialog.SetText(kClusterPathEdit, u"\\\\mx2");
    dialog.SetChecked(kClusterDisabledCheck, true);
    return dialog.OnOk(site) ? mb::kIdOk : mb::kIdCancel;
  };
  ASSERT_TRUE(cluster.AddNode(host_));
  EXPECT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(Text(EntryKey(kWorkingClusterKey, 0), u"Path (UNC)"), "\\\\mx2");
  EXPECT_EQ(Dword(EntryKey(kWorkingClusterKey, 0), u"Enabled"), 1u);
  ASSERT_EQ(cluster.OnShow(host_, true, 1), kSOk);
  host_.RunPosted();
  ASSERT_EQ(cluster.GetChildCount(), 1);
  EXPECT_EQ(Utf16ToUtf8(cluster.GetChild(0)->GetDisplayName(5)), "Paused");

  PropertyPages pages;
  cluster.CreatePropertyPages(&pages, 0);
  RecordingPageSite site(host_);
  DialogPage& page = *pages.front();
  page.OnInit(site);
  EXPECT_TRUE(page.Checked(kDefaultLocalRadio));
  page.SetChecked(kDefaultOtherRadio, true);
  page.SetText(kDefaultComputerEdit, u"mx1 -oProxyCommand=x");
  EXPECT_FALSE(page.OnApply(site)) << "not a computer name";
  page.SetText(kDefaultComputerEdit, u"mx1.example.com");
  page.SetChecked(kEnabledOnlyCheck, true);
  ASSERT_TRUE(page.OnApply(site));
  auto user = [](const char16_t* name) {
    return common::RegReadDword(platform::registry::HKEY_CURRENT_USER, kRemoteKey, name, 9);
  };
  char computer[64] = {};
  common::RegReadStringAOrEmpty(platform::registry::HKEY_CURRENT_USER, kRemoteKey, kRemoteAdminComputerValue, computer,
                                sizeof computer);
  EXPECT_STREQ(computer, "mx1.example.com");
  EXPECT_EQ(user(u"Update enabled only"), 1u);
  EXPECT_EQ(user(u"Do not update nodes"), 0u);
  EXPECT_EQ(site.notified, std::vector<CNodesBase*>{&cluster});
}

// The server page asks the server now typed in its path: "Get status" fills the three state
// texts, "Get ID" the name the server gives itself.
TEST_F(ClusterNodesTest, TheServerPageAsksTheTypedServer) {
  AddRecord(0, "First", "mx3", 5);
  CCluster cluster(module_, kAnswerMs);
  ASSERT_EQ(cluster.OnShow(host_, true, 1), kSOk);
  host_.RunPosted();
  ASSERT_EQ(cluster.GetChildCount(), 1);
  PropertyPages pages;
  ASSERT_EQ(cluster.GetChild(0)->CreatePropertyPages(&pages, 1), kSOk);
  RecordingPageSite site(host_);
  DialogPage& page = *pages.front();
  page.OnInit(site);
  EXPECT_EQ(Utf16ToUtf8(page.Text(kClusterNodeStateText)), "Down");
  page.SetText(kClusterPathEdit, u"\\\\mx1");
  page.OnCommand(site, kClusterGetStatus, ControlEvent::kClicked);
  EXPECT_EQ(Utf16ToUtf8(page.Text(kClusterNodeStateText)), "Up");
  EXPECT_NE(Utf16ToUtf8(page.Text(kClusterClusterText)), "Unknown state");
  page.OnCommand(site, kClusterGetId, ControlEvent::kClicked);
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(Utf16ToUtf8(page.Text(kClusterNameEdit)), host);
  // No path: no state.
  page.SetText(kClusterPathEdit, u"");
  page.OnCommand(site, kClusterGetStatus, ControlEvent::kClicked);
  EXPECT_EQ(Utf16ToUtf8(page.Text(kClusterStateText)), "ERROR");
  EXPECT_EQ(Utf16ToUtf8(page.Text(kClusterNodeStateText)), "Unknown state");
}

// Servers that never answer hold neither the console nor one another: the list is drawn before
// anyone is asked, the asking runs off the console's thread, every server is asked at once, a
// row fills in as its answer comes, and one that stays silent is given up at its deadline.
TEST_F(ClusterNodesTest, ServersAreAskedAtOnceOffTheConsoleThread) {
  constexpr int kSilent = 6;
  // Long enough for the answering server on a loaded machine, and the silent ones' six limits
  // one after the other still far from their single one at once.
  constexpr uint32_t kLimitMs = 15000;
  ASSERT_TRUE(WriteNumber(kWorkingSettingsKey, kVersionValue, 5));
  AddRecord(0, "First", "mx1", 5);
  for (int i = 1; i <= kSilent; ++i) AddRecord(i, ("Silent " + std::to_string(i)).c_str(), "hang", 5);
  CCluster cluster(module_, kLimitMs);
  host_.hold_background = true;
  ASSERT_EQ(cluster.OnShow(host_, true, 1), kSOk);
  ASSERT_EQ(host_.rows.size(), 1u + kSilent);
  ASSERT_EQ(host_.held_background.size(), 1u) << "nothing asked on the console's thread";
  auto run_held = [&] {
    auto work = std::move(host_.held_background.front());
    host_.held_background.erase(host_.held_background.begin());
    if (auto then = work()) then();
  };
  const auto start = std::chrono::steady_clock::now();
  run_held();  // the first answer: the server that answers at once
  EXPECT_EQ(Utf16ToUtf8(cluster.GetChild(0)->GetDisplayName(5)), "Up");
  EXPECT_EQ(Utf16ToUtf8(cluster.GetChild(1)->GetDisplayName(5)), "") << "still being asked";
  while (!host_.held_background.empty()) run_held();
  const auto took = std::chrono::steady_clock::now() - start;
  for (int i = 1; i <= kSilent; ++i) {
    EXPECT_EQ(Utf16ToUtf8(cluster.GetChild(i)->GetDisplayName(5)), "Failed to connect to the cluster node 0x80004005");
  }
  // One after the other they would have taken six limits.
  EXPECT_LT(took, std::chrono::milliseconds(kLimitMs * 3));
}

}  // namespace
}  // namespace drelm::console::testing
