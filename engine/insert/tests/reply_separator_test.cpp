// The reply-separator table and the search for the signature point.
#include "engine/insert/reply_separator.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "insert_fixture.h"
#include "platform/text/utf.h"

namespace drelm::engine::insert {
namespace {

using platform::text::W;
using testing::U8;

// The words as UTF-8, so that they compare with plain literals and print readably on failure.
std::vector<std::string> Words(const ReplySeparator& separator) {
  std::vector<std::string> words;
  for (const auto& word : separator.words) words.push_back(U8(word));
  return words;
}

// Samples entries from the start, middle and end of the default table. Punctuation can be a word
// of its own, as the comma between "on" and "wrote:" shows.
TEST(ReplySeparatorTable, DefaultTextSplitsIntoWords) {
  const ReplySeparatorTable table = ParseReplySeparators(kDefaultReplySeparators);
  // Stops the test on a wrong count, because the checks below index up to entry 16.
  ASSERT_EQ(table.separators.size(), 17u);
  using V = std::vector<std::string>;
  EXPECT_EQ(Words(table.separators[0]), (V{"-original", "message-"}));
  EXPECT_EQ(Words(table.separators[1]), (V{"<hr", "tabindex", "-1"}));
  EXPECT_EQ(Words(table.separators[2]), (V{"<div", "style", "border:none;border-top:solid"}));
  EXPECT_EQ(Words(table.separators[4]), (V{"on", ",", "wrote:"}));
  EXPECT_EQ(Words(table.separators[9]), (V{"-message", "d", "origine-"}));
  EXPECT_EQ(Words(table.separators[16]), (V{"le,", "écrit", ":"}));
}

// Twelve one-letter words are cut to ten. "<hr size=2> dropped words" is split at the blank and
// the equals sign and ends at the ">", and parts holding nothing but blanks yield no separator, so
// three remain of the five parts.
TEST(ReplySeparatorTable, LimitsAndDroppedParts) {
  const ReplySeparatorTable table =
      ParseReplySeparators(u"  a b c d e f g h i j k l; <hr size=2> dropped words; ; \r\n x");
  ASSERT_EQ(table.separators.size(), 3u);
  EXPECT_EQ(table.separators[0].words.size(), 10u);
  EXPECT_EQ(Words(table.separators[1]), (std::vector<std::string>{"<hr", "size", "2"}));
  EXPECT_EQ(Words(table.separators[2]), (std::vector<std::string>{"x"}));

  std::u16string many;
  for (int i = 0; i < 60; ++i) many += u"word; ";
  // Sixty parts are given and fifty are kept.
  EXPECT_EQ(ParseReplySeparators(many).separators.size(), 50u);
}

// Each case names the text that should follow the returned point, which is easier to maintain than
// an offset.
TEST(FindReplySeparator, SignaturePointTable) {
  const ReplySeparatorTable table = ParseReplySeparators(kDefaultReplySeparators);
  constexpr auto kPlain = DisclaimerBodyType::kPlainText;
  constexpr auto kHtml = DisclaimerBodyType::kHtml;
  constexpr auto kEnriched = DisclaimerBodyType::kEnriched;
  struct Case {
    const char* name;
    const char* text;
    DisclaimerBodyType type;
    const char* pointBefore;  // the text expected right after the point; nullptr: not found
  };
  // The point is the start of the separator's line, not of its first word, so an indent stays
  // behind the point. In HTML a closing paragraph or a br ends the line, so the line break after
  // it also lies behind the point. Inline tags such as the link do not end a line, and "On", the
  // comma and "wrote:" still match across one.
  const Case cases[] = {
      {"first default separator", "Hi\r\n\r\n-----Original Message-----\r\nFrom: a", kPlain,
       "-----Original"},
      {"indented line keeps its indent", "Hi\r\n   -----Original Message-----\r\n", kPlain,
       "   -----Original"},
      {"several words in order", "Hi\r\nOn Monday, Bob Smith wrote:\r\n> quoted", kPlain,
       "On Monday"},
      {"words out of order do not match", "Hi\r\nwrote: On Monday, Bob\r\n", kPlain, nullptr},
      {"case and non-ASCII letters fold", "Hi\n-----URSPRÜNGLICHE NACHRICHT-----\n", kPlain,
       "-----URSPR"},
      {"no separator", "Hi\r\nJust text\r\n", kPlain, nullptr},
      {"tag separators are not tried on text lines", "Hi\r\nsee <excerpt> here\r\n", kPlain,
       nullptr},
      {"html rule after a closing paragraph",
       "<html><body><p>Hi</p>\r\n<div><hr tabIndex=-1><b>From:</b></div></body></html>", kHtml,
       "\r\n<div><hr"},
      {"html quote after a line break", "<body>Hi<br>\r\n<blockquote dir=ltr>q</blockquote>", kHtml,
       "\r\n<blockquote"},
      {"html text separator through a link",
       "<body><p>Hi</p><p>On Monday, <a href=x>Bob</a> wrote:</p>", kHtml, "<p>On Monday"},
      {"html separator before the body is ignored",
       "<html><head><title>-Original Message-</title></head><body>Hi</body>", kHtml, nullptr},
      {"html body tag without end", "<html><body", kHtml, nullptr},
      {"enriched excerpt", "Hi\r\n\r\n<excerpt>quoted</excerpt>", kEnriched, "<excerpt>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string text = W(c.text);
    const auto point = FindReplySeparator(text, table, c.type);
    if (c.pointBefore == nullptr) {
      // The message is evaluated on failure alone, when a point exists, so the dereference does
      // not touch an empty optional.
      EXPECT_FALSE(point) << "found at " << *point;
      continue;
    }
    ASSERT_TRUE(point);
    // The text is converted first and cut afterwards, because the expected length counts UTF-8
    // bytes and not UTF-16 units.
    EXPECT_EQ(U8(std::u16string_view(text).substr(*point)).substr(0, std::string(c.pointBefore).size()),
              c.pointBefore);
  }
}

TEST(FindReplySeparator, LongLinesAreComparedInPieces) {
  const ReplySeparatorTable table = ParseReplySeparators(kDefaultReplySeparators);
  // The separator starts at offset 1505, far behind the start of its line at 4, so a search that
  // gave up early on a long line would miss it.
  const std::u16string text = u"Hi\r\n" + std::u16string(1500, u'x') + u" -Original Message- more";
  const auto point = FindReplySeparator(text, table, DisclaimerBodyType::kPlainText);
  ASSERT_TRUE(point);
  EXPECT_EQ(*point, 4u);  // the start of the long line, never inside it
}

// The search scans for one rare character of each separator and compares only the lines
// around them; it must answer as the walk over every line does, on bodies built from the pieces
// that move line starts and ends (tags, inline tags, closing tags without ">", NUL, long lines,
// every offset within an eight-character lane) and that fold (Kelvin sign, dotted capital I,
// non-ASCII capitals).
TEST(FindReplySeparator, AnswersAsTheWalkOverEveryLine) {
  const std::u16string_view pieces[] = {
      u"-----Original Message-----", u"On Monday, Bob wrote:", u"wrote:", u"On ", u", ", u"ON",
      u"<hr tabIndex=-1>", u"<div style=border:none;border-top:solid>", u"<blockquote dir=ltr>",
      u"<BLOCKQUOTE style=\"solid\">", u"<excerpt>", u"</excerpt>", u"<span class=gmail_quote>",
      u"__________", u"******************", u"Le 3 mai, X a écrit :", u"-URSPRÜNGLICHE NACHRICHT-",
      u"\u212Aelvin", u"\u0130stanbul", u"&nbsp;", u"<br>", u"\r\n", u"\n", u"\r", u" ", u"\t", u"</p>",
      u"<p>", u"</", u"<a href=x>", u"</a>", u"<font color=red>", u"</font>", u">", u"<", u"-", u":", u"q",
      u"X", u"text ", std::u16string_view(u"\0", 1), u"<body>", u"<body x=1>"};
  const std::u16string longLine(1019, u'y');
  // The second table adds what the default one may not exercise: words whose first letter is also
  // the fold of a character outside ASCII, one-character words, a capital outside ASCII and a
  // closing tag.
  const ReplySeparatorTable tables[] = {
      ParseReplySeparators(kDefaultReplySeparators),
      ParseReplySeparators(u"kelvin; istanbul; <font red; a <a; Ü -; on ,; </p>"),
  };
  // The fixed seed gives the same bodies on every run, so a failure can be repeated. The generator
  // is not reset between types, so each type sees different bodies.
  std::mt19937 random(20);
  for (const DisclaimerBodyType type :
       {DisclaimerBodyType::kPlainText, DisclaimerBodyType::kHtml, DisclaimerBodyType::kEnriched}) {
    for (int round = 0; round < 3000; ++round) {
      // Zero to eight leading characters move everything behind them through each offset within a
      // lane.
      std::u16string text(static_cast<size_t>(round % 9), u'a');
      const int count = 1 + static_cast<int>(random() % 40);
      for (int k = 0; k < count; ++k) {
        // About one piece in fifty is the long line; more would make the bodies large and crowd
        // out the short pieces.
        if (random() % 50 == 0) {
          text += longLine;
        } else {
          text += pieces[random() % std::size(pieces)];
        }
      }
      for (size_t t = 0; t < std::size(tables); ++t) {
        // The bodies are random, so the trace has to carry the whole text for a failure to be
        // understood.
        SCOPED_TRACE(::testing::Message() << "type " << static_cast<int>(type) << " table " << t << " text \""
                                        << U8(text) << "\"");
        // Compares the optionals themselves, so the two searches also have to agree on finding
        // nothing.
        ASSERT_EQ(FindReplySeparator(text, tables[t], type), FindReplySeparatorLineByLine(text, tables[t], type));
      }
    }
  }
}

// Each line carries its own position, and the result is that position, not the index: the match in
// the third line gives 40. The hr line comes earlier but is a tag separator, so it is passed over.
TEST(FindReplySeparatorInLines, OnlyTextSeparatorsCount) {
  const ReplySeparatorTable table = ParseReplySeparators(kDefaultReplySeparators);
  const std::vector<RichTextLine> lines = {
      {u"Hello", 10}, {u"<hr tabIndex=-1>", 20}, {u"-----Original Message-----", 40}};
  EXPECT_EQ(FindReplySeparatorInLines(lines, table), std::optional<size_t>(40));
  // With nothing but a tag separator present there is no result at all.
  const std::vector<RichTextLine> none = {{u"Hello", 10}, {u"<excerpt>", 20}};
  EXPECT_FALSE(FindReplySeparatorInLines(none, table));
}

}  // namespace
}  // namespace drelm::engine::insert
