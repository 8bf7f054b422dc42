// The user class's attribute names against what ldapsearch reads from the server's
// subschema (ldapsearch as the oracle; scripts/ldap-class-attributes resolves the superior
// classes).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/directory/directory_info.h"
#include "common/directory/tests/slapd_fixture.h"
#include "common/testing/test_process.h"
#include "platform/text/utf.h"

namespace drelm::common {
namespace {

namespace dir = platform::directory;

// Obtains the attribute names of the user class twice, from the helper and from ldapsearch with a
// script, and compares the two lists. The test starts its own slapd, and Start points the helper
// at the same server that ldapsearch is given. Each program writes a file that the next step
// reads, so its success is asserted before its output is used.
TEST(DirectorySchemaOracle, UserClassAttributesMatchLdapsearch) {
  testing::SlapdFixture slapd;
  ASSERT_TRUE(slapd.Start({std::string(DRELM_TEST_DIR) + "/fixtures/tree.ldif"}));

  const std::string dir = common::testing::MakeTempDir();
  const std::string ldif = dir + "/subschema.ldif";
  // Without ldif-wrap=no ldapsearch would fold long schema definitions over several lines.
  ASSERT_EQ(common::testing::RunProgram({"/usr/bin/ldapsearch", "-x", "-LLL", "-o", "ldif-wrap=no",
                                         "-H", slapd.Uri(), "-b", "cn=Subschema", "-s", "base",
                                         "(objectClass=subschema)", "objectClasses",
                                         "attributeTypes"},
                                        "", ldif),
            0);
  const std::string listed = dir + "/attributes.txt";
  ASSERT_EQ(common::testing::RunProgram({"/usr/bin/python3", std::string(DRELM_SOURCE_DIR) + "/scripts/ldap-class-attributes",
                                         ldif, "user"},
                                        "", listed),
            0);
  std::vector<std::string> expected;
  std::istringstream lines(common::testing::ReadFileBytes(listed));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) expected.push_back(line);
  // Guards the comparison: two empty lists would be equal and prove nothing.
  ASSERT_GT(expected.size(), 100u) << "the user class carries the AD and person attributes";

  std::vector<std::u16string> names;
  ASSERT_EQ(GetUserClassAttributes(nullptr, nullptr, nullptr, &names), dir::kSOk);
  std::vector<std::string> actual;
  for (const std::u16string& name : names) actual.push_back(platform::text::Utf16ToUtf8(name));
  // Comparing vectors makes order and duplicates count, not just the set of names.
  EXPECT_EQ(actual, expected) << "every mandatory name, then every optional one, each once";

  // An unknown class below the schema path and a path outside the schema must give different
  // errors.
  EXPECT_EQ(GetUserClassAttributes(u"LDAP://schema/noSuchClass", nullptr, nullptr, &names),
            dir::kEDsNoSuchObject);
  EXPECT_EQ(GetUserClassAttributes(u"LDAP://CN=x", nullptr, nullptr, &names),
            dir::kEAdsBadPathname);
  EXPECT_EQ(GetUserClassAttributes(nullptr, nullptr, nullptr, nullptr), dir::kEPointer);
}

}  // namespace
}  // namespace drelm::common
