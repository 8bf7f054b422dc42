// Directory helpers against a real slapd (scripts/slapd-fixture) holding the fixture tree
// tests/fixtures/tree.ldif: users with and without mail, nested groups, a group
// cycle, the engine's built-in group names and a user whose mail contains "*".
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/directory/directory.h"
#include "common/directory/directory_info.h"
#include "common/directory/directory_search.h"
#include "common/directory/tests/slapd_fixture.h"
#include "platform/text/utf.h"

namespace drelm::common {
namespace {

namespace dir = platform::directory;
using platform::text::Utf16ToUtf8;
using platform::text::Utf8ToUtf16;

// Runs the directory helpers against one slapd that a global gtest environment starts before the
// first test and stops after the last. Most checks are tables of input, expected result code and
// expected list, where order and repeats count and the label names the row that failed. The
// helpers find the server through the DRELM_LDAP_URI variable that the fixture's Start sets, so no
// test passes it to them. Tests that need another timeout or profile set a variable for their own
// scope only.
constexpr char16_t kBinder[] = u"cn=Binder,cn=Users,dc=drelm,dc=test";
constexpr char16_t kBinderPassword[] = u"binder-pass1";

// Points into the environment object and is null until SetUp runs, so case tables carry a
// placeholder for the port instead of reading it during static initialisation.
testing::SlapdFixture* slapd = nullptr;

class SlapdEnvironment : public ::testing::Environment {
 public:
  // A fatal failure here makes gtest skip the tests, so none of them runs without its server.
  void SetUp() override {
    slapd = &fixture_;
    ASSERT_TRUE(fixture_.Start({std::string(DRELM_TEST_DIR) + "/fixtures/tree.ldif"}))
        << "the private slapd did not start";
  }
  void TearDown() override { fixture_.Stop(); }

 private:
  testing::SlapdFixture fixture_;
};

// The registration has to happen before RUN_ALL_TESTS, which an initialiser at namespace scope
// guarantees without a main of our own. gtest takes ownership of the object and deletes it; the
// variable exists only to make the call happen.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SlapdEnvironment);

// Names - "name <mail>" of each record, in list order.
std::vector<std::string> Names(const GroupMemberList& list) {
  std::vector<std::string> out;
  // An absent name or mail prints as "?", so it can't be confused with an empty one: a record
  // without mail gives "Bob <?>".
  for (const GroupMemberRecord& r : list)
    out.push_back(Utf16ToUtf8(r.name.value_or(u"?")) + " <" + Utf16ToUtf8(r.mail.value_or(u"?")) +
                  ">");
  return out;
}

std::vector<std::string> Members(std::initializer_list<const char*> users) {
  std::vector<std::string> out;
  for (const char* user : users) {
    std::string mail(user);
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char& c : mail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.push_back(std::string(user) + " <" + mail + "@drelm.test>");
  }
  return out;
}

struct GroupCase {
  const char* label;
  std::u16string group;  // a name, or a path (%GC% is the catalogue port)
  std::vector<std::string> members;
};

std::u16string WithGcPort(std::u16string text) {
  size_t at = text.find(u"%GC%");
  if (at != std::u16string::npos) text.replace(at, 4, Utf8ToUtf16(std::to_string(slapd->gc_port())));
  return text;
}

TEST(DirectoryGroups, MemberListsWithoutCredentials) {
  // Members are compared in order, so the nested group's users must appear at the position of that
  // group, not at the end.
  const GroupCase cases[] = {
      {"nested group expanded where it stands", u"Sales", Members({"Alice", "Bob", "Carol", "Dave"})},
      {"lower-case LDAP path", u"ldap://cn=sales,cn=users,dc=drelm,dc=test",
       Members({"Alice", "Bob", "Carol", "Dave"})},
      {"GC path with server and port", u"GC://127.0.0.1:%GC%/CN=Sales,CN=Users,DC=drelm,DC=test",
       Members({"Alice", "Bob", "Carol", "Dave"})},
      {"members without mail left out", u"Mixed", Members({"Alice", "Bob"})},
      {"only members without mail", u"NoMailGroup", {}},
      {"cycle of two groups ends", u"CycleA", Members({"Xavier", "Eve"})},
      {"group containing itself", u"SelfLoop", Members({"Alice"})},
      {"name with a comma is escaped", u"Sales, Europe", Members({"Bob"})},
      {"built-in exempt users", u"Disclaimer exempt users", Members({"Alice"})},
      {"built-in disclaimer users", u"Disclaimer users", Members({"Alice", "Bob"})},
      {"built-in exempt recipients", u"Disclaimer exempt recipients", Members({"Dave"})},
  };
  for (const GroupCase& c : cases) {
    // The stale record and the count of 99 prove that the call replaces both outputs, even for a
    // group that yields nobody.
    GroupMemberList list{MakeGroupMemberRecord(u"stale", u"stale@x")};
    size_t count = 99;
    HResult hr = GetGroupMemberListDefault(WithGcPort(c.group), &list, &count);
    // kSFalse is the normal result of a finished listing, also when the list is empty, so callers
    // can't test for kSOk alone.
    EXPECT_EQ(hr, dir::kSFalse) << c.label;
    EXPECT_EQ(Names(list), c.members) << c.label;
    EXPECT_EQ(count, c.members.size()) << c.label;
  }
}

TEST(DirectoryGroups, RecordsCarryHashes) {
  GroupMemberList list;
  // The count pointer is optional; null is passed here.
  ASSERT_EQ(GetGroupMemberListDefault(u"Team", &list, nullptr), dir::kSFalse);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name_hash, HashWideString(u"Carol"));
  EXPECT_EQ(list[0].mail_hash, HashWideString(u"carol@drelm.test"));
  // The hashes depend on case but the lookup does not, so an address in other case must still be
  // found.
  EXPECT_TRUE(FindGroupMember(list, nullptr, u"CAROL@drelm.test"));
}

struct CredentialCase {
  const char* label;
  const char16_t* user;
  const char16_t* password;
  HResult result;
  std::vector<std::string> members;
};

TEST(DirectoryGroups, CredentialsDecideWhatIsVisible) {
  const std::u16string restricted = u"LDAP://CN=Restricted,OU=Private,DC=drelm,DC=test";
  // A refused logon and an entry the caller may not see must stay distinguishable: the first gives
  // kELogonFailure, the second kEDsNoSuchObject. The empty password matters because an LDAP simple
  // bind with a name and no password can succeed as anonymous, which would hide the failed logon.
  // A null password is a different case: the user name is then not used to log on.
  const CredentialCase cases[] = {
      {"right password, nested group read with the same logon", kBinder, kBinderPassword,
       dir::kSFalse, Members({"Carol", "Eve", "Dave"})},
      {"wrong password", kBinder, u"wrong", dir::kELogonFailure, {}},
      {"empty password is refused, not bound anonymously", kBinder, u"", dir::kELogonFailure, {}},
      {"unknown user", u"cn=Nobody,cn=Users,dc=drelm,dc=test", u"x", dir::kELogonFailure, {}},
      {"user without password uses own identity", kBinder, nullptr, dir::kEDsNoSuchObject, {}},
      {"no credentials", nullptr, nullptr, dir::kEDsNoSuchObject, {}},
  };
  for (const CredentialCase& c : cases) {
    GroupMemberList list;
    size_t count = 0;
    EXPECT_EQ(GetGroupMemberList(restricted, &list, &count, c.user, c.password), c.result)
        << c.label;
    EXPECT_EQ(Names(list), c.members) << c.label;
    EXPECT_EQ(count, c.members.size()) << c.label;
  }
}

TEST(DirectoryGroups, BindFailures) {
  DirectoryGroup group;
  EXPECT_EQ(OpenDirectoryGroup(u"NoSuchGroup", &group, nullptr, nullptr), dir::kEDsNoSuchObject);
  EXPECT_EQ(OpenDirectoryGroup(u"Alice", &group, nullptr, nullptr), dir::kENoInterface)
      << "a user is not a group";
  // Port 1 on loopback is expected to have no listener, so the connection itself fails, unlike the
  // two lookups above that reach the server.
  EXPECT_EQ(OpenDirectoryGroup(u"LDAP://127.0.0.1:1/CN=Sales,CN=Users,DC=drelm,DC=test", &group,
                               nullptr, nullptr),
            dir::kEDsServerDown);
  std::u16string name = u"unchanged";
  EXPECT_EQ(GetDirectoryObjectNameDefault(u"LDAP://CN=Sales\\, Europe,CN=Users,DC=drelm,DC=test",
                                          &name),
            dir::kSOk);
  EXPECT_EQ(name, u"Sales, Europe");
  // A failed lookup must leave the output alone: the name from the previous call is still there
  // afterwards.
  EXPECT_EQ(GetDirectoryObjectNameDefault(u"LDAP://CN=Gone,CN=Users,DC=drelm,DC=test", &name),
            dir::kEDsNoSuchObject);
  EXPECT_EQ(name, u"Sales, Europe");
}

// ScopedEnv - one environment variable set for the scope of a test.
class ScopedEnv {
 public:
  // Only the pointer to the name is kept for the destructor, so pass a literal or a string that
  // outlives the object. The destructor also runs when an ASSERT leaves the test early.
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

TEST(DirectoryGroups, StalledServerTimesOut) {
  // A listener that completes the TCP handshake but never answers.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname below
  // reads it back for the path.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes handshakes for queued connections without any accept call, so the client
  // connects and then waits for an answer that never comes.
  ASSERT_EQ(listen(fd, 4), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ScopedEnv timeout("DRELM_LDAP_TIMEOUT", "1");
  const std::u16string path = u"LDAP://127.0.0.1:" + Utf8ToUtf16(std::to_string(ntohs(addr.sin_port))) +
                              u"/CN=Sales,CN=Users,DC=drelm,DC=test";
  GroupMemberList list;
  size_t count = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(GetGroupMemberListDefault(path, &list, &count), dir::kETimeout);
  // The ceiling is far above the configured timeout of 1, so a slow machine doesn't fail the test
  // while an endless wait does.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
      << "the call must not wait for the server without end";
  EXPECT_TRUE(list.empty());
  close(fd);
}

TEST(DirectoryProfiles, RfcServerGroupsAndUsers) {
  ScopedEnv profile("DRELM_LDAP_PROFILE", "rfc");
  GroupMemberList list;
  size_t count = 0;
  // Staff holds Ann, Leads (Ben, Staff again, Unique with Ann) and Cy, who has no mail.
  EXPECT_EQ(GetGroupMemberListDefault(u"LDAP://cn=Staff,ou=People,dc=drelm,dc=test", &list, &count),
            dir::kSFalse);
  // Ann appears twice because she is reached through Staff and through Unique: repeated users are
  // kept and counted, while the second visit to Staff adds nothing.
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Ann Rfc <ann@rfc.test>", "Ben Rfc <ben@rfc.test>",
                                                   "Ann Rfc <ann@rfc.test>"}));
  EXPECT_EQ(count, 3u);

  std::vector<DirectorySearchRow> rows;
  const std::vector<std::u16string> names{u"cn", u"uid"};
  EXPECT_EQ(FindDirectoryUser(u"mail=ben@rfc.test", names, &rows, nullptr, nullptr, 30),
            dir::kSAdsNoMoreRows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].values[0].text, u"Ben Rfc");
  EXPECT_EQ(rows[0].values[1].text, u"ben");
  // The same vector still holds Ben's row here, so the empty result also shows that a search
  // clears it first.
  EXPECT_EQ(FindDirectoryUser(u"mail=alice@drelm.test", names, &rows, nullptr, nullptr, 30),
            dir::kSAdsNoMoreRows);
  EXPECT_TRUE(rows.empty()) << "AD-style users are not users of the RFC profile";

  char16_t context[64];
  EXPECT_EQ(GetDefaultNamingContext(context, 64, nullptr, nullptr, nullptr), dir::kSOk);
  EXPECT_EQ(std::u16string(context), u"LDAP://dc=drelm,dc=test") << "from namingContexts";
}

TEST(DirectoryNaming, DefaultNamingContext) {
  char16_t buffer[64];
  EXPECT_EQ(GetDefaultNamingContext(buffer, 64, nullptr, nullptr, nullptr), dir::kSOk);
  EXPECT_EQ(std::u16string(buffer), u"LDAP://dc=drelm,dc=test");
  EXPECT_EQ(GetDefaultNamingContext(buffer, 64, u"CN=Users", nullptr, nullptr), dir::kSOk);
  EXPECT_EQ(std::u16string(buffer), u"LDAP://CN=Users,dc=drelm,dc=test");
  // The full text has 23 characters and can't fit in 10. The buffer still holds the previous
  // result, so the check of its first character proves that it is emptied instead of cut short.
  EXPECT_EQ(GetDefaultNamingContext(buffer, 10, nullptr, nullptr, nullptr),
            dir::kEInsufficientBuffer);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(GetDefaultNamingContext(nullptr, 10, nullptr, nullptr, nullptr), dir::kEInvalidArg);
}

// Rows - the text of each row's first value.
std::vector<std::string> FirstTexts(const std::vector<DirectorySearchRow>& rows) {
  std::vector<std::string> out;
  // at(0) throws on a row without values, which gtest reports as a failure; "-" stands for a value
  // that has no text.
  for (const DirectorySearchRow& row : rows)
    out.push_back(row.values.at(0).text ? Utf16ToUtf8(*row.values[0].text) : "-");
  return out;
}

TEST(DirectorySearch, SenderAddressIsMatchedLiterally) {
  const std::vector<std::u16string> names{u"name"};
  struct {
    const char* label;
    std::u16string term;
    std::vector<std::string> found;
  } cases[] = {
      {"plain address", u"mail=alice@drelm.test", {"Alice"}},
      {"address in other case", u"mail=ALICE@drelm.test", {"Alice"}},
      {"filter injection finds nothing", u"mail=x*)(mail=*", {}},
      {"star is a character, not a wildcard", u"mail=star*user@drelm.test", {"Star"}},
      {"unknown address", u"mail=nobody@drelm.test", {}},
  };
  for (const auto& c : cases) {
    std::vector<DirectorySearchRow> rows;
    // Finding nobody is not an error: the result is the same as after the last row of a match.
    EXPECT_EQ(FindDirectoryUser(c.term, names, &rows, nullptr, nullptr, 30), dir::kSAdsNoMoreRows)
        << c.label;
    EXPECT_EQ(FirstTexts(rows), c.found) << c.label;
  }
  std::vector<DirectorySearchRow> rows;
  EXPECT_EQ(FindDirectoryUser(u"mail", names, &rows, nullptr, nullptr, 0), dir::kEInvalidArg);
  EXPECT_EQ(FindDirectoryUser(u"(mail=a)", names, &rows, nullptr, nullptr, 0), dir::kEInvalidArg);
  EXPECT_EQ(FindDirectoryUser(u"mail=a", names, nullptr, nullptr, nullptr, 0), dir::kEPointer);
}

TEST(DirectorySearch, ValuesConvertedByKind) {
  const std::vector<std::u16string> names{u"seeAlso",  u"showInAdvancedViewOnly", u"logonCount",
                                          u"lastLogon", u"whenCreated", u"jpegPhoto",
                                          u"telephoneNumber", u"description"};
  std::vector<DirectorySearchRow> rows;
  ASSERT_EQ(FindDirectoryUser(u"mail=alice@drelm.test", names, &rows, kBinder, kBinderPassword, 30),
            dir::kSAdsNoMoreRows);
  ASSERT_EQ(rows.size(), 1u);
  const DirectorySearchRow& row = rows[0];
  ASSERT_EQ(row.values.size(), names.size());
  // Eight attributes are requested and seven found; the absent one keeps its slot, so positions
  // still match the request.
  EXPECT_EQ(row.filled, 7u) << "description is absent";
  auto text = [&row](size_t i) {
    return row.values[i].text ? Utf16ToUtf8(*row.values[i].text) : std::string("-");
  };
  // Several values of one attribute are joined by single spaces.
  EXPECT_EQ(text(0),
            "cn=Bob,cn=Users,dc=drelm,dc=test cn=Carol,cn=Users,dc=drelm,dc=test "
            "cn=Dave,cn=Users,dc=drelm,dc=test");
  EXPECT_EQ(row.values[0].length, row.values[0].text->size());
  EXPECT_EQ(text(1), "True");
  EXPECT_EQ(text(2), "42");
  EXPECT_EQ(text(3), "133000000000000000");
  EXPECT_EQ(text(4), "2024-01-02 03:04:05");
  EXPECT_FALSE(row.values[5].text);
  // Fatal on purpose, since the next line dereferences the bytes.
  ASSERT_TRUE(row.values[5].bytes);
  EXPECT_EQ(*row.values[5].bytes, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(row.values[5].length, 8u);
  EXPECT_EQ(text(6), "+44 20 7946 0001");
  EXPECT_FALSE(row.values[7].text || row.values[7].bytes);
}

TEST(DirectorySearch, ObjectsForPickers) {
  std::vector<DirectoryObjectInfo> found;
  ASSERT_EQ(SearchDirectoryObjects(kDirectoryUsers, u"star", 0, &found, nullptr, nullptr),
            dir::kSOk);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, u"Star");
  EXPECT_EQ(found[0].object_class, u"user");
  EXPECT_EQ(found[0].path, u"LDAP://cn=Star,cn=Users,dc=drelm,dc=test");
  EXPECT_EQ(DirectoryObjectText(found[0], 3), u"star@drelm.test") << "principal name first";
  EXPECT_EQ(DirectoryObjectText(found[0], 4), u"");

  ASSERT_EQ(SearchDirectoryObjects(kDirectoryGroups, u"sales", 0, &found, nullptr, nullptr),
            dir::kSOk);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(DirectoryObjectText(found[1], 0), u"Sales, Europe");
  // The DN as the server writes it (slapd escapes the comma as a hex pair).
  EXPECT_EQ(DirectoryObjectText(found[1], 2), u"LDAP://cn=Sales\\2C Europe,cn=Users,dc=drelm,dc=test");

  ASSERT_EQ(SearchDirectoryObjects(kDirectoryUsers, u"*", 0, &found, nullptr, nullptr), dir::kSOk);
  ASSERT_EQ(found.size(), 1u) << "a star in the text is a character, not a wildcard";
  EXPECT_EQ(found[0].name, u"Star");
  EXPECT_EQ(SearchDirectoryObjects(kDirectoryUsers, u"*)(cn=*", 0, &found, nullptr, nullptr),
            dir::kSOk);
  EXPECT_TRUE(found.empty());
  // Reaching the limit is reported as a failure code, yet the first two objects stay in the list
  // and remain usable.
  EXPECT_EQ(SearchDirectoryObjects(kDirectoryUsers, u"", 2, &found, nullptr, nullptr),
            dir::kEDsSizeLimitExceeded);
  EXPECT_EQ(found.size(), 2u);
}

TEST(DirectoryInfo, ComputerNameAlwaysWritesAText) {
  char16_t buffer[256];
  EXPECT_EQ(GetADComputerName(buffer, 256), dir::kSOk) << "the host's own name when not in the directory";
  EXPECT_NE(buffer[0], 0);
  std::u16string text;
  // Any negative result passes, since only the failure and the empty text matter here.
  EXPECT_LT(GetCurrentUserAttribute(u"mail", &text), 0) << "this process's user has no account";
  EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace drelm::common
