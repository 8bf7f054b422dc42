// The library as a host uses it: loading runs nothing, the fifth start without a clean stop
// enters the stopped state (its events in the event store, its mail in the spool of the
// recording queue), registration names the library file, and a stop is clean.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/registry/registry.h"
#include "engine/report/mail_queue.h"
#include "platform/eventlog/event_store.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace {

namespace reg = drelm::platform::registry;
namespace fs = std::filesystem;

constexpr char16_t kProduct[] = u"Software\\Hollinar\\Drelm Disclaimer";
constexpr char16_t kSettings[] = u"Software\\Hollinar\\Drelm Disclaimer\\Settings";
constexpr char16_t kStatus[] = u"Software\\Hollinar\\Drelm Disclaimer\\Status";

class CorvaneLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/drelm-corvane-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    ::setenv("DRELM_ROOT", root_.c_str(), 1);
    // The engine's mails stay in the spool folder, where the tests read them.
    ::setenv("DRELM_MAIL_SUBMIT", "spool", 1);
    // This process's store and event log follow DRELM_ROOT, like the library's own.
    reg::RegUseStoreFile(reg::RegStore::kMachine, {});
    drelm::platform::eventlog::EventStoreUseFile({});
  }
  void TearDown() override {
    if (library_ != nullptr) ::dlclose(library_);
    ::unsetenv("DRELM_ROOT");
    ::unsetenv("DRELM_MAIL_SUBMIT");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  template <class F>
  F* Symbol(const char* name) {
    void* symbol = ::dlsym(library_, name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<F*>(symbol);
  }
  static void Set(const char16_t* key, const char16_t* name, uint32_t value) {
    ASSERT_EQ(drelm::common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, key, name, value), 1);
  }
  static uint32_t Get(const char16_t* key, const char16_t* name) {
    return drelm::common::RegReadDword(reg::HKEY_LOCAL_MACHINE, key, name, 77);
  }

  fs::path root_;
  void* library_ = nullptr;
};

TEST_F(CorvaneLibraryTest, FifthUncleanStartEntersTheStoppedStateThenStopsCleanly) {
  Set(kProduct, u"Status", 2);
  Set(kStatus, u"Overall run count", 4);
  Set(kSettings, u"Log messages", 0);
  Set(kSettings, u"Stopped status", 0);
  ASSERT_EQ(drelm::common::RegWriteString(reg::HKEY_LOCAL_MACHINE, kSettings, u"Admin e-mail",
                                          u"admin@example.com"),
            1);

  library_ = ::dlopen(CORVANE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library_, nullptr) << ::dlerror();
  EXPECT_FALSE(fs::exists(root_ / "var/log/drelm")) << "loading the library ran engine code";
  EXPECT_EQ(Get(kStatus, u"Overall run count"), 4u);

  Symbol<void(const char*, const char*)>("StartDisclaimerEngine")("agent start", nullptr);
  EXPECT_EQ(Get(kStatus, u"Overall run count"), 5u);
  EXPECT_NE(Get(kStatus, u"Disclaimer up time"), 0u);

  std::vector<drelm::platform::eventlog::EventRecord> events;
  ASSERT_EQ(drelm::platform::eventlog::ReadEvents({{"Drelm Disclaimer"}, 0}, &events), 0u);
  std::vector<uint32_t> ids;
  for (auto it = events.rbegin(); it != events.rend(); ++it)
    if (it->event_id != 0x800003FEu && it->event_id != 0xC00003FDu) ids.push_back(it->event_id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{0x400003F2u, 0x800004D4u, 0xC00004D5u}));

  const auto mails = drelm::engine::report::ReadSpooledMails(root_ / "var/spool/drelm/mail");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].to, "admin@example.com");
  EXPECT_EQ(mails[0].subject, "Drelm Disclaimer Monitor");

  ASSERT_EQ(Symbol<int32_t()>("DllRegisterServer")(), 0);
  char16_t server[4096];
  ASSERT_EQ(drelm::common::RegReadStringOrEmpty(
                reg::HKEY_LOCAL_MACHINE,
                u"SOFTWARE\\Classes\\CLSID\\{64BD475F-EB20-404B-992A-B472F3EC9FE2}\\InprocServer32",
                nullptr, server, std::size(server)),
            1);
  EXPECT_EQ(fs::canonical(drelm::platform::text::Utf16ToUtf8(server)),
            fs::canonical(CORVANE_LIBRARY));

  EXPECT_EQ(Symbol<int32_t()>("StopDisclaimerEngine")(), 1);
  EXPECT_EQ(Get(kStatus, u"Overall run count"), 0u);
  EXPECT_EQ(Get(kStatus, u"Disclaimer up time"), 0u);
}

}  // namespace
