// The pieces every engine mail shares: the manager address with and without a DNS domain, the
// local date and time of the mails, the string table's texts, and the administrator's address
// never cut short by the settings load.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>

#include "engine/report/log_settings.h"
#include "engine/report/notify_mail.h"
#include "engine/report/tests/report_fixture.h"

namespace drelm::engine::report::testing {
namespace {

using NotifyMailTest = ReportTest;

TEST_F(NotifyMailTest, TheManagerAddressNeverEndsInItsAtSign) {
  struct Case {
    const char* name;
    std::u16string domain;
    std::string address;
  };
  const Case cases[] = {
      {"dns_domain", u"corp.drelm.test", "zoredudurorozero@corp.drelm.test"},
      {"no_dns_domain", u"", "zoredudurorozero@local"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ManagerAddress(c.domain), c.address) << c.name;
    LogSettings settings;
    settings.mailDomain = c.domain;
    PublishLogSettings(settings);
    EXPECT_EQ(ManagerAddress(), c.address) << c.name;
  }
  // Before the settings are first loaded the record holds "local".
  PublishLogSettings(LogSettings{});
  EXPECT_EQ(ManagerAddress(), "zoredudurorozero@local");
}

TEST_F(NotifyMailTest, SentTextIsTheLocalDateAndTimeJoinedByItsTemplate) {
  // The C locale and UTC make the names and the hour certain (the locale is taken from the
  // environment at the first use).
  ::setenv("LC_ALL", "C", 1);
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(FormatLocalDateTime(kStringDateTime, 1781293770), u"Fri Jun 12/2026 19:49");
  EXPECT_EQ(FormatLocalDateTime(kStringDateTime, 1798959900), u"Sun Jan 03/2027 07:05");
  const LocalDateTime parts = LocalDateAndTime(1798959900);
  EXPECT_EQ(parts.date, "Sun Jan 03/2027");
  EXPECT_EQ(parts.time, "07:05");
  EXPECT_EQ(FormatLocalDateTime(999999, 1798959900), u"") << "an id the table lacks";
  ::unsetenv("TZ");
  ::tzset();
}

TEST_F(NotifyMailTest, ResourceTextsFormatWithTheirInserts) {
  EXPECT_EQ(FormatResourceMessage(kStringProductName), u"Drelm Disclaimer");
  EXPECT_EQ(FormatResourceMessage(kStringErrorMailSubject),
            u"Drelm Disclaimer mail manager failed to process the message");
  // Inserts are never read as format text, so a subject holding "%1" stays as it is.
  EXPECT_EQ(FormatResourceMessage(kStringAdminMailBody, u"a@b", u"50% off %1", u"c@d", u"now"),
            u"The message\r\n\r\n  To:      a@b\r\n  Subject: 50% off %1\r\n  From:    c@d\r\n"
            u"  Sent:    now\r\n\r\ndid not reach the recipient, due to a failure to append a "
            u"disclaimer.\r\n");
  EXPECT_EQ(FormatResourceMessage(999999, u"x"), std::nullopt);
}

TEST_F(NotifyMailTest, TheAdministratorsAddressIsLoadedWholeOrNotAtAll) {
  // 255 characters is the most the setting holds; a longer one is refused, never cut short
  // into somebody else's address.
  const std::u16string longest = std::u16string(243, u'a') + u"@example.com";
  const std::u16string longer = u"a" + longest;
  SetText(u"Settings", u"Admin e-mail", longest);
  ASSERT_TRUE(LoadLogSettings());
  EXPECT_EQ(CurrentLogSettings()->adminEmail, longest);
  SetText(u"Settings", u"Admin e-mail", longer);
  ASSERT_TRUE(LoadLogSettings());
  EXPECT_EQ(CurrentLogSettings()->adminEmail, u"");
}

}  // namespace
}  // namespace drelm::engine::report::testing
