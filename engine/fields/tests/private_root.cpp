// private_root.cpp - every program of these tests works in a root of its own: a failed
// directory search is counted ("Directory failures"), and the statistics writer adds the
// count to the store of DRELM_ROOT, never to the machine's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "engine/report/statistics.h"

namespace drelm::engine::fields::testing {
namespace {

class PrivateRoot : public ::testing::Environment {
 public:
  void SetUp() override {
    char dir[] = "/tmp/drelm-fields-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    ::setenv("DRELM_ROOT", dir, 1);
  }
  void TearDown() override {
    report::StopStatisticsWriter();  // adds what is still counted, under this root
    ::unsetenv("DRELM_ROOT");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::filesystem::path root_;
};

[[maybe_unused]] ::testing::Environment* const kPrivateRoot =
    ::testing::AddGlobalTestEnvironment(new PrivateRoot);

}  // namespace
}  // namespace drelm::engine::fields::testing
