// Whether a directory server is named: libldap's built-in localhost does not count, a server
// named anywhere libldap reads its defaults does, and without one libldap is never loaded.
#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/directory/directory.h"

namespace drelm::platform::directory {
namespace {

namespace fs = std::filesystem;

struct ConfigCase {
  const char* name;
  const char* variable;  // set to value (for LDAPCONF: the file of that name under HOME)
  const char* value;
  const char* homeFile;  // written under HOME with text
  const char* text;
};

class DirectoryConfigured : public ::testing::TestWithParam<ConfigCase> {
 protected:
  void SetUp() override {
    for (const char* name : {"DRELM_LDAP_URI", "LDAPURI", "LDAPHOST", "LDAPRC", "LDAPCONF",
                             "LDAPNOINIT"})
      ::unsetenv(name);
    char dir[] = "/tmp/drelm-ldaprc-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    home_ = dir;
    ::setenv("HOME", dir, 1);
    const ConfigCase& c = GetParam();
    if (c.homeFile != nullptr) std::ofstream(home_ / c.homeFile) << c.text;
    if (c.variable != nullptr) {
      const bool path = std::string(c.variable) == "LDAPCONF";
      ::setenv(c.variable, path ? (home_ / c.value).c_str() : c.value, 1);
    }
  }
  void TearDown() override { fs::remove_all(home_); }

  // SystemFileNamesServer - whether this machine's own ldap.conf names a server, which would
  // make every computer here part of a directory.
  static bool SystemFileNamesServer() {
    std::ifstream file("/etc/ldap/ldap.conf");
    std::string keyword, rest;
    while (file >> keyword) {
      if (keyword == "URI" || keyword == "HOST") return true;
      std::getline(file, rest);
    }
    return false;
  }

  fs::path home_;
};

using NoServerNamed = DirectoryConfigured;
using ServerNamed = DirectoryConfigured;

TEST_P(NoServerNamed, IsNotConfiguredAndLeavesLibldapUnloaded) {
  if (SystemFileNamesServer()) GTEST_SKIP() << "/etc/ldap/ldap.conf names a server";
  EXPECT_FALSE(platform::directory::DirectoryConfigured(DirectoryOptionsFromEnvironment()));
  EXPECT_EQ(::dlopen(DRELM_LDAP_SONAME, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoServerNamed,
    ::testing::Values(
        ConfigCase{"NothingSet", nullptr, nullptr, nullptr, nullptr},
        ConfigCase{"OtherSettingsOnly", nullptr, nullptr, ".ldaprc",
                   "# URI ldap://dc1.example.com/\nBASE dc=example,dc=com\nURI\n"},
        ConfigCase{"NoInitWinsOverAFile", "LDAPNOINIT", "1", "ldaprc",
                   "URI ldap://dc1.example.com/\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(ServerNamed, IsConfigured) {
  EXPECT_TRUE(platform::directory::DirectoryConfigured(DirectoryOptionsFromEnvironment()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerNamed,
    ::testing::Values(
        ConfigCase{"OwnVariable", "DRELM_LDAP_URI", "ldap://dc1.example.com/", nullptr, nullptr},
        ConfigCase{"UriVariable", "LDAPURI", "ldap://dc1.example.com/", nullptr, nullptr},
        ConfigCase{"HostVariable", "LDAPHOST", "dc1.example.com", nullptr, nullptr},
        ConfigCase{"DotLdaprcInHome", nullptr, nullptr, ".ldaprc",
                   "BASE dc=example,dc=com\n  uri\tldap://dc1.example.com/\n"},
        ConfigCase{"LdaprcInHome", nullptr, nullptr, "ldaprc", "HOST dc1.example.com\n"},
        ConfigCase{"FileNamedByLdapconf", "LDAPCONF", "site.conf", "site.conf",
                   "URI ldap://dc1.example.com/\n"},
        ConfigCase{"FileNamedByLdaprc", "LDAPRC", "site.rc", "site.rc",
                   "URI ldap://dc1.example.com/\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drelm::platform::directory
