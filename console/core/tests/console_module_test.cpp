// The module: which computer is administered and its pipe, where the mail delivery type is
// read, and what the start records.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "console/core/console_keys.h"
#include "console/core/console_module.h"
#include "console_store.h"
#include "platform/text/utf.h"

namespace drelm::console::testing {
namespace {

using platform::registry::HKEY_CURRENT_USER;
using platform::registry::HKEY_LOCAL_MACHINE;

class ConsoleModuleTest : public ConsoleStoreTest {};

TEST_F(ConsoleModuleTest, TheAdministeredComputerNamesThePipeAndTheDeliveryType) {
  // The two trees get different numbers, so the value returned tells which was read: 3 is the
  // product key, used for this computer, and 4 the working key, used for a remote one.
  ASSERT_EQ(common::RegWriteDword(HKEY_LOCAL_MACHINE, kProductKey, kMailDeliveryTypeValue, 3), 1);
  ASSERT_EQ(common::RegWriteDword(HKEY_LOCAL_MACHINE, kWorkingKey, kMailDeliveryTypeValue, 4), 1);
  struct Row {
    const char16_t* computer;  // null: no value
    const char* pipe;
    bool local;
    uint32_t delivery_type;
  } rows[] = {
      {nullptr, "\\\\.\\pipe\\harnwick", true, 3},
      {u"", "\\\\.\\pipe\\harnwick", true, 3},
      {u"mail1.example", "\\\\mail1.example\\pipe\\harnwick", false, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pipe);
    (void)common::RegDeleteKeyTree(HKEY_CURRENT_USER, kRemoteKey);
    // A missing value and an empty one are separate rows because both must mean this computer.
    if (row.computer) {
      ASSERT_EQ(common::RegWriteString(HKEY_CURRENT_USER, kRemoteKey, kRemoteAdminComputerValue, row.computer), 1);
    }
    std::string pipe;
    EXPECT_EQ(BuildServicePipeName(&pipe), row.local);
    EXPECT_EQ(pipe, row.pipe);
    EXPECT_EQ(IsRemoteAdministration(), !row.local);
    EXPECT_EQ(GetMailDeliveryType(), row.delivery_type);
    std::u16string name;
    // The result says whether this computer is meant, not whether a name was found; the name is
    // filled in either way.
    EXPECT_EQ(GetRemoteAdminComputer(&name, true), row.local);
    EXPECT_FALSE(name.empty()) << "the fall-back names this computer";
  }
}

TEST_F(ConsoleModuleTest, StartRecordsTheInstallationKindAndOpensTheLog) {
  // Only type 1 counts as a full installation. It comes first so that the later rows must
  // overwrite a recorded 1 with 0, which a start that wrote only the 1 would not do.
  struct Row {
    int type;  // -1: no value
    uint32_t full;
  } rows[] = {{1, 1}, {0, 0}, {2, 0}, {-1, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    (void)common::RegDeleteValueByName(HKEY_LOCAL_MACHINE, kProductKey, kInstallationTypeValue);
    if (row.type >= 0) {
      ASSERT_EQ(common::RegWriteDword(HKEY_LOCAL_MACHINE, kProductKey, kInstallationTypeValue,
                                      static_cast<uint32_t>(row.type)), 1);
    }
    ASSERT_TRUE(module_.Start());
    module_.Stop();
    EXPECT_EQ(Dword(kProductKey, kFullInstallationValue), row.full);
  }
  // The log is read after the last Stop and covers all four rounds, so each text is required at
  // least once and not once per round.
  std::ifstream log(dir_ / "var/log/drelm/davovev.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("Starting the manager"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("Stopping the manager"), std::string::npos) << text.str();
  EXPECT_TRUE(host_.boxes.empty());
}

}  // namespace
}  // namespace drelm::console::testing
