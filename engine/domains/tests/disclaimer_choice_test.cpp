// The disclaimer choice: domain side, importance before sensitivity, groups over domains, enabled
// variants that chose nothing; the exempt-text check and the image list of HTML records.
#include "engine/domains/disclaimer_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/domains/tests/domains_fixture.h"

namespace drelm::engine::domains {
namespace {

using testing::RecordingSink;

// Set - a choice set whose choices are base (plain), base+100 (HTML), base+200 (enriched) and
// base+300 (rich text), so every row tells which set and which column answered.
ChoiceSet Set(uint32_t enabled, int32_t base) {
  return ChoiceSet{enabled, {base, base + 100, base + 200, base + 300}};
}

// The fixture's configuration: one domain and one group.
//   external: every variant on but confidential;
//   internal: high priority off, private on but with no HTML record;
//   group:    high priority and confidential on, confidential with no plain-text record.
struct Configuration {
  Configuration() {
    DomainEntry& d = domains.emplace_back();
    d.name = u"example.com";
    d.external = {Set(0, 0), Set(1, 1), Set(1, 2), Set(1, 3), Set(1, 4), Set(0, 5)};
    d.internal = {Set(0, 10), Set(0, 11), Set(1, 12), Set(1, 13), Set(1, 14), Set(1, 15)};
    d.internal[static_cast<size_t>(Variant::kPrivate)].choice[1] = kNoDisclaimer;
    GroupEntry& g = groups.emplace_back();
    g.name = u"Sales";
    g.sets = {Set(0, 40), Set(1, 41), Set(0, 42), Set(0, 43), Set(0, 44), Set(1, 45)};
    g.sets[static_cast<size_t>(Variant::kConfidential)].choice[0] = kNoDisclaimer;
  }
  std::vector<DomainEntry> domains;
  std::vector<GroupEntry> groups;
};

constexpr auto kPlain = DisclaimerBodyType::kPlainText;
constexpr auto kHtml = DisclaimerBodyType::kHtml;
constexpr auto kEnriched = DisclaimerBodyType::kEnriched;
constexpr auto kRich = DisclaimerBodyType::kRichText;

TEST(ChooseDisclaimer, PicksTheVariantByDirectionImportanceSensitivityAndGroup) {
  const Configuration config;
  struct Case {
    const char* name;
    int32_t domain;
    int32_t group;
    bool internal;
    uint32_t importance;
    uint32_t sensitivity;
    DisclaimerBodyType type;
    int32_t expected;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"external_normal", 0, -1, false, 0, 0, kPlain, 0, {}},
      {"external_high_html", 0, -1, false, 2, 0, kHtml, 101, {"3:High priority external disclaimer"}},
      {"external_low_enriched", 0, -1, false, 1, 0, kEnriched, 202, {"3:Low priority external disclaimer"}},
      {"external_personal", 0, -1, false, 0, 1, kPlain, 4, {"3:Personal external disclaimer"}},
      {"external_private_rich", 0, -1, false, 0, 2, kRich, 303, {"3:Private external disclaimer"}},
      {"external_confidential_switched_off", 0, -1, false, 0, 3, kPlain, 0, {}},
      {"importance_before_sensitivity", 0, -1, false, 2, 3, kPlain, 1, {"3:High priority external disclaimer"}},
      {"internal_normal_rich", 0, -1, true, 0, 0, kRich, 310, {}},
      {"internal_high_off_falls_to_personal", 0, -1, true, 2, 1, kPlain, 14, {"3:Personal internal disclaimer"}},
      {"internal_low_beats_confidential", 0, -1, true, 1, 3, kHtml, 112, {"3:Low priority internal disclaimer"}},
      {"internal_confidential", 0, -1, true, 0, 3, kPlain, 15, {"3:Confidential internal disclaimer"}},
      {"enabled_variant_without_record_gives_none", 0, -1, true, 0, 2, kHtml, -1, {"3:Private internal disclaimer"}},
      {"enabled_variant_other_column", 0, -1, true, 0, 2, kPlain, 13, {"3:Private internal disclaimer"}},
      {"unknown_importance_and_sensitivity", 0, -1, false, 7, 9, kHtml, 100, {}},
      {"group_over_domain", 0, 0, false, 0, 0, kPlain, 40, {}},
      {"group_high", 0, 0, false, 2, 0, kHtml, 141, {"3:High priority group disclaimer"}},
      {"group_ignores_direction", 0, 0, true, 0, 1, kPlain, 40, {}},
      {"group_enabled_variant_without_record", 0, 0, false, 0, 3, kPlain, -1, {"3:Confidential group disclaimer"}},
      {"group_without_domain", -1, 0, false, 0, 0, kRich, 340, {}},
      {"no_domain", -1, -1, false, 2, 0, kPlain, -1, {}},
      {"domain_index_past_table", 1, -1, false, 0, 0, kPlain, -1, {}},
      {"group_index_past_table", 0, 1, false, 0, 0, kPlain, -1, {}},
      {"unknown_body_type", 0, -1, false, 0, 0, static_cast<DisclaimerBodyType>(4), -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    insert::MailDetails details;
    details.domainIndex = c.domain;
    details.groupIndex = c.group;
    details.internal = c.internal;
    details.importance = c.importance;
    details.sensitivity = c.sensitivity;
    EXPECT_EQ(ChooseDisclaimer(config.domains, config.groups, details, c.type, sink), c.expected);
    EXPECT_EQ(sink.lines, c.log);
  }
}

TEST(CheckForExemptText, FindsTheTextIgnoringCaseAndWhiteSpace) {
  struct Case {
    const char* name;
    const char16_t* body;
    const char16_t* exempt;
    int32_t expected;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"found", u"Hello\r\nNO DISCLAIMER please", u"no disclaimer", 1, {"3:Exempt text was found in the body"}},
      {"found_across_line_break", u"no\r\ndisclaimer", u"no disclaimer", 1, {"3:Exempt text was found in the body"}},
      {"not_found", u"Hello", u"no disclaimer", 0, {"3:Exempt text was NOT found in the body"}},
      {"empty_exempt_text", u"no disclaimer", u"", 0, {}},
      {"no_exempt_text", u"no disclaimer", nullptr, 0, {}},
      {"no_body", nullptr, u"no disclaimer", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    EXPECT_EQ(CheckForExemptText(c.body, c.exempt, sink), c.expected);
    EXPECT_EQ(sink.lines, c.log);
  }
}

TEST(GetMaximumDisclaimerSize, IsTheDisclaimerSizeSetting) {
  insert::InsertSettings settings;
  EXPECT_EQ(GetMaximumDisclaimerSize(settings), 4096);
  settings.disclaimerSize = 8000;
  EXPECT_EQ(GetMaximumDisclaimerSize(settings), 8000);
}

class AttachmentList : public ::testing::Test {
 protected:
  // Two HTML records: the first with two images, the second with none.
  std::vector<DisclaimerImageList> images = {
      {{u"/usr/lib/drelm/images/logo.png", u"qe4bf5401@1a2b-e0"},
       {u"/usr/lib/drelm/images/banner.gif", u"qe4bf5401@3c4d-e1"}},
      {},
  };
  char16_t path[260] = u"untouched";
  char16_t cid[32] = u"untouched";
  RecordingSink sink;
};

TEST_F(AttachmentList, WalksTheImagesOfOneRecordUntilItFails) {
  ASSERT_EQ(GetAttachmentListItem(images, 0, 0, path, 260, cid, 32, sink), kSOk);
  EXPECT_EQ(std::u16string(path), u"/usr/lib/drelm/images/logo.png");
  EXPECT_EQ(std::u16string(cid), u"qe4bf5401@1a2b-e0");
  ASSERT_EQ(GetAttachmentListItem(images, 1, 0, path, 260, cid, 32, sink), kSOk);
  EXPECT_EQ(std::u16string(path), u"/usr/lib/drelm/images/banner.gif");
  EXPECT_EQ(std::u16string(cid), u"qe4bf5401@3c4d-e1");

  // The first index past the last image fails and writes nothing.
  EXPECT_EQ(GetAttachmentListItem(images, 2, 0, path, 260, cid, 32, sink), kEFail);
  EXPECT_EQ(std::u16string(path), u"/usr/lib/drelm/images/banner.gif");
  EXPECT_EQ(GetAttachmentListItem(images, 0, 1, path, 260, cid, 32, sink), kEFail);
  EXPECT_TRUE(sink.lines.empty());
}

TEST_F(AttachmentList, RefusesBadArgumentsAndTextsThatDoNotFit) {
  struct Case {
    const char* name;
    int32_t item;
    int32_t record;
    size_t pathSize;
    size_t cidSize;
    bool nullPath;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"null_path_buffer", 0, 0, 260, 32, true, {}},
      {"zero_path_size", 0, 0, 0, 32, false, {}},
      {"zero_cid_size", 0, 0, 260, 0, false, {}},
      {"negative_item", -1, 0, 260, 32, false, {}},
      {"record_past_table", 0, 2, 260, 32, false, {"1:Disclaimer index for attachment item is out of bounds"}},
      {"negative_record", 0, -1, 260, 32, false, {"1:Disclaimer index for attachment item is out of bounds"}},
      {"path_does_not_fit", 0, 0, 30, 32, false, {"1:Failed to get the attachment 0 from the list [0 disclaimer]"}},
      {"cid_does_not_fit", 1, 0, 260, 17, false, {"1:Failed to get the attachment 1 from the list [0 disclaimer]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink local;
    EXPECT_EQ(GetAttachmentListItem(images, c.item, c.record, c.nullPath ? nullptr : path,
                                    c.pathSize, cid, c.cidSize, local),
              kEFail);
    EXPECT_EQ(local.lines, c.log);
    EXPECT_EQ(std::u16string(path), u"untouched");
    EXPECT_EQ(std::u16string(cid), u"untouched");
  }
  // Exactly fitting texts (terminator included) are copied.
  EXPECT_EQ(GetAttachmentListItem(images, 0, 0, path, 31, cid, 18, sink), kSOk);
}

}  // namespace
}  // namespace drelm::engine::domains
