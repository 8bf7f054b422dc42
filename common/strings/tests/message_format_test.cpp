// Tests of the numbered-insert message formatter.
#include "common/strings/message_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace drelm::common {
namespace {

using platform::text::FormatArg;
using platform::text::FormatArgs;

// One row of the table: a template, its inserts and the outcome. templ is only a view, which works
// because the rows pass literals.
struct Case {
  const char* name;
  std::u16string_view templ;
  std::vector<FormatArg> args;
  std::optional<std::u16string> expected;  // nullopt: the call fails
};

class MessageFormatTest : public ::testing::TestWithParam<Case> {};

TEST_P(MessageFormatTest, Formats) {
  const Case& c = GetParam();
  const auto got = FormatMessageArgs(c.templ, FormatArgs{c.args.data(), c.args.size()});
  // Compares optionals, so a row expecting failure passes only on nullopt, and an empty string
  // would not do.
  EXPECT_EQ(got, c.expected);
}

// The rows separate two outcomes: an insert without an argument stays as literal text, while a
// wrong argument type or a malformed suffix fails the whole call. A star uses up an argument: in
// "%1!*d!" with only 5 given, the 5 is the width and no number is left. The names become test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageFormatTest,
    ::testing::Values(
        Case{"JoinsTextInsertsInOrder",
             u"Failed to update the disclaimer configuration data (%1 error). %2",
             {u"CRC", u"Would you like to try again?"},
             u"Failed to update the disclaimer configuration data (CRC error). Would you like to "
             u"try again?"},
        Case{"InsertsMayRepeatAndComeOutOfOrder", u"%2-%1-%2", {u"a", u"b"}, u"b-a-b"},
        Case{"PrintfSuffixes", u"%1!d! items, %2!08X!, %3!-4s!|", {42, 0xBEEFu, u"ab"},
             u"42 items, 0000BEEF, ab  |"},
        Case{"StarTakesTheNextArguments", u"[%1!*d!] %3", {5, 42, u"x"}, u"[   42] x"},
        Case{"NarrowTextIsDecoded", u"%1.", {"caf\xC3\xA9"}, u"caf\u00E9."},
        Case{"MissingInsertsStayLiteral", u"%1 and %3, %2!d!", {u"a"}, u"a and %3, %2!d!"},
        Case{"StarArgumentMissingStaysLiteral", u"%1!*d!", {5}, u"%1!*d!"},
        Case{"NoArgumentsAtAll", u"%1 %99", {}, u"%1 %99"},
        Case{"Escapes", u"a%rb%nc%td%%e%.f%!g% h", {}, u"a\rb\nc\td%e.f!g h"},
        Case{"PercentZeroEndsTheMessage", u"abc%0def %1", {u"x"}, u"abc"},
        Case{"UnknownEscapeAndTrailingPercentStay", u"%q 100%", {}, u"%q 100%"},
        Case{"NumberForPlainInsertFails", u"%1", {7}, std::nullopt},
        Case{"TextForNumericSuffixFails", u"%1!d!", {u"x"}, std::nullopt},
        Case{"UnterminatedSuffixFails", u"%1!d end", {7}, std::nullopt},
        Case{"EmptySuffixFails", u"%1!! end", {7}, std::nullopt}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// With ten arguments "%10" is the tenth, "j"; read as "%1" and a "0" it would give "a0". "%11" has
// no argument and stays.
TEST(MessageFormatTest, TwoDigitInsertsAreNotReadAsOneDigitAndAZero) {
  EXPECT_EQ(FormatMessageText<char16_t>(u"%1%10|%11", u"a", u"b", u"c", u"d", u"e", u"f", u"g",
                                        u"h", u"i", u"j"),
            u"aj|%11");
}

// A narrow template accepts a wide insert, and a missing insert stays literal here too.
TEST(MessageFormatTest, NarrowTemplates) {
  EXPECT_EQ(FormatMessageText<char>("%1 (%2!d!)%n", u"wide", 3), "wide (3)\n");
  EXPECT_EQ(FormatMessageText<char>("%2", "only one"), "%2");
}

}  // namespace
}  // namespace drelm::common
