// The installer actions on a temporary machine store, through a recording installation.
#include "setup/actions/installer_actions.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/registry/registry.h"
#include "setup/progress/tests/rooted_store.h"
#include "setup/actions/install_folders.h"
#include "setup/progress/product_key.h"

namespace drelm::setup::actions {
namespace {

namespace fs = std::filesystem;
using platform::registry::HKEY_CURRENT_USER;
using platform::registry::HKEY_LOCAL_MACHINE;

// Recorded - an installation that keeps what the action set and said.
struct Recorded {
  std::map<std::string, std::string> given, set;
  std::vector<std::pair<uint32_t, std::string>> messages;
  bool refuseSet = false;
  std::string last;
  // The three callbacks capture nothing, so they reach this object through the context pointer
  // given last. A copy of a Recorded would still read from and write to the original; use each one
  // where it was made.
  TesselInstaller installer{
      [](void* c, const char* name) {
        auto* r = static_cast<Recorded*>(c);
        // The caller receives a bare pointer, so the text is parked in last, where it stays valid
        // until the next property is read. A property missing from given reads as empty text, not
        // as null.
        r->last = r->given.count(name) ? r->given[name] : "";
        return r->last.c_str();
      },
      [](void* c, const char* name, const char* value) -> int32_t {
        auto* r = static_cast<Recorded*>(c);
        // Any non-zero result is a refusal, and a refused value leaves no trace in set.
        if (r->refuseSet) return 1;
        r->set[name] = value;
        return 0;
      },
      [](void* c, uint32_t kind, const char* text) { static_cast<Recorded*>(c)->messages.emplace_back(kind, text); },
      this};
  // The session is built on a pointer into this object, so keep the Recorded alive as long as the
  // session is used.
  InstallerSession Session() { return InstallerSession(&installer); }
};

class InstallerActionsTest : public setup::testing::RootedStoreTest {
 protected:
  // A failed ASSERT here leaves only this helper, not the calling test. Zero must be passed as 0u:
  // a plain 0 converts equally well to a number and to a null text pointer, which makes the two
  // overloads ambiguous.
  static void Put(const std::u16string& key, const char16_t* name, uint32_t value) {
    ASSERT_EQ(common::RegWriteDword(HKEY_LOCAL_MACHINE, key.c_str(), name, value), 1);
  }
  static void Put(const std::u16string& key, const char16_t* name, const char* text) {
    ASSERT_EQ(common::RegWriteStringA(HKEY_LOCAL_MACHINE, key.c_str(), name, text), 1);
  }
  // The buffer starts zeroed, so an absent value and an empty one both come back as "". Tests that
  // need to tell them apart ask RegValueExists instead.
  static std::string Text(const std::u16string& key, const char16_t* name) {
    char text[512] = {};
    common::RegReadStringAOrEmpty(HKEY_LOCAL_MACHINE, key.c_str(), name, text, sizeof text);
    return text;
  }
  const std::u16string product_ = kProductKey;
};

// The rows pin the boundaries: build 6943 gives type 1 and 6944 gives type 2, while product major
// 8 gives type 3 even with an empty services path and build 0. "C:\" has only 3 characters, so
// build 7000 beside it counts for nothing.
TEST_F(InstallerActionsTest, MailServerDetectionSetsTypeAndProperties) {
  struct Row {
    const char* name;
    const char* services;  // null: no Exchange key
    uint32_t newestBuild, productMajor, type;
    const char* exchange;
    const char* title;
  } rows[] = {
      {"no Exchange", nullptr, 0, 0, 0, "no", "for IIS SMTP"},
      {"Exchange 2000", "C:\\Exchsrvr", 6943, 0, 1, "00", "for Exchange 2000"},
      {"Exchange 2003 from build 6944", "C:\\Exchsrvr", 6944, 7, 2, "03", "for Exchange 2003"},
      {"Exchange 2007 by product major", "", 0, 8, 3, "07", "for Exchange 2007"},
      {"a services path of 3 characters is none", "C:\\", 7000, 0, 0, "no", "for IIS SMTP"},
  };
  for (const Row& r : rows) {
    (void)common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kExchangeSetupKey);
    // The rows share one store, so the key was cleared first; otherwise a row without Exchange
    // would see the values of the row before it.
    if (r.services != nullptr) {
      Put(kExchangeSetupKey, u"Services", r.services);
      Put(kExchangeSetupKey, u"NewestBuild", r.newestBuild);
      Put(kExchangeSetupKey, u"MsiProductMajor", r.productMajor);
    }
    Recorded installation;
    EXPECT_EQ(ValidateMailServer(installation.Session()), 0u) << r.name;
    EXPECT_EQ(installation.set["Exchange"], r.exchange) << r.name;
    EXPECT_EQ(installation.set["TitleExt"], r.title) << r.name;
    // The folder is set even when no server is found. Without a services path it begins with the
    // backslash, and "C:\" yields two backslashes in a row.
    EXPECT_EQ(installation.set["AgentDir"],
              std::string(r.services ? r.services : "") + "\\TransportRoles\\Agents\\RoutingAgents\\LornDisclaimerAgent")
        << r.name;
    // The type is not cleared between rows, but neighbouring rows expect different types (0, 1, 2,
    // 3, 0), so a row that wrote nothing would still fail. In the first row the default 99 does
    // that job.
    EXPECT_EQ(common::RegReadDword(HKEY_LOCAL_MACHINE, kProductKey, u"Mail delivery type", 99), r.type) << r.name;
  }
}

TEST_F(InstallerActionsTest, DetectionFailsTheInstallationWhenItCannotSetItsProperty) {
  Recorded installation;
  installation.refuseSet = true;
  EXPECT_EQ(ValidateMailServer(installation.Session()), 1603u);
  // Every set is refused, yet just one message is expected. The count is asserted first because
  // the next line indexes the list.
  ASSERT_EQ(installation.messages.size(), 1u);
  EXPECT_EQ(installation.messages[0], (std::pair<uint32_t, std::string>{0x02000010u, "Failed to set the Exchange state."}));
}

TEST_F(InstallerActionsTest, UpgradeMovesOldDisclaimerTextsAndGroupScopes) {
  const std::u16string plain = product_ + u"\\Disclaimers\\PlainText";
  // Count covers the numbered subkeys 0 to 2. Positioning selects where the old text goes: 4 to
  // the signature, 0 to the bottom, and 1 to neither.
  Put(plain, u"Count", 3);
  Put(plain + u"\\0", u"Disclaimer", "old signature text");
  Put(plain + u"\\0", u"Positioning", 4);
  Put(plain + u"\\1", u"Disclaimer", "old bottom text");
  Put(plain + u"\\1", u"Positioning", 0u);
  // This entry already has a new-style text, which must win over "old bottom text".
  Put(plain + u"\\1", u"Bottom disclaimer", "kept");
  Put(plain + u"\\2", u"Disclaimer", "top only");
  Put(plain + u"\\2", u"Positioning", 1);
  const std::u16string groups = product_ + u"\\Groups\\User-defined";
  Put(groups, u"Count", 3);
  // The groups cover three cases: the external-only flag becomes scope 1, no flag becomes scope 2,
  // and a scope already present (7) is left as it is.
  Put(groups + u"\\0", u"External only", 1);
  Put(groups + u"\\1", u"Name", "internal and external");
  Put(groups + u"\\2", u"Apply group to", 7);

  Recorded installation;
  EXPECT_EQ(UpgradeSettings(installation.Session()), 0u);
  EXPECT_EQ(Text(plain + u"\\0", u"Signature disclaimer"), "old signature text");
  EXPECT_EQ(Text(plain + u"\\1", u"Bottom disclaimer"), "kept");
  // Existence is checked rather than text, since Text would return "" for a value wrongly created
  // empty.
  EXPECT_FALSE(common::RegValueExists(HKEY_LOCAL_MACHINE, (plain + u"\\2").c_str(), u"Signature disclaimer"));
  EXPECT_FALSE(common::RegValueExists(HKEY_LOCAL_MACHINE, (plain + u"\\2").c_str(), u"Bottom disclaimer"));
  EXPECT_EQ(common::RegReadDword(HKEY_LOCAL_MACHINE, (groups + u"\\0").c_str(), u"Apply group to", 0), 1u);
  EXPECT_EQ(common::RegReadDword(HKEY_LOCAL_MACHINE, (groups + u"\\1").c_str(), u"Apply group to", 0), 2u);
  EXPECT_EQ(common::RegReadDword(HKEY_LOCAL_MACHINE, (groups + u"\\2").c_str(), u"Apply group to", 0), 7u);
}

TEST_F(InstallerActionsTest, RemovalDoesNothingWithoutFullInstallation) {
  Put(product_, u"Status", 2);
  // Removal clears the product key of the current user as well as the machine's, so both hives
  // need something to lose.
  ASSERT_EQ(common::RegWriteDword(HKEY_CURRENT_USER, kProductKey, u"Column width", 5), 1);
  Recorded installation;
  EXPECT_EQ(RemoveEngine(installation.Session()), 0u);
  EXPECT_EQ(RemoveSettings(installation.Session()), 0u);
  EXPECT_EQ(common::RegReadDword(HKEY_LOCAL_MACHINE, kProductKey, u"Status", 0), 2u);

  // This flag alone turns the same call from a successful no-op into a removal. It lies under the
  // product key and disappears with it.
  Put(product_, u"Full installation", 1);
  EXPECT_EQ(RemoveSettings(installation.Session()), 0u);
  EXPECT_FALSE(common::RegKeyExists(HKEY_LOCAL_MACHINE, kProductKey));
  EXPECT_FALSE(common::RegKeyExists(HKEY_CURRENT_USER, kProductKey));
}

TEST_F(InstallerActionsTest, FoldersFollowTheSettings) {
  EXPECT_EQ(CreateProductFolders(), static_cast<int32_t>(0x80070006u)) << "no installation path";

  // The trailing slash matters: folder names are appended to this text directly, as in install +
  // "Mail archive".
  const std::string install = (dir_ / "install").string() + "/";
  Put(product_, u"Installation path", install.c_str());
  EXPECT_EQ(CreateProductFolders(), 0) << "defaults: no archive, no mail details";
  EXPECT_FALSE(fs::exists(install + "Mail archive"));

  const std::u16string settings = kProductSettingsKey;
  Put(settings, u"Archive mail", 3);
  Put(settings, u"Save mail details", 0u);
  // Neither "details" nor "deep" exists yet, so missing parents have to be made too.
  Put(settings, u"Save mail details folder", (dir_ / "details" / "deep").c_str());
  EXPECT_EQ(CreateProductFolders(), 0);
  EXPECT_EQ(CreateProductFolders(), 0) << "existing folders count as made";
  for (const fs::path& folder : {fs::path(install + "Mail archive"), dir_ / "details" / "deep"}) {
    struct stat st{};
    ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
    // The mask drops the file type bits. 02770 is full access for owner and group plus setgid,
    // which lets new files inherit the folder's group. The exact comparison also catches a mode
    // cut by the umask: 0770 under umask 022 would be 0750.
    EXPECT_EQ(st.st_mode & 07777, 02770u) << folder;
    const group* g = getgrnam("drelm");
    ASSERT_NE(g, nullptr) << "the group drelm is made by scripts/install-deps";
    EXPECT_EQ(st.st_gid, g->gr_gid) << folder;
  }

  // A regular file in the middle of a path stops folder creation even for root, which a permission
  // bit would not.
  const std::string blocker = (dir_ / "file").string();
  FILE* f = fopen(blocker.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  Put(settings, u"Save mail details folder", (blocker + "/sub").c_str());
  EXPECT_EQ(CreateProductFolders(), static_cast<int32_t>(0x80004005u)) << "a file where a folder should be";
}

TEST_F(InstallerActionsTest, PermissionsMakeTheLogFolderAndGrantOnlyInAgentMode) {
  Recorded smtp;
  // No mail delivery type is stored yet, so this run makes the log folder but grants nothing.
  EXPECT_EQ(SetPermissionsAction(smtp.Session()), 0u);
  struct stat st{};
  ASSERT_EQ(stat(ProductLogFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  EXPECT_EQ(smtp.set["LogPermissions"], "no");

  // Type 3 is the one that detection stores for Exchange 2007; it switches the grants on.
  Put(product_, u"Mail delivery type", 3);
  Recorded agent;
  EXPECT_EQ(SetPermissionsAction(agent.Session()), 0u);
  EXPECT_EQ(agent.set["LogPermissions"], "yes");
  EXPECT_EQ(agent.set["RegistryPermissions"], "yes");
  EXPECT_TRUE(agent.messages.empty());
}

}  // namespace
}  // namespace drelm::setup::actions
