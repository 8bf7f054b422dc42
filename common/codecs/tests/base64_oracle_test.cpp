// Base64 against Python's base64 module: our encoding must equal Python's for random data, and
// Python's encoding of the same data must decode back through ours.
#include "common/codecs/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/python_oracle.h"

namespace drelm::common {
namespace {

constexpr char kEncodeScript[] = R"(
import base64, sys
for line in open(sys.argv[1]).read().split('\n'):
    if line == '-':
        print('')
    elif line:
        print(base64.b64encode(bytes.fromhex(line)).decode())
)";

TEST(Base64OracleTest, AgreesWithPythonBothWays) {
  std::mt19937 rng(42);
  std::vector<std::string> samples;
  for (size_t n = 0; n < 40; ++n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    samples.push_back(s);
  }
  samples.push_back(std::string(3000, '\xFF'));
  std::string input;
  for (const auto& s : samples) input += (s.empty() ? "-" : testing::ToHex(s)) + "\n";

  const auto python = testing::RunPython(kEncodeScript, input);
  ASSERT_EQ(python.status, 0) << python.output;
  std::istringstream lines(python.output);
  for (const auto& s : samples) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected));
    EXPECT_EQ(Base64EncodeToString(s), expected) << "length " << s.size();
    const auto back = Base64DecodeToString(expected);
    ASSERT_TRUE(back.has_value()) << expected;
    EXPECT_EQ(*back, s);
  }
}

}  // namespace
}  // namespace drelm::common
