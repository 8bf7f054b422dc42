// Class registration: the class registry in the machine store after registering and
// unregistering, "Status" 0 before unregistering, the failure texts, the lock count and the
// class object lookup.
#include "engine/core/class_registration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/registry/registry.h"
#include "engine/config/config_values.h"
#include "engine/report/tests/report_fixture.h"
#include "platform/registry/registry.h"

namespace drelm::engine::core {
namespace {

namespace reg = platform::registry;

// Checks registration through its effects: the tests call the register, unregister and class
// object functions, then read back the registry values, texts and result codes. The fixture's Text
// helper turns a missing key or value into "-", so one table of expected values serves both for
// presence after registering and for absence after unregistering. The class object provider and
// the module lock count are process-wide state, so the last test puts both back before it ends.
class ClassRegistrationTest : public report::testing::ReportTest {
 protected:
  // Text - a value under SOFTWARE\Classes (name null: the key's unnamed value); "-" when the
  // key or value is missing.
  static std::u16string Text(const std::u16string& key, const char16_t* name = nullptr) {
    const std::u16string path = std::u16string(kClassesKey) + u"\\" + key;
    char16_t buffer[1024];
    // Any result other than 1 is read as missing too, so a failed read and an absent value look
    // the same to the tests.
    if (common::RegReadStringDefault(reg::HKEY_LOCAL_MACHINE, path.c_str(), name, buffer,
                                     std::size(buffer), u"-") != 1)
      return u"-";
    return buffer;
  }
};

TEST_F(ClassRegistrationTest, RegisterWritesTheClassRegistryAndUnregisterRemovesIt) {
  ASSERT_EQ(RegisterEngine(true), 0);
  const std::u16string clsid = std::u16string(u"CLSID\\") + kEngineClassId;
  const struct {
    std::u16string key;
    const char16_t* name;
    std::u16string expected;
  } values[] = {
      {clsid, nullptr, kEngineClassName},
      {clsid + u"\\ProgID", nullptr, u"DrelmDisclaimer.AddDisclaimer.1"},
      {clsid + u"\\VersionIndependentProgID", nullptr, u"DrelmDisclaimer.AddDisclaimer"},
      {clsid + u"\\InprocServer32", u"ThreadingModel", u"Free"},
      {clsid + u"\\InprocServer32", nullptr, EngineLibraryPath()},
      {u"DrelmDisclaimer.AddDisclaimer.1\\CLSID", nullptr, kEngineClassId},
      {u"DrelmDisclaimer.AddDisclaimer\\CLSID", nullptr, kEngineClassId},
      {u"DrelmDisclaimer.AddDisclaimer\\CurVer", nullptr, u"DrelmDisclaimer.AddDisclaimer.1"},
  };
  for (const auto& v : values) EXPECT_EQ(Text(v.key, v.name), v.expected);
  // The InprocServer32 row compares the registry with this same function, so an empty path on both
  // sides would pass there unnoticed.
  EXPECT_NE(EngineLibraryPath(), u"");

  // Starts from a value other than 0, so the 0 read below must have been written by
  // UnregisterServer; the default of 9 makes a missing value fail as well.
  SetNumber(u"", u"Status", 2);
  ASSERT_EQ(UnregisterServer(), 0);
  EXPECT_EQ(common::RegReadDword(reg::HKEY_LOCAL_MACHINE, config::kLiveKey, u"Status", 9), 0u);
  for (const auto& v : values) EXPECT_EQ(Text(v.key, v.name), u"-");
  // Unregistering what is not registered is no failure.
  EXPECT_EQ(RegisterEngine(false), 0);
}

TEST(RegistrationFailureText, NamesTheReason) {
  const struct {
    bool registering;
    uint32_t result;
    std::u16string text;
  } rows[] = {
      {true, 0x8007000Eu, u"Drelm Disclaimer: Failed to register the disclaimer engine (out of memory)."},
      {true, 0x80040201u,
       u"Drelm Disclaimer: Failed to register the disclaimer engine (the server was unable to "
       u"complete the registration of all the object classes)."},
      {false, 0x80040200u,
       u"Drelm Disclaimer: Failed to unregister the disclaimer engine (the server was unable to "
       u"remove the entries of all the type libraries used by its classes)."},
      {false, 0x8000FFFFu, u"Drelm Disclaimer: Failed to unregister the disclaimer engine (unexpected error)."},
      {true, 0x80070005u, u"Drelm Disclaimer: Failed to register the disclaimer engine (80070005)."},
  };
  // The first four rows have a worded reason; the last shows the fallback, where 0x80070005
  // appears as its eight hex digits.
  for (const auto& row : rows)
    EXPECT_EQ(RegistrationFailureText(row.registering, static_cast<int32_t>(row.result)), row.text);
}

// Stands in for the sink's provider: the address of a static int is enough, since the test only
// looks for a non-null pointer.
int32_t FakeClassObject(const void*, void** object) {
  static int factory;
  *object = &factory;
  return 0;
}

TEST(ClassObject, OnlyTheEngineClassThroughTheSinkProvider) {
  // Not null at first, so the null seen after the refused call proves that a failure clears the
  // caller's pointer.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(GetClassObject(kEngineClassId, nullptr, &object), kClassNotAvailable);
  EXPECT_EQ(object, nullptr);
  SetClassObjectProvider(&FakeClassObject);
  // The id is spelled out instead of taken from kEngineClassId, so a changed constant would show
  // here.
  EXPECT_EQ(GetClassObject(u"{64bd475f-eb20-404b-992a-b472f3ec9fe2}", nullptr, &object), 0);
  EXPECT_NE(object, nullptr);
  EXPECT_EQ(GetClassObject(u"{00000000-0000-0000-0000-000000000000}", nullptr, &object),
            kClassNotAvailable);
  EXPECT_EQ(GetClassObject(kEngineClassId, nullptr, nullptr), kPointerInvalid);
  // Takes the fake out again, since the provider outlives this test.
  SetClassObjectProvider(nullptr);

  EXPECT_EQ(CanUnloadNow(), 0);
  ModuleLock();
  // 0 means the module may be unloaded and 1 that a lock still holds it.
  EXPECT_EQ(CanUnloadNow(), 1);
  ModuleUnlock();
  EXPECT_EQ(CanUnloadNow(), 0);
}

}  // namespace
}  // namespace drelm::engine::core
