// The group check and the group picker against a private slapd: the messages an administrator
// sees for a group that is found, empty, missing, has a member without mail, nests itself or
// has a name with DN and filter specials, and a logon that fails.
#include <gtest/gtest.h>

#include <chrono>

#include "common/tests/slapd_fixture.h"
#include "console/core/component_data.h"
#include "console/core/console_keys.h"
#include "console/core/group_nodes.h"
#include "console/core/working_copy.h"
#include "console_store.h"
#include "platform/text/utf.h"

namespace drelm::console::testing {
namespace {

using platform::text::Utf16ToUtf8;
using platform::text::Utf8ToUtf16;

// Set by SlapdEnvironment before the first test and not owned here. It is still null while the
// case table is built, so only test bodies may read it.
common::testing::SlapdFixture* slapd = nullptr;

// GoogleTest sets an environment up once before the tests and tears it down once after them, so
// all tests here share one server and its data. They only read from it.
class SlapdEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    slapd = &fixture_;
    // A fatal failure in a global environment's set-up keeps GoogleTest from running the tests, so
    // none of them meets a server that is not there.
    ASSERT_TRUE(fixture_.Start({std::string(DRELM_SOURCE_DIR) + "/common/tests/fixtures/directory/tree.ldif",
                                std::string(DRELM_TEST_DIR) + "/fixtures/groups.ldif"}))
        << "the private slapd did not start";
  }
  void TearDown() override { fixture_.Stop(); }

 private:
  common::testing::SlapdFixture fixture_;
};

// The variable exists only so that the call runs during static initialisation, before
// RUN_ALL_TESTS. GoogleTest takes ownership of the environment and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SlapdEnvironment);

struct CheckCase {
  const char* label;
  uint32_t kind;
  const char16_t* name;
  const char* path;  // "%gc" stands for the global catalogue's host and port
  const char16_t* user;
  const char16_t* password;
  // Whether the check counts as failed, apart from its message: an empty group and a member
  // without mail are reported in the text, yet failed stays false.
  bool failed;
  const char* text;
  // The log line expected besides the message. Among the cases below only the member without mail
  // has one.
  const char* log;
};

class GroupChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(GroupChecks, ReportWhatTheDirectoryHolds) {
  const CheckCase& c = GetParam();
  GroupTarget target;
  target.kind = c.kind;
  target.name = c.name;
  std::string path = c.path;
  if (size_t at = path.find("%gc"); at != std::string::npos) {
    path.replace(at, 3, "127.0.0.1:" + std::to_string(slapd->gc_port()));
  }
  target.path = Utf8ToUtf16(path);
  target.user = c.user;
  target.password = c.password;
  // The remote case gets a server text with a slash in it, which the check must refuse as a name
  // instead of using it in a path.
  if (c.kind == kGroupRemote) target.server = u"dc1/cn=x";
  const GroupCheckReport report = CheckDirectoryGroup(target);
  EXPECT_EQ(report.failed, c.failed);
  EXPECT_EQ(Utf16ToUtf8(report.text), c.text);
  EXPECT_EQ(Utf16ToUtf8(report.log), c.log);
  EXPECT_EQ(report.warning, u"");
}

// A missing group gives two different messages: without a path it hints at the Users section, with
// a path it quotes the path that was tried. Cycle and SelfLoop also prove that following nested
// groups ends. The label becomes part of the test's name, so it must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Slapd, GroupChecks,
    ::testing::Values(
        CheckCase{"Found", kGroupLocal, u"Sales", "", u"", u"", false,
                  "Successfully found the group 'Sales' in Active Directory.", ""},
        CheckCase{"Empty", kGroupLocal, u"Empty", "", u"", u"", false,
                  "The group 'Empty' is in Active Directory but the group is empty.", ""},
        CheckCase{"MissingByName", kGroupLocal, u"Nobody", "", u"", u"", true,
                  "Unable to find the group 'Nobody' in Active Directory.\nAre you sure you have added the group to the "
                  "Users Section of Active Directory and not in an Organization Unit?",
                  ""},
        CheckCase{"MissingByPath", kGroupLocal, u"Gone", "LDAP://cn=Gone,cn=Users,dc=drelm,dc=test", u"", u"", true,
                  "Unable to find the group 'Gone' in Active Directory.\nUsing "
                  "'LDAP://cn=Gone,cn=Users,dc=drelm,dc=test'.",
                  ""},
        CheckCase{"MemberWithoutMail", kGroupLocal, u"Mixed", "", u"", u"", false,
                  "The group 'Mixed' is in Active Directory but the user 'Nomail' does not have an e-mail address.",
                  "The group 'Mixed' has 1 users without e-mail addresses"},
        CheckCase{"Cycle", kGroupLocal, u"CycleA", "", u"", u"", false,
                  "Successfully found the group 'CycleA' in Active Directory.", ""},
        CheckCase{"SelfLoop", kGroupLocal, u"SelfLoop", "", u"", u"", false,
                  "Successfully found the group 'SelfLoop' in Active Directory.", ""},
        CheckCase{"DnAndFilterSpecials", kGroupLocal, u"Ops, R=D (x*)", "", u"", u"", false,
                  "Successfully found the group 'Ops, R=D (x*)' in Active Directory.", ""},
        CheckCase{"GlobalCataloguePath", kGroupLocal, u"Sales", "GC://%gc/cn=Sales,cn=Users,dc=drelm,dc=test", u"",
                  u"", false, "Successfully found the group 'Sales' in Active Directory.", ""},
        CheckCase{"Logon", kGroupLocalSecure, u"Team", "", u"cn=Binder,cn=Users,dc=drelm,dc=test", u"binder-pass1",
                  false, "Successfully found the group 'Team' in Active Directory.", ""},
        CheckCase{"WrongPassword", kGroupLocalSecure, u"Team", "", u"cn=Binder,cn=Users,dc=drelm,dc=test", u"wrong",
                  true, "Error: Logon failure: unknown user name or bad password.", ""},
        CheckCase{"RemoteServerNotAName", kGroupRemote, u"Team", "", u"", u"", true,
                  "Error: 'dc1/cn=x' is not a server name or an IP address.", ""}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.label); });

// A server that takes the connection but never answers: the check ends within the directory's
// time limit and says so, instead of holding the console.
TEST(GroupCheckTimeLimit, ASilentServerEndsTheCheckWithAnError) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, so the system picks a free one; getsockname below
  // reads back which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Nothing ever calls accept. The system still completes the connection from the listen queue, so
  // the client connects and then waits for an answer that does not come.
  ASSERT_EQ(listen(fd, 4), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  // Set only after the last ASSERT of the set-up, so an early return cannot leave the short limit
  // behind for later tests.
  setenv("DRELM_LDAP_TIMEOUT", "1", 1);
  GroupTarget target;
  target.name = u"Sales";
  target.path = Utf8ToUtf16("LDAP://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) +
                            "/cn=Sales,cn=Users,dc=drelm,dc=test");
  const auto start = std::chrono::steady_clock::now();
  const GroupCheckReport report = CheckDirectoryGroup(target);
  const auto took = std::chrono::steady_clock::now() - start;
  // Removed before the results are checked, so the other tests run with their usual limit.
  unsetenv("DRELM_LDAP_TIMEOUT");
  close(fd);
  EXPECT_TRUE(report.failed);
  // rfind with position 0 tests for a prefix; the wording after "Error: " is left open.
  EXPECT_EQ(Utf16ToUtf8(report.text).rfind("Error: ", 0), 0u) << Utf16ToUtf8(report.text);
  // The bound is far above the limit set, so a slow machine passes while a check that hangs does
  // not.
  EXPECT_LT(took, std::chrono::seconds(10));
}

class GroupPickerTest : public ConsoleStoreTest {
 protected:
  // The factory returns a null node; the test drives node_ directly and needs data_ only as an
  // argument of the menu command.
  CComponentData data_{module_, [](bool) { return std::unique_ptr<CNodesBase>(); }};
  CGroups node_{module_};
};

TEST_F(GroupPickerTest, AddFillsThePathAndTheDirectoryNameOfThePickedGroup) {
  // The comma and the equals sign are escaped with backslashes because they are inside a DN value.
  // The picked name below is the same name without the escapes, and both forms must survive being
  // stored.
  const std::u16string path = Utf8ToUtf16("LDAP://127.0.0.1:" + std::to_string(slapd->port()) +
                                          "/cn=Ops\\, R\\=D (x*),cn=Users,dc=drelm,dc=test");
  host_.pick_result = 0;
  host_.picked.path = path;
  host_.picked.name = u"Ops, R=D (x*)";
  // The script has to be in place before the command, which opens the dialog and runs it. It
  // presses Add, checks both fields, then confirms.
  host_.dialog_script = [&](DialogPage& dialog, PageSite& site) {
    dialog.OnCommand(site, kGroupAddButton, ControlEvent::kClicked);
    EXPECT_EQ(dialog.Text(kGroupPathField), path);
    EXPECT_EQ(Utf16ToUtf8(dialog.Text(kGroupNameField)), "Ops, R=D (x*)");
    // If OnOk refuses, the dialog ends as cancelled and the checks of the stored values fail.
    return dialog.OnOk(site) ? mb::kIdOk : mb::kIdCancel;
  };
  ASSERT_EQ(node_.OnMenuCommand(data_, host_, kCommandNewDirectoryGroup), kSOk);
  ASSERT_EQ(host_.pick_kinds.size(), 1u);
  // The store holds no user groups yet, so the new one gets index 0.
  const std::u16string key = EntryKey(kWorkingUserGroupsKey, 0);
  EXPECT_EQ(Text(key, u"Name"), "Ops, R=D (x*)");
  EXPECT_EQ(Utf8ToUtf16(Text(key, u"DN")), path);
  // Zero means enabled in this value.
  EXPECT_EQ(Dword(key, u"Enabled"), 0u);

  // The stored group checks out through the row's own values.
  node_.OnShow(host_, true, 1);
  // The three built-in groups take rows 0 to 2, so the first user group is child 3. Its Target is
  // built from the stored values, which proves that the escaped path still finds the group.
  const GroupCheckReport report = CheckDirectoryGroup(static_cast<CGroup*>(node_.GetChild(3))->Target());
  EXPECT_EQ(Utf16ToUtf8(report.text), "Successfully found the group 'Ops, R=D (x*)' in Active Directory.");
}

}  // namespace
}  // namespace drelm::console::testing
