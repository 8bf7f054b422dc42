// SharedLibrary: a library opened at its first lookup, its functions callable; a missing
// library or function gives null and says why.
#include "platform/library/shared_library.h"

#include <gtest/gtest.h>

#include <cmath>

namespace drelm::platform::library {
namespace {

TEST(SharedLibrary, FunctionsOfALibraryOpenedAtFirstUse) {
  static SharedLibrary math("libm.so.6");
  auto* cosine = math.Function<double(double)>("cos");
  ASSERT_NE(cosine, nullptr) << math.Error();
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(math.Function<void()>("no_such_function_here"), nullptr);
  EXPECT_NE(math.Error().find("no_such_function_here"), std::string::npos) << math.Error();

  static SharedLibrary missing("libdrelm-not-there.so.0");
  EXPECT_EQ(missing.Symbol("cos"), nullptr);
  EXPECT_NE(missing.Error().find("libdrelm-not-there.so.0"), std::string::npos) << missing.Error();
}

}  // namespace
}  // namespace drelm::platform::library
