// Directory paths and LDAP escaping.
#include <gtest/gtest.h>

#include "platform/directory/directory_path.h"
#include "platform/directory/directory_schema.h"

namespace drelm::platform::directory {
namespace {

struct PathCase {
  const char* text;
  bool valid;
  PathScheme scheme;
  const char* server;
  PathTarget target;
  const char* dn_or_class;
};

constexpr auto L = PathScheme::kLdap;
constexpr auto G = PathScheme::kGlobalCatalog;
constexpr auto O = PathTarget::kObject;
constexpr auto R = PathTarget::kRootDse;
constexpr auto S = PathTarget::kSchemaClass;

TEST(DirectoryPath, ParsesEveryForm) {
  const PathCase cases[] = {
      {"LDAP://CN=Sales,CN=Users,DC=corp,DC=example", true, L, "", O, "CN=Sales,CN=Users,DC=corp,DC=example"},
      {"ldap://cn=sales,dc=x", true, L, "", O, "cn=sales,dc=x"},
      {"LDAP://dc1.corp.example/CN=Sales,DC=corp", true, L, "dc1.corp.example", O, "CN=Sales,DC=corp"},
      {"GC://gc.other.example:3268/CN=Sales,CN=Users,DC=other", true, G, "gc.other.example:3268", O, "CN=Sales,CN=Users,DC=other"},
      {"gc://10.0.0.5/CN=A,DC=b", true, G, "10.0.0.5", O, "CN=A,DC=b"},
      {"GC://[::1]:3268/CN=A", true, G, "[::1]:3268", O, "CN=A"},
      {"LDAP://rootDSE", true, L, "", R, ""},
      {"LDAP://ROOTDSE", true, L, "", R, ""},
      {"LDAP://dc1:389/rootDSE", true, L, "dc1:389", R, ""},
      {"LDAP://schema/user", true, L, "", S, "user"},
      {"LDAP://dc1/schema/computer", true, L, "dc1", S, "computer"},
      {"LDAP://", true, L, "", O, ""},
      {"LDAP://dc1", true, L, "dc1", O, ""},
      {"LDAP://CN=A\\/B,DC=x", true, L, "", O, "CN=A/B,DC=x"},
      {"LDAP://dc1/CN=A\\,B\\/C,DC=x", true, L, "dc1", O, "CN=A\\,B/C,DC=x"},
      {"Sales", false, L, "", O, ""},
      {"LDAP:/CN=x", false, L, "", O, ""},
      {"LDAP:///CN=x", false, L, "", O, ""},
      {"LDAP://host:0/CN=x", false, L, "", O, ""},
      {"LDAP://host:70000/CN=x", false, L, "", O, ""},
      {"LDAP://host:38x/CN=x", false, L, "", O, ""},
      {"LDAP://ho st/CN=x", false, L, "", O, ""},
  };
  for (const PathCase& c : cases) {
    std::optional<DirectoryPath> path = ParseDirectoryPath(c.text);
    ASSERT_EQ(path.has_value(), c.valid) << c.text;
    if (!path) continue;
    EXPECT_EQ(path->scheme, c.scheme) << c.text;
    EXPECT_EQ(path->server, c.server) << c.text;
    EXPECT_EQ(path->target, c.target) << c.text;
    EXPECT_EQ(c.target == S ? path->class_name : path->dn, c.dn_or_class) << c.text;
    // Formatting gives a path that parses to the same parts.
    std::optional<DirectoryPath> again = ParseDirectoryPath(FormatDirectoryPath(*path));
    ASSERT_TRUE(again) << c.text;
    EXPECT_EQ(again->server, path->server) << c.text;
    EXPECT_EQ(again->dn, path->dn) << c.text;
    EXPECT_EQ(again->target, path->target) << c.text;
  }
}

TEST(DirectoryPath, IsDirectoryPathIgnoresCase) {
  EXPECT_TRUE(IsDirectoryPath("ldap://x"));
  EXPECT_TRUE(IsDirectoryPath("Gc://x"));
  EXPECT_FALSE(IsDirectoryPath("LDAPS://x"));
  EXPECT_FALSE(IsDirectoryPath("GC:/x"));
  EXPECT_FALSE(IsDirectoryPath(""));
}

TEST(DirectoryEscape, DnValues) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Sales", "Sales"},
      {"Sales, Europe", "Sales\\, Europe"},
      {"a+b=c;d<e>\"f\\", "a\\+b\\=c\\;d\\<e\\>\\\"f\\\\"},
      {" lead", "\\ lead"},
      {"trail ", "trail\\ "},
      {"#hash", "\\#hash"},
      {"in#side", "in#side"},
      {std::string_view("nul\0x", 5), "nul\\00x"},
      {"line\nfeed", "line\\0afeed"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& [value, escaped] : cases) EXPECT_EQ(EscapeDnValue(value), escaped) << value;
}

TEST(DirectoryEscape, FilterValuesAndTerms) {
  EXPECT_EQ(EscapeFilterValue("x*)(mail=*"), "x\\2a\\29\\28mail=\\2a");
  EXPECT_EQ(EscapeFilterValue("a\\b"), "a\\5cb");
  EXPECT_EQ(EscapeFilterValue(std::string_view("a\0b", 3)), "a\\00b");
  EXPECT_EQ(EscapeFilterTerm("mail=x*)(mail=*"), "mail=x\\2a\\29\\28mail=\\2a");
  EXPECT_EQ(EscapeFilterTerm("mail=a=b"), "mail=a=b");
  EXPECT_EQ(EscapeFilterTerm("cn;lang-en=x"), "cn;lang-en=x");
  EXPECT_FALSE(EscapeFilterTerm("mail"));
  EXPECT_FALSE(EscapeFilterTerm("=x"));
  EXPECT_FALSE(EscapeFilterTerm("(mail=x"));
  EXPECT_FALSE(EscapeFilterTerm("mail)(cn=x"));
}

TEST(DirectorySchema, KindsAndClassAttributes) {
  DirectorySchema schema;
  ASSERT_TRUE(schema.AddAttributeType("( 2.5.4.41 NAME 'name' SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{32768} )"));
  ASSERT_TRUE(schema.AddAttributeType("( 2.5.4.3 NAME ( 'cn' 'commonName' ) SUP name )"));
  ASSERT_TRUE(schema.AddAttributeType("( 2.5.4.34 NAME 'seeAlso' SYNTAX 1.3.6.1.4.1.1466.115.121.1.12 )"));
  ASSERT_TRUE(schema.AddAttributeType("( 1.2.840.113556.1.4.159 NAME 'accountExpires' SYNTAX 1.2.840.113556.1.4.906 )"));
  EXPECT_FALSE(schema.AddAttributeType("not a definition"));
  EXPECT_EQ(schema.KindOf("CommonName"), ValueKind::kCaseIgnoreString) << "syntax of the superior";
  EXPECT_EQ(schema.KindOf("seeAlso"), ValueKind::kDnString);
  EXPECT_EQ(schema.KindOf("accountExpires"), ValueKind::kLargeInteger);
  EXPECT_EQ(schema.KindOf("unknownAttribute"), ValueKind::kCaseIgnoreString);

  ASSERT_TRUE(schema.AddObjectClass("( 2.5.6.0 NAME 'top' ABSTRACT MUST objectClass )"));
  ASSERT_TRUE(schema.AddObjectClass("( 2.5.6.6 NAME 'person' SUP top STRUCTURAL MUST ( sn $ cn ) MAY ( seeAlso $ description ) )"));
  ASSERT_TRUE(schema.AddObjectClass("( 9.9 NAME 'account' SUP person MUST objectClass MAY ( commonName $ accountExpires ) )"));
  std::vector<std::string> must, may;
  ASSERT_TRUE(schema.ClassAttributes("ACCOUNT", &must, &may));
  EXPECT_EQ(must, (std::vector<std::string>{"objectClass", "sn", "cn"}));
  EXPECT_EQ(may, (std::vector<std::string>{"accountExpires", "seeAlso", "description"}))
      << "cn is mandatory through person, so it is not optional too";
  EXPECT_FALSE(schema.ClassAttributes("nothing", &must, &may));
}

}  // namespace
}  // namespace drelm::platform::directory
