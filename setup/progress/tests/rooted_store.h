// rooted_store.h - test fixture: temporary stores, with DRELM_ROOT on the same folder so the
// machine paths of the code under test (logs, services' records and output) land there too.
#pragma once

#include <stdlib.h>

#include "platform/registry/tests/temp_store.h"

namespace drelm::setup::testing {

class RootedStoreTest : public platform::registry::testing::TempStoreTest {
 protected:
  void SetUp() override {
    TempStoreTest::SetUp();
    setenv("DRELM_ROOT", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("DRELM_ROOT");
    TempStoreTest::TearDown();
  }
};

}  // namespace drelm::setup::testing
