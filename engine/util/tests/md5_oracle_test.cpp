// MD5 against Python's hashlib over lengths around the padding boundaries and split feeds.
#include <gtest/gtest.h>

#include <string>

#include "common/testing/python_oracle.h"
#include "engine/util/md5.h"

namespace drelm::engine::util {
namespace {

constexpr char kHashlibScript[] = R"(import hashlib, sys
data = open(sys.argv[1], 'rb').read()
for n in [0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, len(data)]:
    print(n, hashlib.md5(data[:n]).hexdigest())
)";

TEST(Md5Oracle, MatchesHashlibAtEveryPaddingBoundary) {
  std::string data;
  for (int i = 0; i < 3000; ++i) data += static_cast<char>((i * 131 + 7) & 0xFF);
  const auto result = common::testing::RunPython(kHashlibScript, data);
  ASSERT_EQ(result.status, 0) << result.output;
  std::istringstream lines(result.output);
  size_t n = 0;
  std::string expected;
  int rows = 0;
  while (lines >> n >> expected) {
    ++rows;
    EXPECT_EQ(Md5HexOfString(std::string_view(data).substr(0, n)), expected) << "length " << n;
  }
  EXPECT_EQ(rows, 14);
}

TEST(Md5Oracle, PiecewiseFeedEqualsOneFeed) {
  std::string data(777, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 17);
  for (size_t piece : {1u, 7u, 63u, 64u, 65u, 200u}) {
    Md5Context context;
    Md5Init(context);
    for (size_t at = 0; at < data.size(); at += piece)
      Md5Update(context, data.data() + at, std::min(piece, data.size() - at));
    Md5Digest digest;
    Md5Final(digest, context);
    EXPECT_EQ(digest, Md5Of(data)) << "pieces of " << piece;
  }
}

TEST(Md5, KnownDigestsOfTheRfc) {
  EXPECT_EQ(Md5HexOfString(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5HexOfString("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
}

}  // namespace
}  // namespace drelm::engine::util
