// Loading EngineSettings from the store: defaults, derived values, tables, enabled state.
#include "engine/config/engine_settings.h"

#include <gtest/gtest.h>

#include "common/disclaimer/disclaimer_record.h"
#include "common/registry/registry.h"
#include "engine/config/config_values.h"
#include "engine/config/tests/config_fixture.h"
#include "engine/insert/disclaimer_text.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace drelm::engine::config {
namespace {

namespace reg = platform::registry;
using testing::ConfigStoreTest;

std::string Name(const ConfigValue& value) { return platform::text::Utf16ToUtf8(value.name); }

using EngineSettingsTest = ConfigStoreTest;

TEST_F(EngineSettingsTest, EmptyStoreYieldsEveryDocumentedDefault) {
  SetNumber(u"Settings", u"Placeholder", 0);  // the live key exists, holds nothing of ours
  const SettingsPtr loaded = Load();
  ASSERT_TRUE(loaded);
  // The row accessors take a mutable record; this test only reads through them.
  EngineSettings& s = const_cast<EngineSettings&>(*loaded);
  reg::RegSnapshot snapshot;
  ASSERT_EQ(snapshot.Load(reg::HKEY_LOCAL_MACHINE, kLiveKey), 0);
  for (const ConfigValue& value : ConfigValues()) {
    if (value.type == ConfigType::kDword) {
      EXPECT_EQ(ReadConfigNumber(snapshot.Key(), value), value.defaultNumber) << Name(value);
      if (value.number) {
        EXPECT_EQ(value.number(s), value.defaultNumber) << Name(value);
      }
    } else {
      EXPECT_EQ(ReadConfigText(snapshot.Key(), value), value.defaultText) << Name(value);
      if (value.text) {
        EXPECT_EQ(value.text(s), value.defaultText) << Name(value);
      }
      if (value.narrow) {
        EXPECT_EQ(value.narrow(s), "") << Name(value);
      }
    }
  }
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.maximumMessageSize, 0u);
  EXPECT_TRUE(s.noExemptMailers);
  EXPECT_TRUE(s.noExemptRecipientDomains);
  EXPECT_TRUE(sink_.Has("Failed to get the server status"));
}

TEST_F(EngineSettingsTest, EmptySettingsKeyOfARunningServerGivesTheDefaultTables) {
  Running();
  AddDisclaimers(0, 2, u"plain");
  AddDisclaimers(1, 3, u"html");
  const SettingsPtr s = Load();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->enabled);
  EXPECT_EQ(s->disclaimers.plainText.size(), 2u);
  ASSERT_EQ(s->disclaimers.html.size(), 3u);  // from Disclaimers\HTML
  EXPECT_EQ(s->disclaimers.html[2].bottom, u"html 2");
  ASSERT_EQ(s->richText.size(), 2u);  // from the plain-text records
  EXPECT_EQ(s->richText[1].bottom, u"{\\pard\\plain plain 1\\par }");
  EXPECT_EQ(s->insert.disclaimerSize, 4096u);
  EXPECT_EQ(s->adUpdateRate, 14400u);
  EXPECT_EQ(s->maximumMessageSize, 0u);
  EXPECT_EQ(s->insert.replySeparators.separators.size(), 17u);

  // Enriched bodies get nothing: the insertion code finds no list for them.
  insert::InsertContext context{s->insert, s->disclaimers, insert::DefaultCallouts(),
                                insert::NoOpSink()};
  EXPECT_EQ(insert::DisclaimerList(context, insert::DisclaimerBodyType::kEnriched), nullptr);
  EXPECT_EQ(insert::DisclaimerList(context, insert::DisclaimerBodyType::kHtml),
            &s->disclaimers.html);
}

struct DerivedCase {
  const char* name;
  std::vector<std::pair<const char16_t*, uint32_t>> numbers;
  std::vector<std::pair<const char16_t*, std::u16string>> texts;
  std::function<void(const EngineSettings&)> check;
};

TEST_F(EngineSettingsTest, DerivedValues) {
  const DerivedCase cases[] = {
      {"remove old images needs duplicate removal",
       {{u"Remove old images", 3}, {u"Remove duplicate disclaimers", 4}},
       {},
       [](const EngineSettings& s) { EXPECT_EQ(s.removeOldImages, 4u); }},
      {"remove old images kept with duplicate removal",
       {{u"Remove old images", 3}, {u"Remove duplicate disclaimers", 3}},
       {},
       [](const EngineSettings& s) { EXPECT_EQ(s.removeOldImages, 3u); }},
      {"unique tag without a tag is off",
       {{u"Use a unique tag", 3}},
       {{u"Unique tag", u""}},
       [](const EngineSettings& s) { EXPECT_EQ(s.insert.useUniqueTag, 4u); }},
      {"unique tag over 63 characters is ignored",
       {{u"Use a unique tag", 3}},
       {{u"Unique tag", std::u16string(64, u'x')}},
       [](const EngineSettings& s) {
         EXPECT_EQ(s.insert.useUniqueTag, 4u);
         EXPECT_TRUE(s.insert.uniqueTag.empty());
       }},
      {"unique tag in use",
       {{u"Use a unique tag", 3}},
       {{u"Unique tag", std::u16string(63, u'x')}},
       [](const EngineSettings& s) { EXPECT_EQ(s.insert.EffectiveUniqueTag().size(), 63u); }},
      {"message size in KB",
       {{u"Maximum message size", 10}},
       {},
       [](const EngineSettings& s) { EXPECT_EQ(s.maximumMessageSize, 10240u); }},
      {"message size beyond 4 GB",
       {{u"Maximum message size", 0x00800000}},
       {},
       [](const EngineSettings& s) { EXPECT_EQ(s.maximumMessageSize, 0x200000000ull); }},
      {"exempt lists and the details folder",
       {},
       {{u"Exempt mailer", u"Mailer X"}, {u"Exempt recipient domain", u""}},
       [](const EngineSettings& s) {
         EXPECT_FALSE(s.noExemptMailers);
         EXPECT_EQ(s.exemptMailer, "Mailer X");
         EXPECT_TRUE(s.noExemptRecipientDomains);
         EXPECT_EQ(s.saveMailDetailsFolder, u"/opt/drelm/");
       }},
      {"a stored disclaimer size of 0 is unset",
       {{u"Disclaimer size", 0}},
       {},
       [](const EngineSettings& s) { EXPECT_EQ(s.insert.disclaimerSize, 4096u); }},
  };
  for (const DerivedCase& c : cases) {
    SCOPED_TRACE(c.name);
    common::RegDeleteKeyTree(reg::HKEY_LOCAL_MACHINE, kLiveKey);
    Running();
    SetText(u"", u"Installation path", u"/opt/drelm/");
    for (const auto& [name, value] : c.numbers) SetNumber(u"Settings", name, value);
    for (const auto& [name, text] : c.texts) SetText(u"Settings", name, text);
    const SettingsPtr s = Load();
    ASSERT_TRUE(s);
    c.check(*s);
  }
}

TEST_F(EngineSettingsTest, ATooLongTextSettingIsRefusedAndReported) {
  // A unique tag one character too long must not quietly switch tagging off: it is refused
  // with an event (logged too) that names the setting, its length and its limit.
  Running();
  SetNumber(u"Settings", u"Use a unique tag", 3);
  SetText(u"Settings", u"Unique tag", std::u16string(64, u'x'));
  SettingsPtr s = Load();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->insert.uniqueTag.empty());
  ASSERT_EQ(sink_.events.size(), 1u);
  EXPECT_EQ(sink_.events[0],
            std::to_string(kEventSettingRefused) +
                " The setting 'Unique tag' is refused: it has 64 characters, more than the 63 it "
                "may have. It is taken as empty (not set).");

  sink_.events.clear();
  SetText(u"Settings", u"Unique tag", std::u16string(63, u'x'));
  s = Load();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->insert.EffectiveUniqueTag().size(), 63u);
  EXPECT_TRUE(sink_.events.empty());
}

TEST_F(EngineSettingsTest, TablesAreClampedAndOutOfRangeChoicesBecomeNone) {
  Running();
  AddDisclaimers(1, 150, u"html");
  SetNumber(u"Domains", u"Count", 1);
  SetNumber(u"Domains\\0", u"HTML", 120);
  SetNumber(u"Domains\\0", u"PlainText", 0xFFFFFFFFu);
  SetNumber(u"Domains\\0", u"HTML_HP", 99);
  const SettingsPtr s = Load();
  ASSERT_TRUE(s);
  ASSERT_EQ(s->disclaimers.html.size(), 100u);

  // The domain's choices were checked against the records loaded, not the stored count.
  ASSERT_EQ(s->domains.size(), 1u);
  const auto& normal = s->domains[0].external[0];
  EXPECT_EQ(normal.For(insert::DisclaimerBodyType::kHtml), -1);
  EXPECT_TRUE(sink_.Has(
      "3 HTML disclaimer 121 (max 100) is out of range and will be set to 'None'  Domains\\0"));
  EXPECT_EQ(normal.For(insert::DisclaimerBodyType::kPlainText), -1);  // stored -1
  EXPECT_EQ(s->domains[0].external[1].For(insert::DisclaimerBodyType::kHtml), 99);  // "HTML_HP"
  EXPECT_EQ(s->domains[0].internal[0].For(insert::DisclaimerBodyType::kHtml), 0);  // absent
}

TEST_F(EngineSettingsTest, EnabledOnlyWithAWorkingStatusAndARunningService) {
  struct Case {
    const char* name;
    uint32_t status;
    uint32_t comUpTime;
    bool enabled;
    const char* event;
  };
  const Case cases[] = {
      {"running", 3, 1, true, nullptr},
      {"stopped state", 1, 1, false, "Drelm Disclaimer is NOT enabled"},
      {"service down", 2, 0, false, "Com (HARNWICK) service is not running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_.events.clear();
    SetNumber(u"", u"Status", c.status);
    SetNumber(u"Status", u"Com up time", c.comUpTime);
    AddDisclaimers(0, 1, u"plain");
    const SettingsPtr s = Load();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->enabled, c.enabled);
    EXPECT_EQ(s->disclaimers.plainText.size(), c.comUpTime != 0 ? 1u : 0u);
    if (c.event) {
      EXPECT_TRUE(sink_.Has(c.event));
    } else {
      EXPECT_TRUE(sink_.events.empty());
    }
  }
}

TEST_F(EngineSettingsTest, PlainTextForHtmlLeavesTheInsertionToWrapThePlainRecords) {
  Running();
  SetNumber(u"Settings", u"Use plain text for HTML", 3);
  SetNumber(u"Settings", u"Use plain text for enriched", 3);
  AddDisclaimers(0, 1, u"a<b");
  AddDisclaimers(1, 1, u"html");
  const SettingsPtr s = Load();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->disclaimers.html.empty());
  insert::InsertContext context{s->insert, s->disclaimers, insert::DefaultCallouts(),
                                insert::NoOpSink()};
  EXPECT_EQ(insert::DisclaimerList(context, insert::DisclaimerBodyType::kHtml),
            &s->disclaimers.plainText);
  EXPECT_EQ(insert::DisclaimerList(context, insert::DisclaimerBodyType::kEnriched),
            &s->disclaimers.plainText);
}

TEST_F(EngineSettingsTest, ReplySeparatorsFromTheStore) {
  Running();
  SetText(u"Settings", u"Reply separators", u"Two words; <hr tabIndex=-1>");
  const SettingsPtr s = Load();
  ASSERT_TRUE(s);
  const auto& table = s->insert.replySeparators.separators;
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].words, (std::vector<std::u16string>{u"two", u"words"}));
  EXPECT_EQ(table[1].words, (std::vector<std::u16string>{u"<hr", u"tabindex", u"-1"}));
}

TEST_F(EngineSettingsTest, HtmlImagesAndFieldsArePreparedAtLoad) {
  Running();
  reg::RegTransaction transaction;
  ASSERT_EQ(transaction.Begin(reg::HKEY_LOCAL_MACHINE), 0);
  ASSERT_TRUE(common::WriteDisclaimerRecord(
      1, 0, false, u"", u"", u"<p>{First name}</p><img src=\"file:///C:/Logos/a%20b.png\">",
      u"html", 0, 0));
  ASSERT_EQ(transaction.Commit(), 0);
  const SettingsPtr s = Load();
  ASSERT_TRUE(s);
  ASSERT_EQ(s->preparedHtml.size(), 1u);
  ASSERT_EQ(s->htmlImages.size(), 1u);
  ASSERT_EQ(s->htmlImages[0].size(), 1u);
  EXPECT_EQ(s->htmlImages[0][0].path, u"C:\\Logos\\a b.png");
  const std::u16string& bottom = *s->disclaimers.html[0].bottom;
  EXPECT_NE(bottom.find(u"src=\"cid:" + s->htmlImages[0][0].contentId + u"\""),
            std::u16string::npos);
  ASSERT_TRUE(s->preparedHtml[0].bottomFields);
  ASSERT_EQ(s->preparedHtml[0].bottomFields->fields.size(), 1u);
  EXPECT_EQ(s->preparedHtml[0].bottomFields->fields[0].attribute, u"givenName");
}

}  // namespace
}  // namespace drelm::engine::config
