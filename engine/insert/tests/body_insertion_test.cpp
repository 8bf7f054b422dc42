// Placing disclaimers into plain-text, enriched and HTML bodies: positions, results, and that a
// second pass over our own output keeps exactly one disclaimer.
#include "engine/insert/body_insertion.h"

#include <gtest/gtest.h>

#include "insert_fixture.h"
#include "platform/text/utf.h"

namespace drelm::engine::insert {
namespace {

using platform::text::W;
using testing::CountOf;
using testing::InsertEnv;
using testing::U8;

constexpr auto kPlain = DisclaimerBodyType::kPlainText;
constexpr auto kHtml = DisclaimerBodyType::kHtml;
constexpr auto kEnriched = DisclaimerBodyType::kEnriched;

// Shape - a body cut at its signature point, and the texts as that body type receives them.
struct Shape {
  DisclaimerBodyType type;
  std::u16string head;       // before the top text
  std::u16string ownText;    // the sender's text, before the signature point
  std::u16string quoted;     // from the signature point to the bottom point
  std::u16string tail;       // after the bottom text
  std::u16string top, signature, bottom;
};

const Shape kShapes[] = {
    {kPlain, u"", u"Hello\r\n\r\n", u"-----Original Message-----\r\nquoted\r\n", u"", u"[TOP]", u"[SIG]",
     u"[BOTTOM]"},
    {kEnriched, u"", u"Hello\r\n\r\n", u"<excerpt>quoted</excerpt>\r\n", u"", u"<excerpt>[TOP]</excerpt>",
     u"<excerpt>[SIG]</excerpt>", u"<excerpt>[BOTTOM]</excerpt>"},
    {kHtml, u"<html><body>", u"<p>Hello</p>", u"<hr tabIndex=-1><p>quoted</p>", u"</body></html>",
     u"<b>[TOP]</b>", u"<i>[SIG]</i>", u"<u>[BOTTOM]</u>"},
};

TEST(AddDisclaimerToBody, PositioningByBodyType) {
  for (const Shape& shape : kShapes) {
    for (uint32_t positioning = 0; positioning <= 6; ++positioning) {
      SCOPED_TRACE(U8(BodyTypeLogName(shape.type)) + " positioning " + std::to_string(positioning));
      InsertEnv env(positioning);
      env.settings.useTaggedDisclaimers = 1;
      env.settings.usePlainTextForEnriched = kYes;
      std::u16string body = shape.head + shape.ownText + shape.quoted + shape.tail;
      const AddOutcome outcome = CreateAndAddDisclaimer(body, MailDetails{}, shape.type, env.Context());
      ASSERT_EQ(outcome.result, kDisclaimerAdded);
      const std::u16string expected =
          shape.head + (PlacesTop(positioning) ? shape.top : u"") + shape.ownText +
          (PlacesSignature(positioning) ? shape.signature : u"") + shape.quoted +
          (PlacesBottom(positioning) ? shape.bottom : u"") + shape.tail;
      // A line break closes the body, added only when it has none at its end.
      EXPECT_EQ(U8(body), U8(expected.ends_with(u"\n") ? expected : expected + u"\r\n"));
    }
  }
}

TEST(AddDisclaimerToBody, SignatureWithoutReplyGoesBeforeTheBottom) {
  struct Case {
    DisclaimerBodyType type;
    const char* body;
    const char* expected;
  };
  const Case cases[] = {
      {kPlain, "Hello\r\n", "Hello\r\n[SIG][BOTTOM]\r\n"},
      {kHtml, "<body>Hello</body>", "<body>Hello<i>[SIG]</i><u>[BOTTOM]</u></body>\r\n"},
  };
  for (const Case& c : cases) {
    InsertEnv env(5);
    env.settings.useTaggedDisclaimers = 1;
    std::u16string body = W(c.body);
    EXPECT_EQ(CreateAndAddDisclaimer(body, MailDetails{}, c.type, env.Context()).result, kDisclaimerAdded);
    EXPECT_EQ(U8(body), c.expected);
    EXPECT_TRUE(env.sink.Logged("Appending a bottom"));
  }
}

// A pass over the engine's own output takes out the old disclaimers with all their placing
// put in (markers, line breaks around the texts) and puts them in again: every later pass gives
// the first pass's text, character for character, and one disclaimer.
TEST(AddDisclaimerToBody, LaterPassesGiveTheFirstPassesText) {
  struct Case {
    const char* name;
    DisclaimerBodyType type;
    uint32_t tagging;
    const char16_t* uniqueTag;
    uint32_t plainForHtml;
    bool lineFeeds;  // the body's line breaks are LF, as in a part written with them
  };
  const Case cases[] = {
      {"plain text", kPlain, 2, u"", kNo, false},
      {"plain text with LF line breaks", kPlain, 2, u"", kNo, true},
      {"enriched", kEnriched, 2, u"", kNo, false},
      {"html comment markers", kHtml, 0, u"", kNo, false},
      {"html comment markers, unique tag", kHtml, 0, u"{6F9619FF-8B86}", kNo, false},
      {"html div", kHtml, 2, u"", kNo, false},
      {"html div with LF line breaks", kHtml, 2, u"", kNo, true},
      {"html div, unique tag", kHtml, 2, u"{6F9619FF-8B86}", kNo, false},
      {"html without markers", kHtml, 1, u"", kNo, false},
      {"html made from plain text", kHtml, 2, u"", kYes, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InsertEnv env(6);
    // Texts that begin and end with line breaks, as disclaimers often do.
    env.tables.plainText[0] = testing::Record("[TOP]\r\n\r\n", "\r\n-- \r\n[SIG]\r\n",
                                              "\r\n\r\n[BOTTOM]\r\n", 6);
    env.tables.html[0] = testing::Record("<b>[TOP]</b><br>\r\n", "\r\n<i>[SIG]</i>\r\n",
                                         "\r\n<p><u>[BOTTOM]</u></p>\r\n", 6);
    env.settings.useTaggedDisclaimers = c.tagging;
    env.settings.uniqueTag = c.uniqueTag;
    env.settings.useUniqueTag = env.settings.uniqueTag.empty() ? kNo : kYes;
    env.settings.usePlainTextForHtml = c.plainForHtml;
    env.settings.usePlainTextForEnriched = kYes;
    const Shape& shape = c.type == kPlain ? kShapes[0] : c.type == kEnriched ? kShapes[1] : kShapes[2];
    std::u16string body = shape.head + shape.ownText + shape.quoted + shape.tail;
    ASSERT_EQ(CreateAndAddDisclaimer(body, MailDetails{}, c.type, env.Context()).result, kDisclaimerAdded);
    if (c.lineFeeds) std::erase(body, u'\r');
    const std::u16string first = body;
    for (int pass = 2; pass <= 3; ++pass) {
      ASSERT_EQ(CreateAndAddDisclaimer(body, MailDetails{}, c.type, env.Context()).result, kDisclaimerAdded);
      if (c.lineFeeds) std::erase(body, u'\r');
      EXPECT_EQ(U8(body), U8(first)) << "pass " << pass;
    }
    for (const char16_t* text : {u"[TOP]", u"[SIG]", u"[BOTTOM]", u"Hello", u"quoted"}) {
      EXPECT_EQ(CountOf(body, text), 1u) << U8(text) << " in " << U8(body);
    }
    const size_t top = body.find(u"[TOP]"), hello = body.find(u"Hello"), sig = body.find(u"[SIG]");
    const size_t quoted = body.find(u"quoted"), bottom = body.find(u"[BOTTOM]");
    EXPECT_TRUE(top < hello && hello < sig && sig < quoted && quoted < bottom) << U8(body);
  }
}

TEST(AddDisclaimerToBody, NothingAddedLeavesTheBody) {
  struct Case {
    const char* name;
    DisclaimerBodyType type;
    int32_t choice;
    const char16_t* exempt;
    const char* logged;
  };
  const Case cases[] = {
      {"exempt text", kPlain, 0, u"Hello", nullptr},
      {"chosen none", kPlain, -1, u"", "disclaimer is set to none"},
      {"chosen index out of range", kPlain, 7, u"", "out of range"},
      {"negative index", kHtml, -5, u"", "out of range"},
      {"no enriched list", kEnriched, 0, u"", "no enriched disclaimer is set"},
      {"rich text not handled here", DisclaimerBodyType::kRichText, 0, u"", "not handled"},
      {"unknown body type", static_cast<DisclaimerBodyType>(9), 0, u"", "Unknown disclaimer type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InsertEnv env(6, c.choice);
    env.callouts.exemptText = c.exempt;
    std::u16string body = u"Hello\r\n";
    const AddOutcome outcome = CreateAndAddDisclaimer(body, MailDetails{}, c.type, env.Context());
    EXPECT_EQ(outcome.result, kNothingAdded);
    EXPECT_EQ(body, u"Hello\r\n");
    if (c.logged != nullptr) {
      EXPECT_TRUE(env.sink.Logged(c.logged));
    }
  }
}

TEST(AddDisclaimerToBody, RecordIndexOutOfRangeAddsNothing) {
  InsertEnv env(6);
  std::u16string body = u"Hello [TOP] there";
  const DisclaimerTexts texts{u"[TOP]", u"", u""};
  EXPECT_EQ(AddDisclaimerToBody(body, texts, 3, MailDetails{}, kPlain, env.Context()), kNothingAdded);
  EXPECT_EQ(body, u"Hello  there");  // the old copy is still removed
  EXPECT_EQ(env.sink.failed, 1);
}

TEST(AddDisclaimerToBody, UnknownPositioningAddsNothing) {
  InsertEnv env(7);
  std::u16string body = u"Hello";
  EXPECT_EQ(CreateAndAddDisclaimer(body, MailDetails{}, kPlain, env.Context()).result, kNothingAdded);
  EXPECT_EQ(body, u"Hello");
}

TEST(AddDisclaimerToBody, StatisticsFollowTheResult) {
  InsertEnv env(0);
  std::u16string body = u"Hi";
  MailDetails internal;
  internal.internal = true;
  EXPECT_EQ(CreateAndAddDisclaimer(body, internal, kPlain, env.Context()).result, kDisclaimerAdded);
  env.callouts.exemptText = u"Hi";
  EXPECT_EQ(CreateAndAddDisclaimer(body, internal, kPlain, env.Context()).result, kNothingAdded);
  EXPECT_EQ(env.sink.added, 1);
  EXPECT_EQ(env.sink.addedInternal, 1);
  EXPECT_EQ(env.sink.failed, 1);
}

// RichTextStub - a rich-text path that reports a chosen count of added characters.
class RichTextStub : public testing::FixedChoice {
 public:
  RichTextStub(size_t dropped) : FixedChoice(0), dropped_(dropped) {}
  bool HandlesRichText() const override { return true; }
  std::optional<RichTextPlacement> PlaceRichText(std::u16string_view body, const DisclaimerTexts& texts,
                                                 uint32_t) override {
    std::u16string out = std::u16string(body.substr(0, body.size() - dropped_)) + texts.bottom;
    return RichTextPlacement{out, texts.bottom.size()};
  }

 private:
  size_t dropped_;
};

TEST(AddDisclaimerToBody, SizeMismatchFailsAndKeepsTheBody) {
  for (const size_t dropped : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE(dropped);
    InsertEnv env(0);
    RichTextStub rich(dropped);
    InsertContext context{env.settings, env.tables, rich, env.sink};
    std::u16string body = u"{\\rtf1 Hello}";
    const HResult result = CreateAndAddDisclaimer(body, MailDetails{}, DisclaimerBodyType::kRichText, context).result;
    if (dropped == 0) {
      EXPECT_EQ(result, kDisclaimerAdded);
      EXPECT_EQ(body, u"{\\rtf1 Hello}{\\pard\\plain [BOTTOM]\\par }\r\n");
    } else {
      EXPECT_EQ(result, kEFail);
      EXPECT_EQ(body, u"{\\rtf1 Hello}");
      EXPECT_TRUE(env.sink.Logged("New body size mismatch"));
    }
  }
}

}  // namespace
}  // namespace drelm::engine::insert
