// message_format.h - the platform's message formatter: templates with numbered inserts.
//
// Template syntax (the same for narrow and wide text):
//   %1 .. %99        insert the argument of that number (1-based); "%12" is insert 12
//   %N!suffix!       insert N formatted with a printf conversion, e.g. "%1!d!", "%2!08X!",
//                    "%3!-20s!"; each "*" in suffix takes the next argument(s) in order, so
//                    "%1!*s!" uses argument 1 as the width and argument 2 as the text
//   %r %n %t         carriage return, line feed, tab
//   %% %. %! "% "    a literal "%", ".", "!", " "
//   %0               ends the message here
// Without a suffix an insert is "s": text arguments (narrow or wide) are inserted as they are.
//
// Contract: the formatter never reads past the arguments. An insert whose argument (or one of
// whose "*" arguments) is missing is copied literally, suffix included; so is a "%" before any
// other character. A suffix that the format engine refuses (bad conversion, wrong argument
// type), an unterminated suffix, or a plain insert whose argument is not text fails the whole
// call: the result is empty (std::nullopt) and the caller keeps its old text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/text/format.h"

namespace drelm::common {

// FormatMessageArgs - formats a template with captured arguments; nullopt on failure.
[[nodiscard]] std::optional<std::u16string> FormatMessageArgs(
    std::u16string_view templ, platform::text::FormatArgs args);
[[nodiscard]] std::optional<std::string> FormatMessageArgs(std::string_view templ,
                                                           platform::text::FormatArgs args);

// FormatMessageText - type-safe form: formats a wide or narrow template with the arguments.
template <class Char, class... Args>
[[nodiscard]] std::optional<std::basic_string<Char>> FormatMessageText(
    std::basic_string_view<Char> templ, const Args&... args) {
  const platform::text::FormatArg captured[sizeof...(Args) + 1] = {
      platform::text::FormatArg(args)..., platform::text::FormatArg(0)};
  return FormatMessageArgs(templ, platform::text::FormatArgs{captured, sizeof...(Args)});
}

}  // namespace drelm::common
