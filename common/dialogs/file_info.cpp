// file_info.cpp - file times and type texts.
#include "common/dialogs/file_info.h"

#include <algorithm>
#include <cstring>

#include "common/dialogs/file_dialog.h"

namespace drelm::common {
namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600;

// Indexed by tm_mon, which counts from 0, so January must stay first. Names are English whatever
// the locale.
constexpr const char16_t* kMonths[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                       u"July",    u"August",   u"September", u"October", u"November", u"December"};
// Indexed by tm_wday, where 0 is Sunday.
constexpr const char16_t* kDays[] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                     u"Thursday", u"Friday", u"Saturday"};

// Builds the digits from the right and then pads with zeros. The width is a minimum: 7 in width 2
// gives "07", while 2024 in width 1 stays "2024". The do loop lets 0 yield one digit, and value
// must not be negative.
std::u16string Number(int value, size_t width) {
  std::u16string text;
  do {
    text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  while (text.size() < width) text.insert(text.begin(), u'0');
  return text;
}

// Picture - one pattern written for a broken-down time.
std::u16string Picture(std::u16string_view pattern, const tm& t) {
  std::u16string out;
  size_t i = 0;
  // Each pass takes one run of equal characters, whose length picks the form: "yyyy-MM-dd" is read
  // as runs of 4, 1, 2, 1 and 2.
  while (i < pattern.size()) {
    const char16_t c = pattern[i];
    size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    switch (c) {
      // Quoted text is copied as it stands, and an unclosed quote takes the rest of the pattern.
      // The run length does not apply, so i is set here and continue skips the step at the end of
      // the loop.
      case u'\'': {
        const size_t end = pattern.find(u'\'', i + 1);
        out += pattern.substr(i + 1, (end == std::u16string_view::npos ? pattern.size() : end) - i - 1);
        i = end == std::u16string_view::npos ? pattern.size() : end + 1;
        continue;
      }
      case u'd':
        if (run >= 4) out += kDays[t.tm_wday];
        else if (run == 3) out += std::u16string_view(kDays[t.tm_wday]).substr(0, 3);
        else out += Number(t.tm_mday, run);
        break;
      case u'M':
        if (run >= 4) out += kMonths[t.tm_mon];
        else if (run == 3) out += std::u16string_view(kMonths[t.tm_mon]).substr(0, 3);
        else out += Number(t.tm_mon + 1, run);
        break;
      case u'y':
        // tm_year counts from 1900. For 2007, "yyyy" gives "2007", "yy" gives "07" and "y" gives
        // "7".
        if (run >= 3) out += Number(t.tm_year + 1900, 4);
        else out += Number((t.tm_year + 1900) % 100, run);
        break;
      case u'H': out += Number(t.tm_hour, std::min<size_t>(run, 2)); break;
      // Hours 0 and 12 are both written as 12, and 13 becomes 1. Longer runs count as two letters.
      case u'h': out += Number(t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12, std::min<size_t>(run, 2)); break;
      case u'm': out += Number(t.tm_min, std::min<size_t>(run, 2)); break;
      case u's': out += Number(t.tm_sec, std::min<size_t>(run, 2)); break;
      case u't': out += std::u16string_view(t.tm_hour < 12 ? u"AM" : u"PM").substr(0, run >= 2 ? 2 : 1); break;
      default: out.append(run, c); break;
    }
    i += run;
  }
  return out;
}

}  // namespace

uint64_t FileTimeFromUnix(const timespec& time) noexcept {
  // The seconds are shifted to 1601 before scaling to 100-nanosecond steps: Unix time 0 gives
  // 116444736000000000. Nanoseconds below a full step are dropped.
  return static_cast<uint64_t>(time.tv_sec + kEpochDifference) * 10000000u +
         static_cast<uint64_t>(time.tv_nsec) / 100u;
}

std::u16string FileTimeText(uint64_t file_time, std::u16string_view date_pattern, std::u16string_view time_pattern) {
  // The subtraction is done on signed values, so a time before 1970 becomes negative seconds and
  // does not wrap.
  const time_t seconds = static_cast<time_t>(static_cast<int64_t>(file_time / 10000000u) - kEpochDifference);
  tm local{};
  // localtime_r fills the caller's own tm, where localtime would share one between threads. Its
  // failure gives an empty text, which FormatFileTime reports as 0.
  if (localtime_r(&seconds, &local) == nullptr) return {};
  std::u16string text = Picture(date_pattern, local);
  if (!time_pattern.empty()) text += u" " + Picture(time_pattern, local);
  return text;
}

size_t FormatFileTime(uint64_t file_time, char16_t* buffer, size_t size, std::u16string_view date_pattern,
                      std::u16string_view time_pattern) {
  if (buffer == nullptr || size == 0) return 0;
  const std::u16string text = size < 18 ? std::u16string() : FileTimeText(file_time, date_pattern, time_pattern);
  // The text must be shorter than size to leave room for the closing NUL: "2024-05-06 07:08:09"
  // has 19 characters and needs a buffer of 20. On failure the buffer holds an empty string, not a
  // cut one.
  if (size < 18 || text.empty() || text.size() >= size) {
    buffer[0] = u'\0';
    return 0;
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = u'\0';
  return text.size();
}

std::u16string FileTypeText(std::u16string_view path, bool is_folder) {
  if (is_folder) return u"File folder";
  const std::u16string_view name = path.substr(FindLastPathSeparator(path));
  const size_t dot = name.rfind(u'.');
  // A leading dot does not start an extension, so ".profile" is "File", as is "name."; "a.tar.gz"
  // is "GZ File", since the last dot counts.
  if (dot == std::u16string_view::npos || dot == 0 || dot + 1 == name.size()) return u"File";
  std::u16string extension(name.substr(dot + 1));
  for (char16_t& c : extension) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return extension + u" File";
}

}  // namespace drelm::common
