// rooted_store.h - test fixture: temporary stores, with DRELM_ROOT on the same folder so the
// machine paths of the code under test (logs, services' records and output) land there too.
#pragma once

#include "platform/registry/tests/temp_store.h"

namespace drelm::setup::testing {

using RootedStoreTest = platform::registry::testing::RootedStoreTest;

}  // namespace drelm::setup::testing
