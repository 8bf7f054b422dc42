// The user class's attribute names against what ldapsearch reads from the server's
// subschema (ldapsearch as the oracle; a short script resolves the superior classes).
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/directory/directory_info.h"
#include "common/testing/python_oracle.h"
#include "common/directory/tests/slapd_fixture.h"
#include "common/testing/test_process.h"
#include "platform/text/utf.h"

namespace drelm::common {
namespace {

namespace dir = platform::directory;

// Reads "objectClasses:" and "attributeTypes:" lines of unwrapped LDIF; prints the class's
// MUST and MAY names with those of its superiors, one per line, under each attribute type's
// first name.
constexpr char kClassAttributes[] = R"PY(
import re, sys
text = open(sys.argv[1]).read()
classes, first_name = {}, {}
def names(spec):
    spec = spec.strip()
    if spec.startswith("("):
        spec = spec[1:-1]
    return [n.strip().strip("'") for n in re.split(r"\$|\s+", spec) if n.strip()]
for line in text.splitlines():
    kind, _, value = line.partition(": ")
    m = re.search(r"NAME\s+(\(\s*[^)]*\)|'[^']*')", value)
    if not m:
        continue
    all_names = [n for n in names(m.group(1))]
    if kind == "attributeTypes":
        oid = value.split()[1]
        for n in all_names + [oid]:
            first_name[n.lower()] = all_names[0]
    elif kind == "objectClasses":
        def part(word):
            p = re.search(word + r"\s+(\([^)]*\)|\S+)", value)
            return names(p.group(1)) if p else []
        entry = (part("SUP"), part("MUST"), part("MAY"))
        for n in all_names:
            classes[n.lower()] = entry
order, todo, seen = [], [sys.argv[2] if len(sys.argv) > 2 else "user"], set()
while todo:
    c = todo.pop(0).lower()
    if c in seen or c not in classes:
        continue
    seen.add(c)
    order.append(classes[c])
    todo += classes[c][0]
out = set()
for sup, must, may in order:
    for n in must + may:
        out.add(first_name.get(n.lower(), n))
print("\n".join(sorted(out, key=str.lower)))
)PY";

TEST(DirectorySchemaOracle, UserClassAttributesMatchLdapsearch) {
  testing::SlapdFixture slapd;
  ASSERT_TRUE(slapd.Start({std::string(DRELM_TEST_DIR) + "/fixtures/tree.ldif"}));

  const std::string dir = common::testing::MakeTempDir();
  const std::string ldif = dir + "/subschema.ldif";
  ASSERT_EQ(common::testing::RunProgram({"/usr/bin/ldapsearch", "-x", "-LLL", "-o", "ldif-wrap=no",
                                         "-H", slapd.Uri(), "-b", "cn=Subschema", "-s", "base",
                                         "(objectClass=subschema)", "objectClasses",
                                         "attributeTypes"},
                                        "", ldif),
            0);
  common::testing::PythonResult oracle =
      common::testing::RunPython(kClassAttributes, common::testing::ReadFileBytes(ldif));
  ASSERT_EQ(oracle.status, 0) << oracle.output;
  std::set<std::string> expected;
  std::istringstream lines(oracle.output);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) expected.insert(line);
  ASSERT_GT(expected.size(), 100u) << "the user class carries the AD and person attributes";

  std::vector<std::u16string> names;
  ASSERT_EQ(GetUserClassAttributes(nullptr, nullptr, nullptr, &names), dir::kSOk);
  std::set<std::string> actual;
  for (const std::u16string& name : names) actual.insert(platform::text::Utf16ToUtf8(name));
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(actual.size(), names.size()) << "each name once";
  EXPECT_EQ(platform::text::Utf16ToUtf8(names.front()), "objectClass") << "mandatory names first";

  EXPECT_EQ(GetUserClassAttributes(u"LDAP://schema/noSuchClass", nullptr, nullptr, &names),
            dir::kEDsNoSuchObject);
  EXPECT_EQ(GetUserClassAttributes(u"LDAP://CN=x", nullptr, nullptr, &names),
            dir::kEAdsBadPathname);
  EXPECT_EQ(GetUserClassAttributes(nullptr, nullptr, nullptr, nullptr), dir::kEPointer);
}

}  // namespace
}  // namespace drelm::common
