// harnwick_suite.h - a test suite that shares one running service.
#pragma once

#include <gtest/gtest.h>

#include "harnwick_fixture.h"

namespace drelm::service::testing {

// HarnwickSuite - starts the service before the suite's first test and stops it after the
// last; every test begins with a service that still answers.
class HarnwickSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    MakeHarnwickRoot();
    service_ = new HarnwickProcess;
    ASSERT_TRUE(service_->Start()) << service_->Output();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(Request("V").status, 0) << "the service must still serve"; }

  static inline HarnwickProcess* service_ = nullptr;
};

}  // namespace drelm::service::testing
