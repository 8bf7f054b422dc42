// Placing disclaimers into plain-text, enriched and HTML bodies: positions, results, and that a
// second pass over our own output keeps exactly one disclaimer.
#include "engine/insert/body_insertion.h"

#include <gtest/gtest.h>

#include <random>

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

// A body handed in with room to spare takes the disclaimers where it lies; one without is
// built anew. Both must give the same text, byte for byte, for every kind of placement and
// removal, including the cases where a faster search could go wrong: letters outside ASCII
// compared without case (the Kelvin sign folds into "k"), an old disclaimer whose lines are
// broken differently, a reply separator on the body's last line, and NULs in an HTML body.
TEST(AddDisclaimerToBody, BodyWithRoomGetsTheSameTextAsOneWithout) {
  using namespace std::string_view_literals;
  struct Case {
    const char* name;
    DisclaimerBodyType type;
    uint32_t positioning;
    std::u16string_view body;
    std::u16string_view expected;
  };
  const Case cases[] = {
      {"plain, separator on the last line without a line break", kPlain, 6,
       u"Hello\r\n-----Original Message-----",
       u"[TOP]Hello\r\n[SIG]-----Original Message-----[BOTTOM]\r\n"},
      {"plain, separator in capitals outside ASCII", kPlain, 2,
       u"Hallo\r\n-----URSPR\u00dcNGLICHE NACHRICHT-----\r\nalt\r\n",
       u"Hallo\r\n[SIG]-----URSPR\u00dcNGLICHE NACHRICHT-----\r\nalt\r\n"},
      {"plain, separator with a Kelvin sign for its k", kPlain, 2,
       u"Hoi\r\n-----Oorspron\u212Aelijk bericht-----\r\noud\r\n",
       u"Hoi\r\n[SIG]-----Oorspron\u212Aelijk bericht-----\r\noud\r\n"},
      {"plain, old disclaimer in other case and line breaks", kPlain, 0,
       u"Hello\r\n\r\n\r\nGR\u00dcSSE aus\nK\u00d6LN\r\n",
       u"Hello\r\n\r\n\r\ngr\u00fcsse aus\r\nk\u00f6ln\r\n"},
      {"plain, old disclaimer split across lines inside a word", kPlain, 0,
       u"Hello\r\n\r\n\r\nGr\u00fc\r\nsse aus K\u00f6ln\r\n", u"Hello\r\n\r\n\r\ngr\u00fcsse aus\r\nk\u00f6ln\r\n"},
      {"enriched, separator at the end", kEnriched, 2, u"Hi\r\n<excerpt>", u"Hi\r\n<excerpt>[SIG]</excerpt><excerpt>\r\n"},
      {"html, NULs and a separator at the end", kHtml, 3,
       u"<html><body>Hi\u0000there<hr tabIndex=-1></body></html>"sv,
       u"<html><body>[TOP]Hi there<hr tabIndex=-1>[BOTTOM]</body></html>\r\n"},
      {"html, old tagged disclaimer", kHtml, 1,
       u"<body>\r\n<div id=\"kesttag\">\r\n\r\nold\r\n</div>\r\n\r\nHi</body>",
       u"<body>\r\n<div id=\"kesttag\">\r\n\r\n[TOP]\r\n</div>\r\n\r\nHi</body>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InsertEnv env(c.positioning);
    env.tables.plainText[0] = testing::Record("[TOP]", "[SIG]", "[BOTTOM]", c.positioning);
    env.tables.html[0] = testing::Record("[TOP]", "[SIG]", "[BOTTOM]", c.positioning);
    if (c.type == kPlain && c.positioning == 0) {
      // The bottom text is an old one to find and take out, then put back as written.
      env.tables.plainText[0] = testing::Record("", "", "\r\n\r\n\r\ngr\u00fcsse aus\r\nk\u00f6ln", 0);
    }
    env.settings.useTaggedDisclaimers = 1;
    if (c.type == kHtml && c.positioning == 1) env.settings.useTaggedDisclaimers = 2;
    env.settings.usePlainTextForEnriched = kYes;
    env.settings.replySeparators.separators.push_back({{u"-ursprüngliche", u"nachricht-"}});
    std::u16string tight(c.body);
    tight.shrink_to_fit();
    std::u16string roomy;
    roomy.reserve(tight.size() + 4096);
    roomy = c.body;
    const void* lies = roomy.data();
    ASSERT_EQ(CreateAndAddDisclaimer(tight, MailDetails{}, c.type, env.Context()).result, kDisclaimerAdded);
    ASSERT_EQ(CreateAndAddDisclaimer(roomy, MailDetails{}, c.type, env.Context()).result, kDisclaimerAdded);
    EXPECT_EQ(U8(tight), U8(c.expected));
    EXPECT_EQ(U8(roomy), U8(tight));
    if (c.body.find(u'\0') == std::u16string_view::npos && c.positioning != 0 &&
        !(c.type == kHtml && c.positioning == 1)) {
      EXPECT_EQ(roomy.data(), lies) << "a body with room is not moved";
    }
  }
}

}  // namespace
}  // namespace drelm::engine::insert

namespace drelm::engine::insert {
namespace {

// Latin1 - a text as ISO-8859-1 bytes, refused where the narrow splice refuses it.
std::optional<std::string> Latin1(std::u16string_view text, uint32_t) {
  if (!text.empty() && (text.front() == u'\n' || text.back() == u'\r')) return std::nullopt;
  std::string out;
  for (const char16_t c : text) {
    if (c > 0xFF) return std::nullopt;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Utf8 - the same for UTF-8.
std::optional<std::string> Utf8(std::u16string_view text, uint32_t) {
  if (!text.empty() && (text.front() == u'\n' || text.back() == u'\r')) return std::nullopt;
  return U8(text);
}

// Widen - the text of ISO-8859-1 or UTF-8 bytes.
std::u16string Widen(std::string_view bytes, bool utf8 = false) {
  if (utf8) return W(bytes);
  std::u16string out;
  for (const char c : bytes) out.push_back(static_cast<unsigned char>(c));
  return out;
}

std::string Repeat(std::string_view text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out.append(text);
  return out;
}

struct NarrowCase {
  const char* name;
  std::string body;  // ISO-8859-1, or UTF-8 with utf8
  bool settles;      // the 8-bit reading settles it (else the body takes the UTF-16 path)
  bool utf8 = false;
  uint32_t positioning = 6;
};

class NarrowReading : public ::testing::TestWithParam<NarrowCase> {
 protected:
  void TearDown() override { (void)SetNarrowWindow(size_t{1} << 18); }
};

// The 8-bit reading gives what the UTF-16 path gives - the text, the result, the log lines and
// the counts - with windows cut small enough that old disclaimers and separators straddle
// their cuts, and as large as in service.
// ExpectNarrowAsWide - the 8-bit reading of body, with windows of window characters, gives
// what the UTF-16 path gives: the text, the result, the log lines and the counts; whether it
// settled the body itself.
void ExpectNarrowAsWide(const std::string& body, bool utf8, size_t window, InsertEnv& wideEnv, InsertEnv& narrowEnv,
                        std::optional<bool> settles = std::nullopt,
                        DisclaimerBodyType type = DisclaimerBodyType::kPlainText) {
  SCOPED_TRACE(window);
  std::u16string wide = Widen(body, utf8);
  const AddOutcome expected = CreateAndAddDisclaimer(wide, MailDetails{}, type, wideEnv.Context());
  (void)SetNarrowWindow(window);
  NarrowOutcome got = CreateAndAddDisclaimerToNarrow(NarrowBody{body, utf8, utf8 ? Utf8 : Latin1}, MailDetails{},
                                                     type, narrowEnv.Context());
  EXPECT_EQ(got.outcome.result, expected.result);
  EXPECT_EQ(got.outcome.index, expected.index);
  EXPECT_EQ(narrowEnv.sink.lines, wideEnv.sink.lines);
  EXPECT_EQ(narrowEnv.sink.added, wideEnv.sink.added);
  EXPECT_EQ(narrowEnv.sink.failed, wideEnv.sink.failed);
  if (expected.result != kDisclaimerAdded) return;
  if (settles) {
    EXPECT_EQ(got.wide.has_value(), !*settles);
  }
  std::u16string text;
  if (got.wide) {
    text = *got.wide;
  } else {
    size_t from = 0;
    for (const NarrowPiece& piece : got.pieces) {
      text += Widen(std::string_view(body).substr(from, piece.at - from), utf8) + Widen(piece.bytes, utf8);
      from = piece.at;
    }
    text += Widen(std::string_view(body).substr(from), utf8);
  }
  EXPECT_EQ(U8(text), U8(wide));
}

// The 8-bit reading gives what the UTF-16 path gives, with windows cut small enough that old
// disclaimers and separators straddle their cuts, and as large as in service.
TEST_P(NarrowReading, GivesWhatTheUtf16PathGives) {
  const NarrowCase& c = GetParam();
  for (const size_t window : {size_t{16}, size_t{40}, size_t{1} << 18}) {
    InsertEnv wideEnv(c.positioning);
    InsertEnv narrowEnv(c.positioning);
    ExpectNarrowAsWide(c.body, c.utf8, window, wideEnv, narrowEnv, c.settles);
  }
}

// The same on bodies made at random of the pieces the searches trip over: the disclaimers and
// parts of them, quoting, blank and white-space runs, dashes and underscores, separators,
// "&nbsp;" and "<br>", 8-bit letters, one line-break style or mixed ones; under every placement
// and every setting of the looser old-disclaimer search.
TEST_F(NarrowReading, GivesWhatTheUtf16PathGivesOnRandomBodies) {
  static const char* const kCommon[] = {
      "Text line", "word", " ", "  ", "\t", "> ", ">", "-", "--", "_", "[TOP]", "[SIG]", "[BOTTOM]", "[top]",
      "[Bottom]", "[BOT", "TOM]", "[S", "IG]", "[T", "OP]", "[", "]", "BOTTOM", "-----Original Message-----",
      "On Monday, Anna wrote:", "From: b", "x", "&nbsp;", "<br>", "<BR>", "&", "<", "&nbsp"};
  static const char* const kLatin1[] = {"\xE9", "Z\xFCrich", "\xA0", "\xDF"};
  static const char* const kUtf8[] = {"\xE2\x82\xAC", "\xC4\xB0", "caf\xC3\xA9", "\xF0\x9D\x84\x9E",
                                      "\xE4\xBD\xA0"};
  std::mt19937 random(20261215);
  const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  for (int round = 0; round < 3000; ++round) {
    const bool utf8 = pick(2) == 0;
    const int breaks = static_cast<int>(pick(5));  // 0-1: CRLF, 2-3: LF, 4: mixed
    std::string body;
    const size_t tokens = pick(80);
    for (size_t t = 0; t < tokens; ++t) {
      const size_t kind = pick(10);
      if (kind < 3) {
        const bool crlf = breaks < 2 || (breaks == 4 && pick(2) == 0);
        body += crlf ? "\r\n" : "\n";
      } else if (kind == 3) {
        body += utf8 ? kUtf8[pick(std::size(kUtf8))] : kLatin1[pick(std::size(kLatin1))];
      } else if (kind == 4) {
        // A disclaimer, perhaps in other capitals, broken up by what a reply or a rewrap puts in.
        static const char* const kDisclaimers[] = {"[TOP]", "[SIG]", "[BOTTOM]", "[bottom]", "[Sig]"};
        static const char* const kBreaks[] = {"\r\n", "\n", "\r\n> ", "\r\n>  ", " ", "  \r\n", "-", "_", "\t", "\r\n\r\n",
                                              "&nbsp;", "<br>"};
        for (const char* c = kDisclaimers[pick(std::size(kDisclaimers))]; *c != '\0'; ++c) {
          body += *c;
          if (pick(4) == 0) body += kBreaks[pick(std::size(kBreaks))];
        }
      } else {
        body += kCommon[pick(std::size(kCommon))];
      }
    }
    const uint32_t positioning = 1 + static_cast<uint32_t>(pick(7));
    const uint32_t flags = static_cast<uint32_t>(pick(8));
    const size_t window = 8 + pick(64);
    SCOPED_TRACE(::testing::Message() << "round " << round << ", positioning " << positioning << ", flags " << flags
                                      << ", body \"" << body << "\"");
    InsertEnv wideEnv(positioning);
    InsertEnv narrowEnv(positioning);
    wideEnv.settings.advancedDuplicateRemoval = narrowEnv.settings.advancedDuplicateRemoval = flags;
    ExpectNarrowAsWide(body, utf8, window, wideEnv, narrowEnv);
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Insert, NarrowReading,
    ::testing::Values(
        NarrowCase{"CrLfLines", Repeat("The figures for May are attached.\r\n", 20), true},
        NarrowCase{"LfLines", Repeat("The figures for May are attached.\n", 20), true},
        NarrowCase{"NoClosingLineBreak", "Hello\r\nthe figures", true},
        NarrowCase{"Empty", "", true},
        NarrowCase{"Latin1Letters", Repeat("Gr\xFC\xDF" "e, \xC9T\xC9 \xE0 Z\xFCrich\r\n", 10), true},
        NarrowCase{"SeparatorFirstWindow", "Hi\r\n\r\n-----Original Message-----\r\nFrom: b\r\n", true},
        NarrowCase{"SeparatorInALaterWindow",
                   Repeat("Some words of the reply.\r\n", 12) + "On Monday, Anna wrote:\r\n> quoted\r\n", true},
        NarrowCase{"SeparatorInCapitals", Repeat("Text\r\n", 9) + "-----ORIGINAL MESSAGE-----\r\n", true},
        NarrowCase{"LineLongerThanAWindow", Repeat("word ", 40) + "\r\nend\r\n", true},
        // Lines longer than a window, cut inside where no separator is looked for (any longer).
        NarrowCase{"OldDisclaimerWithinALongLine", Repeat("word ", 40) + "[BOTTOM]" + Repeat(" word", 40) + "\r\n",
                   false, false, 3},
        NarrowCase{"OldDisclaimerAcrossRunsOfALongLine",
                   Repeat("word ", 30) + "[BO&nbsp;T<br>T&nbsp;&nbsp;OM]" + Repeat(" word", 30), false, false, 3},
        NarrowCase{"RunsAtEveryCutOfALongLine", Repeat("ab&nbsp;<br>&amp;<b>[BOT", 40) + "\r\nend\r\n", true, false, 3},
        NarrowCase{"LongLineOfBlanksThenOldDisclaimer", Repeat(" ", 300) + "[BOT" + Repeat("  ", 100) + "TOM]\r\n",
                   false, false, 3},
        NarrowCase{"LongLineOfBlanks", Repeat(" \t", 300) + "x\r\n", true, false, 3},
        NarrowCase{"LongLinesAfterTheSeparator",
                   "Hi\r\n-----Original Message-----\r\n" + Repeat("> word ", 40) + "\r\n" + Repeat("word ", 40), true},
        NarrowCase{"OldDisclaimerInALongLineAfterTheSeparator",
                   "Hi\r\n-----Original Message-----\r\n" + Repeat("> word ", 40) + "[T\r\n> OP]" + Repeat(" word", 40),
                   false},
        NarrowCase{"OldDisclaimerWhole", Repeat("Text line\r\n", 9) + "[BOTTOM]\r\n", false},
        NarrowCase{"LongLineThenBlankLines", Repeat("word ", 40) + Repeat("\r\n", 60) + "end\r\n", true},
        NarrowCase{"LongLineThenBlankLinesThenOldDisclaimer",
                   Repeat("word ", 40) + Repeat("\r\n", 60) + "[BOTTOM]\r\n", false},
        NarrowCase{"OldDisclaimerInCapitals", "Text\r\n[top]\r\nmore\r\n", false},
        NarrowCase{"OldDisclaimerSplitAcrossLines", Repeat("Text line\r\n", 9) + "[BOT\r\nTOM]\r\n", false},
        NarrowCase{"OldDisclaimerQuotedAndRewrapped",
                   Repeat("Text line\r\n", 5) + "> [S\r\n>   \r\n> I\r\n> G]\r\n", false},
        NarrowCase{"OldDisclaimerAcrossManyBlankLines", "Text\r\n[SI" + Repeat(" \r\n", 30) + "G]\r\n", false},
        NarrowCase{"DisclaimerWordsApart", Repeat("Text line\r\n", 9) + "[BOT x TOM]\r\n", true},
        NarrowCase{"Nul", std::string("Text\r\n\0more\r\n", 13), false},
        NarrowCase{"OnlyBlankLines", Repeat(" \r\n", 40), true},
        NarrowCase{"Utf8Text", Repeat("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9D\x84\x9E \xE4\xBD\xA0\xE5\xA5\xBD\r\n", 8), true, true},
        NarrowCase{"Utf8SeparatorAfterWideText",
                   Repeat("\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9D\x84\x9E caf\xC3\xA9\r\n", 9) +
                       "-----Original Message-----\r\n> \xE2\x82\xAC\r\n",
                   true, true},
        NarrowCase{"Utf8LongerThanAWideningBlock", Repeat("caf\xC3\xA9 \xF0\x9D\x84\x9E ", 1500) + "\r\n", true, true},
        NarrowCase{"Utf8OldDisclaimerWithinALongLine",
                   Repeat("caf\xC3\xA9 \xF0\x9D\x84\x9E ", 30) + "[SIG]" + Repeat(" \xE2\x82\xAC", 30), false, true, 3},
        NarrowCase{"Utf8LongLine", Repeat("caf\xC3\xA9 \xF0\x9D\x84\x9E\xE4\xBD\xA0", 60), true, true, 3},
        NarrowCase{"Utf8NoClosingLineBreak", "Hello\r\n\xE2\x82\xAC", true, true},
        NarrowCase{"Utf8OldDisclaimerWithCapitalIWithDot", Repeat("Text line\r\n", 5) + "[S\xC4\xB0G]\r\n", false, true},
        NarrowCase{"Utf8OldDisclaimerSplit", Repeat("\xE2\x82\xAC line\r\n", 5) + "[TO\r\n> P]\r\n", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// HTML bodies: the body tags, the separator walk over lines and tags, and the markers of tagged
// old disclaimers, read in windows and pieces as small as a few characters and as large as in
// service, give what the UTF-16 path gives; the form without markers and repaired bodies are
// left to the UTF-16 path.
struct NarrowHtmlCase {
  const char* name;
  std::string body;
  bool settles;
  bool utf8 = false;
  uint32_t positioning = 6;
  uint32_t tagged = 2;
  uint32_t fix = kDisabled;
};

class NarrowHtmlReading : public ::testing::TestWithParam<NarrowHtmlCase> {
 protected:
  void TearDown() override { (void)SetNarrowWindow(size_t{1} << 18); }
};

TEST_P(NarrowHtmlReading, GivesWhatTheUtf16PathGives) {
  const NarrowHtmlCase& c = GetParam();
  for (const size_t window : {size_t{16}, size_t{40}, size_t{1} << 18}) {
    InsertEnv wideEnv(c.positioning);
    InsertEnv narrowEnv(c.positioning);
    for (InsertEnv* env : {&wideEnv, &narrowEnv}) {
      env->settings.useTaggedDisclaimers = c.tagged;
      env->settings.fixHtmlCode = c.fix;
    }
    ExpectNarrowAsWide(c.body, c.utf8, window, wideEnv, narrowEnv, c.settles, DisclaimerBodyType::kHtml);
  }
}

// Bodies made at random of tags, separators, disclaimers and their pieces, text and line
// breaks, under every placement, both marker forms and every looser-search setting.
TEST_F(NarrowHtmlReading, GivesWhatTheUtf16PathGivesOnRandomBodies) {
  static const char* const kTokens[] = {
      "<html>", "</html>", "<HTML lang=en>", "<head>", "</head>", "<body>", "<BODY class=x>", "</body>", "</BODY>",
      "<body", "<bodyx>", "<br>", "<p>", "</p>", "<div>", "</div>", "<font color=red>", "</font>", "<a href=x>", "</a>",
      "<b>", "</b>", "<", ">", "</", "&nbsp;", "<hr tabIndex=-1>", "<blockquote dir=ltr>", "</blockquote>",
      "-----Original Message-----", "On Monday, Anna wrote:", "<span class=gmail_quote>", "Text", "word", " ",
      "  ", "\t", "[", "]", "TOP", "x"};
  // Disclaimers, their pieces and markers: rarer, as most bodies holding one take the UTF-16 path.
  static const char* const kRare[] = {"[TOP]", "[SIG]", "[BOTTOM]", "[BOT", "TOM]", "<b>[TOP]</b>", "kesttag", "<div id=\"kesttag\">\r\n\r\n<u>[BOTTOM]</u>\r\n</div>\r\n\r\n",
                                      "<!--kestbegin-->", "\r\n<!--kestbegin-->\r\n\r\n<i>[SIG]</i>\r\n<!--kestend-->\r\n<br>\r\n"};
  static const char* const kLatin1[] = {"\xE9", "Z\xFCrich", "\xA0"};
  static const char* const kUtf8[] = {"\xE2\x82\xAC", "\xE2\x84\xAA", "caf\xC3\xA9", "\xF0\x9D\x84\x9E"};
  std::mt19937 random(20261216);
  const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  for (int round = 0; round < 2000; ++round) {
    const bool utf8 = pick(2) == 0;
    const bool crlf = pick(2) == 0;
    std::string body;
    const size_t tokens = pick(120);
    for (size_t t = 0; t < tokens; ++t) {
      const size_t kind = pick(12);
      if (kind < 3) {
        body += crlf ? "\r\n" : "\n";
      } else if (kind == 3) {
        body += utf8 ? kUtf8[pick(std::size(kUtf8))] : kLatin1[pick(std::size(kLatin1))];
      } else if (kind == 4 && pick(3) == 0) {
        body += kRare[pick(std::size(kRare))];
      } else {
        body += kTokens[pick(std::size(kTokens))];
      }
    }
    const uint32_t positioning = static_cast<uint32_t>(pick(7));
    const uint32_t flags = static_cast<uint32_t>(pick(8));
    const uint32_t tagged = pick(2) == 0 ? 0 : 2;
    const size_t window = 8 + pick(64);
    SCOPED_TRACE(::testing::Message() << "round " << round << ", positioning " << positioning << ", flags " << flags
                                      << ", tagged " << tagged << ", body \"" << body << "\"");
    InsertEnv wideEnv(positioning);
    InsertEnv narrowEnv(positioning);
    for (InsertEnv* env : {&wideEnv, &narrowEnv}) {
      env->settings.advancedDuplicateRemoval = flags;
      env->settings.useTaggedDisclaimers = tagged;
    }
    ExpectNarrowAsWide(body, utf8, window, wideEnv, narrowEnv, std::nullopt, DisclaimerBodyType::kHtml);
    if (HasFailure()) break;
  }
}

std::string Document(std::string_view content) {
  return "<html><head><title>May</title></head>\r\n<body bgcolor=white>\r\n" + std::string(content) +
         "</body></html>\r\n";
}

const std::string kReply = Repeat("<p>Some <b>words</b> of the reply.</p>\r\n", 12);

INSTANTIATE_TEST_SUITE_P(
    Insert, NarrowHtmlReading,
    ::testing::Values(
        NarrowHtmlCase{"Document", Document(kReply), true},
        NarrowHtmlCase{"Fragment", Repeat("Hello <i>there</i><br>\r\n", 10), true},
        NarrowHtmlCase{"LfLines", Document(Repeat("<p>Some words.</p>\n", 12)), true},
        NarrowHtmlCase{"TagsInCapitals", "<HTML>\r\n<BODY TEXT=black>\r\n" + kReply + "</BODY>\r\n</HTML>\r\n", true},
        NarrowHtmlCase{"HeadEndInALaterWindow",
                       "<html>\r\n<head>\r\n" + Repeat("<meta name=x>\r\n", 10) + "</head>\r\n" + kReply + "</html>\r\n",
                       true},
        NarrowHtmlCase{"HtmlTagWithoutHead", "<html lang=en>\r\n" + kReply + "</html>\r\n", true},
        NarrowHtmlCase{"LaterBodyTagWins", "<body>\r\n" + kReply + "</body>\r\n<body class=late>\r\nend</body>\r\n", true},
        NarrowHtmlCase{"BodyEndBeforeBodyTag", "</body>\r\n" + kReply + "<body>\r\ntail\r\n", true},
        NarrowHtmlCase{"BodyNameLonger", "<bodyx>\r\n" + kReply, true},
        NarrowHtmlCase{"BodyTagWithoutGreater", kReply + "<body\r\n", false},
        NarrowHtmlCase{"NoClosingLineBreak", "<html><body>Hello", true},
        NarrowHtmlCase{"Empty", "", true},
        NarrowHtmlCase{"Latin1Letters", Document(Repeat("Gr\xFC\xDF" "e aus Z\xFCrich<br>\r\n", 10)), true},
        NarrowHtmlCase{"SeparatorInALaterPiece",
                       Document(kReply + "<div>On Monday, Anna wrote:</div>\r\n<blockquote>old</blockquote>\r\n"), true},
        NarrowHtmlCase{"SeparatorRule", Document(kReply + "<hr tabIndex=-1>\r\n<p>old</p>\r\n"), true},
        NarrowHtmlCase{"SeparatorThroughInlineTags",
                       Document(kReply + "<div><font face=Arial>-----Original <a href=x>Message</a>-----</font></div>\r\n"),
                       true},
        NarrowHtmlCase{"SeparatorAfterALongTag",
                       Document("<p title=\"" + Repeat("long ", 60) + "\">x</p>" + kReply +
                                "<blockquote dir=ltr>old</blockquote>\r\n"),
                       true},
        NarrowHtmlCase{"SeparatorOnOneLongLine", Document(Repeat("<p>words</p>", 40) + "<hr tabIndex=-1>old\r\n"), true},
        NarrowHtmlCase{"ContentEndsInBodyName",
                       "<html><body>\r\n" + kReply + "<div>On Monday, Anna wrote:</div><body</body>\r\n", true},
        NarrowHtmlCase{"OldTaggedDisclaimer",
                       Document(kReply + "<div id=\"kesttag\">\r\n\r\n<u>[BOTTOM]</u>\r\n</div>\r\n\r\n"), false},
        NarrowHtmlCase{"OldCommentTaggedDisclaimer",
                       Document(kReply + "\r\n<!--kestbegin-->\r\n\r\n<u>[BOTTOM]</u>\r\n<!--kestend-->\r\n<br>\r\n"),
                       false, false, 6, 0},
        NarrowHtmlCase{"MarkerWordInText", Document(kReply + "kesttag\r\n"), false},
        NarrowHtmlCase{"OldPlainDisclaimerInHtml", Document(kReply + "[BOT<br>\r\nTOM]\r\n"), false},
        NarrowHtmlCase{"Nul", Document(std::string("Text\0more\r\n", 11)), false},
        NarrowHtmlCase{"WithoutMarkers", Document(kReply), false, false, 6, 1},
        NarrowHtmlCase{"Repaired", kReply, false, false, 6, 2, kEnabled},
        NarrowHtmlCase{"Utf8Document",
                       Document(Repeat("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9D\x84\x9E \xE4\xBD\xA0<br>\r\n", 8) +
                                "<div>On Monday, Anna wrote:</div>\r\n"),
                       true, true},
        NarrowHtmlCase{"Utf8MarkerWithKelvinSign",
                       Document(kReply + "<div id=\"\xE2\x84\xAA" "esttag\">\r\n\r\n<u>[BOTTOM]</u>\r\n</div>\r\n\r\n"),
                       false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drelm::engine::insert
