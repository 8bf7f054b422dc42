// Building the disclaimer texts for each body format: choice, escaping and the field fill.
#include "engine/insert/disclaimer_text.h"

#include <gtest/gtest.h>

#include "engine/insert/body_insertion.h"
#include "insert_fixture.h"
#include "platform/text/utf.h"

namespace drelm::engine::insert {
namespace {

using testing::U8;

// FillRecorder - records each fill call and appends a field value that needs escaping.
class FillRecorder : public testing::FixedChoice {
 public:
  FillRecorder() : FixedChoice(0) {}
  bool FillDirectoryFields(std::u16string& text, DisclaimerBodyType type, std::u16string_view lineBreak,
                           const MailDetails&) override {
    calls.push_back(std::to_string(static_cast<int>(type)) + "|" + U8(lineBreak));
    text += u" <Ann & Bob>";
    return !fail;
  }
  std::vector<std::string> calls;
  bool fail = false;
};

TEST(CreateDisclaimerText, TextsPerBodyType) {
  struct Case {
    const char* name;
    DisclaimerBodyType type;
    uint32_t plainForHtml;
    const char* top;
    const char* topFill;
    const char* signatureFill;
  };
  const Case cases[] = {
      {"plain text", DisclaimerBodyType::kPlainText, kNo, "a < b\r\nc <Ann & Bob>", "0|\r\n", "0|\r\n"},
      {"html record", DisclaimerBodyType::kHtml, kNo, "<b>x</b> <Ann & Bob>", "1|<br>\r\n", "1|<br>\r\n"},
      {"html from plain text", DisclaimerBodyType::kHtml, kYes,
       "<pre>a &lt; b\r\nc &lt;Ann &amp; Bob&gt;</pre>", "0|\r\n", "0|\r\n"},
      {"enriched from plain text", DisclaimerBodyType::kEnriched, kNo,
       "<excerpt>a << b\r\n\r\nc <<Ann & Bob></excerpt>", "0|\r\n", "0|\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::InsertEnv env(4);
    env.tables.plainText[0] = testing::Record("a < b\r\nc", "sig", "", 4);
    env.tables.plainText[0].forceCharacterSet = 2;
    env.tables.html[0] = testing::Record("<b>x</b>", "sig", "", 4);
    env.settings.usePlainTextForHtml = c.plainForHtml;
    env.settings.usePlainTextForEnriched = kYes;
    FillRecorder fill;
    InsertContext context{env.settings, env.tables, fill, env.sink};
    const auto built = CreateDisclaimerText(MailDetails{}, c.type, context);
    ASSERT_TRUE(built);
    EXPECT_EQ(U8(built->texts.top), c.top);
    EXPECT_TRUE(built->texts.bottom.empty());
    EXPECT_EQ(built->index, 0);
    EXPECT_EQ(built->positioning, 4u);
    ASSERT_EQ(fill.calls.size(), 2u);  // absent texts are not filled
    EXPECT_EQ(fill.calls[0], c.topFill);
    EXPECT_EQ(fill.calls[1], c.signatureFill);
  }
}

TEST(CreateDisclaimerText, FailuresGiveNoDisclaimer) {
  testing::InsertEnv env(6);
  env.settings.disclaimerSize = 4;
  EXPECT_FALSE(CreateDisclaimerText(MailDetails{}, DisclaimerBodyType::kPlainText, env.Context()));
  EXPECT_TRUE(env.sink.Logged("longer than the disclaimer size"));

  testing::InsertEnv failing(6);
  FillRecorder fill;
  fill.fail = true;
  InsertContext context{failing.settings, failing.tables, fill, failing.sink};
  EXPECT_FALSE(CreateDisclaimerText(MailDetails{}, DisclaimerBodyType::kPlainText, context));
  EXPECT_TRUE(failing.sink.Logged("1 Failed to create the disclaimer"));
}

// A disclaimer that is due but cannot be built is a failed one; a body type without any is not.
TEST(CreateAndAddDisclaimer, ADisclaimerThatCannotBeBuiltIsCountedAsFailed) {
  testing::InsertEnv env(6);
  FillRecorder fill;
  fill.fail = true;
  InsertContext context{env.settings, env.tables, fill, env.sink};
  std::u16string body = u"Hello\r\n";
  EXPECT_EQ(CreateAndAddDisclaimer(body, MailDetails{}, DisclaimerBodyType::kPlainText, context).result,
            kEFail);
  EXPECT_EQ(U8(body), "Hello\r\n");
  EXPECT_EQ(env.sink.failed, 1);

  env.tables.html.clear();
  EXPECT_EQ(CreateAndAddDisclaimer(body, MailDetails{}, DisclaimerBodyType::kHtml, context).result,
            kNothingAdded);
  EXPECT_EQ(env.sink.failed, 1) << "no HTML disclaimer is set: nothing failed";
}

}  // namespace
}  // namespace drelm::engine::insert
