// Which keys a transfer may name and which files a log request may reach.
#include <gtest/gtest.h>

#include "service/service_requests.h"

namespace drelm::service {
namespace {

// An empty suffix means the product key itself and nullopt a key outside it. Runs of either slash
// become one backslash, and leading and trailing ones go: "\Software\Hollinar\Drelm
// Disclaimer\Domains\\a.example" gives "\Domains\a.example". The match has to end at a separator,
// so "Drelm Disclaimer2" is no product key.
TEST(RequestNamesTest, ProductKeySuffixNormalisesCaseAndSeparators) {
  struct {
    const char* key;
    std::optional<std::string> suffix;
  } cases[] = {
      {"Software\\Hollinar\\Drelm Disclaimer", ""},
      {"SOFTWARE/hollinar//Drelm Disclaimer\\", ""},
      {"\\Software\\Hollinar\\Drelm Disclaimer\\Domains\\\\a.example", "\\Domains\\a.example"},
      {"Software\\Hollinar\\Drelm Disclaimer2", std::nullopt},
      {"Software\\Hollinar\\Drelm", std::nullopt},
      {"Software\\Hollinar\\KESTTMP", std::nullopt},
      {"Software\\Hollinar", std::nullopt},
      {"", std::nullopt},
      {"SYSTEM\\Software\\Hollinar\\Drelm Disclaimer", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ProductKeySuffix(c.key), c.suffix) << c.key;
}

// A log name starts with "ds" and ends in ".log", in either case, with nothing required between
// them. A slash, backslash or control character anywhere refuses it, even when both ends fit, as
// in "ds1\..\x.log".
TEST(RequestNamesTest, OnlyPlainEngineLogNamesAreLogFiles) {
  struct {
    const char* name;
    bool log;
  } cases[] = {
      {"ds261212.log", true}, {"DS261212.LOG", true},  {"ds.log", true},        {"sv261212.log", false},
      {"ds261212.txt", false}, {"../ds1.log", false},  {"a/ds1.log", false},    {"ds1\\..\\x.log", false},
      {"ds\n1.log", false},    {"ds", false},          {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsEngineLogName(c.name), c.log) << c.name;
}

}  // namespace
}  // namespace drelm::service
