// Grouped numbers and byte sizes: each group boundary, negative values, each unit step.
#include "common/dialogs/number_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/text/utf.h"

namespace drelm::common {
namespace {

using platform::text::Utf16ToUtf8;

// Runs the number and size formatters over tables of boundary values, then tries the buffer forms
// with sizes just too small and just large enough. Each table row becomes a test of its own, named
// by its first field. The table tests pass the separator in, so their results do not depend on the
// user's locale.
struct NumberCase {
  const char* name;
  int64_t value;
  const char* text;
};

class GroupedNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(GroupedNumberTest, GroupsByThreesWithOneSign) {
  EXPECT_EQ(Utf16ToUtf8(GroupedNumber(GetParam().value, u",")), GetParam().text);
}

// Values on both sides of a new group, where a separator could come too early or too late; "1,005"
// also shows that zeros inside a group are kept. The smallest value has no positive int64_t
// counterpart, so it fails if the sign is removed in signed arithmetic.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, GroupedNumberTest,
    ::testing::Values(NumberCase{"Zero", 0, "0"}, NumberCase{"NineHundredNinetyNine", 999, "999"},
                      NumberCase{"Thousand", 1000, "1,000"}, NumberCase{"ThousandsWithZeros", 1005, "1,005"},
                      NumberCase{"BelowMillion", 999999, "999,999"}, NumberCase{"Million", 1000000, "1,000,000"},
                      NumberCase{"Billion", 1000000000, "1,000,000,000"},
                      NumberCase{"Trillion", 1234567890123, "1,234,567,890,123"},
                      NumberCase{"MinusOne", -1, "-1"}, NumberCase{"MinusThousand", -1000, "-1,000"},
                      NumberCase{"MinusOneTwoThreeFour", -1234, "-1,234"},
                      NumberCase{"MinusMillion", -1234567, "-1,234,567"},
                      NumberCase{"Largest", std::numeric_limits<int64_t>::max(), "9,223,372,036,854,775,807"},
                      NumberCase{"Smallest", std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GroupedNumber, BoundedFormNeverCuts) {
  char16_t buffer[8];
  // Six characters and the terminator fit into 8; the returned length leaves the terminator out.
  EXPECT_EQ(FormatGroupedNumber(-1234, buffer, 8, u","), 6u);
  EXPECT_EQ(std::u16string(buffer), u"-1,234");
  EXPECT_EQ(FormatGroupedNumber(1234567, buffer, 8, u","), 0u);  // "1,234,567" needs 10
  EXPECT_EQ(buffer[0], u'\0');
  // "1" would fit into 3 characters; the fixed minimum refuses it before any text is made.
  EXPECT_EQ(FormatGroupedNumber(1, buffer, 3, u","), 0u);  // fewer than 4 characters
  // The separator is put in as given, here a no-break space.
  EXPECT_EQ(GroupedNumber(1234567, u"\u00a0"), u"1\u00a0234\u00a0567");
}

// A size and its text in kUnits mode; exact mode is tested separately below.
struct SizeCase {
  const char* name;
  uint64_t bytes;
  const char* units;
};

class ByteSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ByteSizeTest, StepsThroughUnits) {
  EXPECT_EQ(Utf16ToUtf8(ByteSizeText(GetParam().bytes, ByteSizeMode::kUnits, u",")), GetParam().units);
}

constexpr uint64_t KB = 1024, MB = KB * 1024, GB = MB * 1024;

// A unit is used once its whole count reaches 999, with the largest tried first. 999 * 1024 - 1 is
// therefore still "1,022,975 bytes", and 5 MB is "5,120 KB" because 5 is below 999. The rest is
// cut, not rounded: 5 bytes above 3000 GB do not show. The largest value gives 2^34 - 1 GB.
INSTANTIATE_TEST_SUITE_P(
    Units, ByteSizeTest,
    ::testing::Values(SizeCase{"Empty", 0, "0 bytes"}, SizeCase{"OneByte", 1, "1 bytes"},
                      SizeCase{"BelowKilobytes", 999 * KB - 1, "1,022,975 bytes"},
                      SizeCase{"Kilobytes", 999 * KB, "999 KB"}, SizeCase{"ManyKilobytes", 5 * MB, "5,120 KB"},
                      SizeCase{"BelowMegabytes", 999 * MB - 1, "1,022,975 KB"},
                      SizeCase{"Megabytes", 999 * MB, "999 MB"},
                      SizeCase{"BelowGigabytes", 999 * GB - 1, "1,022,975 MB"},
                      SizeCase{"Gigabytes", 999 * GB, "999 GB"},
                      SizeCase{"Terabytes", 3000 * GB + 5, "3,000 GB"},
                      SizeCase{"Largest", std::numeric_limits<uint64_t>::max(), "17,179,869,183 GB"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ByteSize, ExactModeAndBuffers) {
  // Exact mode keeps the bytes even at a size that kUnits would show as "999 GB".
  EXPECT_EQ(ByteSizeText(999 * GB, ByteSizeMode::kExactBytes, u"."), u"1.072.668.082.176 bytes");
  // FormatByteSize takes the separator from the user's locale, so the text compared here stays
  // below 1000 and has none.
  char16_t buffer[12];
  EXPECT_EQ(FormatByteSize(999, buffer, 11), 0u);  // fewer than 12 characters
  EXPECT_EQ(FormatByteSize(999, buffer, 12), 9u);
  EXPECT_EQ(std::u16string(buffer), u"999 bytes");
  EXPECT_EQ(FormatByteSize(999 * KB - 1, buffer, 12), 0u);  // "1,022,975 bytes" does not fit: not cut
  EXPECT_EQ(buffer[0], u'\0');
}

}  // namespace
}  // namespace drelm::common
