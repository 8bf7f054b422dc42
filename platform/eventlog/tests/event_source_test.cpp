// Event sources and catalogue files: the registration as the registry API reads it back, the
// lookup of a source's catalogue files, and the catalogue format.
#include "platform/eventlog/event_source.h"

#include <gtest/gtest.h>

#include <thread>

#include "event_log_fixture.h"
#include "platform/eventlog/event_catalogue.h"

namespace drelm::platform::eventlog {
namespace {

using testing::EventLogTest;
namespace reg = registry;

// Query - type and bytes of a value under a source's key (asserts it exists).
std::pair<uint32_t, std::vector<uint8_t>> Query(const std::u16string& source, const char16_t* name) {
  reg::UniqueHKey key;
  std::u16string path = std::u16string(kEventSourcesKey) + u"\\" + source;
  EXPECT_EQ(reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, path.c_str(), 0, reg::KEY_READ, key.put()), 0);
  uint32_t type = 0, size = 0;
  EXPECT_EQ(reg::RegQueryValueEx(key.get(), name, nullptr, &type, nullptr, &size), 0);
  std::vector<uint8_t> data(size);
  EXPECT_EQ(reg::RegQueryValueEx(key.get(), name, nullptr, &type, data.data(), &size), 0);
  return {type, data};
}

std::vector<uint8_t> Utf16Z(std::u16string_view text) {
  std::vector<uint8_t> out;
  for (char16_t c : text) out.insert(out.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
  out.insert(out.end(), {0, 0});
  return out;
}

TEST_F(EventLogTest, InstallEventSourceWritesTheRegistryValues) {
  ASSERT_EQ(InstallEventSource(u"%DRELM_ROOT%/usr/lib/drelm/corvane.events", u"Drelm Disclaimer"), 0u);
  ASSERT_EQ(InstallEventSource("/usr/lib/drelm/harnwick.events", "HARNWICK"), 0u);
  EXPECT_EQ(Query(u"Drelm Disclaimer", u"EventMessageFile"),
            std::make_pair(reg::REG_EXPAND_SZ, Utf16Z(u"%DRELM_ROOT%/usr/lib/drelm/corvane.events")));
  EXPECT_EQ(Query(u"HARNWICK", u"EventMessageFile"),
            std::make_pair(reg::REG_EXPAND_SZ, Utf16Z(u"/usr/lib/drelm/harnwick.events")));
  EXPECT_EQ(Query(u"harnwick", u"TypesSupported"),
            std::make_pair(reg::REG_DWORD, std::vector<uint8_t>{7, 0, 0, 0}));

  EXPECT_EQ(InstallEventSource("x", ""), 87u);
  EXPECT_EQ(InstallEventSource("x", "a\\b"), 87u);
}

TEST_F(EventLogTest, MessageFilesAreExpandedAndSplit) {
  ::setenv("EVENTLOG_TEST_DIR", "/opt/test", 1);
  ASSERT_EQ(InstallEventSource("%EVENTLOG_TEST_DIR%/a.events;/b.events;;%EVENTLOG_UNSET%/c", "S"), 0u);
  EXPECT_EQ(EventMessageFiles("s"), (std::vector<std::filesystem::path>{
                                        "/opt/test/a.events", "/b.events", "%EVENTLOG_UNSET%/c"}));
  EXPECT_TRUE(EventMessageFiles("Unregistered").empty());
  // A plain REG_SZ path is taken as it is.
  reg::UniqueHKey key;
  std::u16string path = std::u16string(kEventSourcesKey) + u"\\Plain";
  ASSERT_EQ(reg::RegCreateKeyEx(reg::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                reg::KEY_ALL_ACCESS, nullptr, key.put(), nullptr), 0);
  auto data = Utf16Z(u"%EVENTLOG_TEST_DIR%/p");
  ASSERT_EQ(reg::RegSetValueEx(key.get(), u"EventMessageFile", 0, reg::REG_SZ, data.data(),
                               static_cast<uint32_t>(data.size())), 0);
  EXPECT_EQ(EventMessageFiles("Plain"), std::vector<std::filesystem::path>{"%EVENTLOG_TEST_DIR%/p"});
  ::unsetenv("EVENTLOG_TEST_DIR");
}

TEST(ExpandEnvironmentText, Cases) {
  ::setenv("EVENTLOG_A", "alpha", 1);
  ::unsetenv("EVENTLOG_UNSET");
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"%EVENTLOG_A%/x", "alpha/x"},
      {"x%EVENTLOG_A%%EVENTLOG_A%", "xalphaalpha"},
      {"%EVENTLOG_UNSET%/%EVENTLOG_A%", "%EVENTLOG_UNSET%/alpha"},
      {"100%", "100%"},
      {"%%", "%%"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandEnvironmentText(c.in), c.out) << c.in;
  ::unsetenv("EVENTLOG_A");
}

TEST(EventCatalogue, ParsesTheLineFormat) {
  size_t bad = 0;
  EventCatalogue c = EventCatalogue::Parse(
      "# engine messages\n"
      "\n"
      "400003F2\tThe %1 message system was loaded.\r\n"
      "0xc00004be\tFailed to process the message '%1'.\n"
      "64\tDrelm Disclaimer engine has started [%1].\n"
      "1\t\n"
      "400003F2\ta later line for the same id\n"
      "no tab here\n"
      "12345678A\ttoo many digits\n"
      "XYZ\tnot hex\n"
      "\tno id\n"
      "800004D1\tKest message monitor has timed out.%r%n%r%nPlease check.\tTabs stay.",
      &bad);
  EXPECT_EQ(bad, 5u);
  EXPECT_EQ(c.Size(), 5u);
  struct Case {
    uint32_t id;
    const char* text;
  };
  const Case cases[] = {
      {0x400003F2, "The %1 message system was loaded."},
      {0xC00004BE, "Failed to process the message '%1'."},
      {0x64, "Drelm Disclaimer engine has started [%1]."},
      {0x1, ""},
      {0x800004D1, "Kest message monitor has timed out.%r%n%r%nPlease check.\tTabs stay."},
  };
  for (const Case& k : cases) {
    const std::string* text = c.Find(k.id);
    ASSERT_NE(text, nullptr) << std::hex << k.id;
    EXPECT_EQ(*text, k.text);
  }
  EXPECT_EQ(c.Find(0x2), nullptr);
}

TEST_F(EventLogTest, SourceCatalogueMergesFilesAndFollowsChanges) {
  auto a = WriteFile("a.events", "1\tfrom a\n");
  auto b = WriteFile("b.events", "1\tfrom b\n2\tonly in b\n");
  ASSERT_EQ(InstallEventSource(a.string() + ";" + (dir_ / "missing.events").string() + ";" + b.string(), "S"), 0u);
  auto catalogue = CatalogueForSource("S");
  ASSERT_NE(catalogue, nullptr);
  EXPECT_EQ(*catalogue->Find(1), "from a");
  EXPECT_EQ(*catalogue->Find(2), "only in b");
  EXPECT_EQ(CatalogueForSource("S"), catalogue) << "read once while nothing changes";

  // A rewritten file (another size) is read again.
  WriteFile("a.events", "1\tfrom a, second edition\n");
  catalogue = CatalogueForSource("s");
  ASSERT_NE(catalogue, nullptr);
  EXPECT_EQ(*catalogue->Find(1), "from a, second edition");

  ASSERT_EQ(InstallEventSource((dir_ / "missing.events").string(), "Nothing"), 0u);
  EXPECT_EQ(CatalogueForSource("Nothing"), nullptr);
  EXPECT_EQ(CatalogueForSource("Unregistered"), nullptr);
}

}  // namespace
}  // namespace drelm::platform::eventlog
