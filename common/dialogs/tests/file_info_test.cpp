// File times shown by a pattern, and file-type texts.
#include "common/dialogs/file_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "platform/text/utf.h"

namespace drelm::common {
namespace {

using platform::text::Utf16ToUtf8;

// Formats one fixed moment by several patterns and derives type texts from paths. The shown time
// depends on the process's time zone, so this fixture sets TZ to UTC before each of its tests and
// puts the old value back afterwards. The tests of file types need no zone and run without it.
class FileTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    // Copied into a string because the setenv below may invalidate the pointer from getenv. No
    // value is kept apart from an empty one, so that TearDown can unset TZ again.
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> saved_;
};

// 2012-05-10 07:05:09.5 UTC, a Thursday.
const uint64_t kFileTime = FileTimeFromUnix({1336633509, 500000000});

TEST_F(FileTimeTest, PatternsOfDateAndTime) {
  // Units of 100 ns since 1601: (1336633509 + 11644473600) seconds times 10^7, plus 5000000 for
  // the half second.
  EXPECT_EQ(kFileTime, 129811071095000000u);  // the Windows file time of that moment
  struct Case {
    const char16_t* date;
    const char16_t* time;
    const char* text;
  } cases[] = {
      {u"yyyy-MM-dd", u"HH:mm:ss", "2012-05-10 07:05:09"},
      {u"d/M/yy", u"h:m tt", "10/5/12 7:5 AM"},
      {u"dddd, dd MMMM yyyy", u"", "Thursday, 10 May 2012"},
      {u"ddd dd MMM", u"hh 'o''clock'", "Thu 10 May 07 oclock"},
  };
  // A single letter is not padded ("h:m" gives 7:5), a double one is. Quoted text is copied
  // without its quotes, and an empty time pattern leaves no space behind the date.
  for (const Case& c : cases) EXPECT_EQ(Utf16ToUtf8(FileTimeText(kFileTime, c.date, c.time)), c.text) << c.text;
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // Berlin is two hours ahead of UTC in May. TearDown undoes this change of zone as well.
  EXPECT_EQ(Utf16ToUtf8(FileTimeText(kFileTime, u"yyyy-MM-dd", u"HH:mm")), "2012-05-10 09:05");
}

TEST_F(FileTimeTest, BoundedFormNeedsEighteenCharacters) {
  char16_t buffer[20];
  EXPECT_EQ(FormatFileTime(kFileTime, buffer, 17, u"yy-MM-dd", u"HH:mm"), 0u);
  EXPECT_EQ(buffer[0], u'\0');
  // The text needs only 15 characters with its terminator, yet 17 are refused above: the minimum
  // of 18 holds whatever the pattern gives.
  EXPECT_EQ(FormatFileTime(kFileTime, buffer, 18, u"yy-MM-dd", u"HH:mm"), 14u);
  EXPECT_EQ(std::u16string(buffer), u"12-05-10 07:05");
  EXPECT_EQ(FormatFileTime(kFileTime, buffer, 20, u"dddd yyyy-MM-dd", u"HH:mm"), 0u);  // does not fit: not cut
}

TEST(FileType, ExtensionInUpperCaseOrFolder) {
  struct Case {
    const char16_t* path;
    bool folder;
    const char16_t* text;
  } cases[] = {
      {u"/var/log/drelm/sv120510.log", false, u"LOG File"}, {u"C:\\x\\Settings.bin", false, u"BIN File"},
      {u"/var/log/drelm.d/README", false, u"File"},         {u"/var/log/.hidden", false, u"File"},
      {u"/var/log/drelm", true, u"File folder"},
  };
  // Dots in folder names do not count, a name that only starts with a dot has no extension, and
  // the folder flag decides before the name is looked at.
  for (const Case& c : cases) EXPECT_EQ(FileTypeText(c.path, c.folder), c.text) << Utf16ToUtf8(c.path);
}

}  // namespace
}  // namespace drelm::common
