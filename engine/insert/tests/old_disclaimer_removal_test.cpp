// Finding and removing disclaimers that an earlier pass left: marker forms and untagged text.
#include "engine/insert/old_disclaimer_removal.h"

#include <gtest/gtest.h>

#include "engine/insert/html_markers.h"
#include "engine/insert/ignorable_run.h"
#include "engine/insert/insert_text.h"
#include "insert_fixture.h"
#include "platform/text/utf.h"

namespace drelm::engine::insert {
namespace {

using platform::text::W;
using testing::U8;

// Settings for one marker form. An empty tag switches useUniqueTag off, so the same helper serves
// both for writing a block and for searching with or without a tag.
InsertSettings Tagged(uint32_t form, std::u16string tag) {
  InsertSettings settings;
  settings.useTaggedDisclaimers = form;
  // The tag is tested for emptiness here, before the next statement moves it away.
  settings.useUniqueTag = tag.empty() ? kNo : kYes;
  settings.uniqueTag = std::move(tag);
  return settings;
}

// A block is written with one set of settings and searched for with another. The form is the same
// on both sides, so the unique tag alone decides whether the block goes.
TEST(RemoveOldDisclaimers, TaggedBlocksByFormAndUniqueTag) {
  struct Case {
    const char* name;
    uint32_t form;
    std::u16string writtenWith;
    std::u16string searchedWith;
    bool removed;
  };
  // The two forms differ when the search has no tag: a comment block written with "abc" stays,
  // while a div block written with "abc" goes. The pair "abcd" and "abc" shows that a tag has to
  // match as a whole, not as a prefix.
  const Case cases[] = {
      {"comment, no tag", 0, u"", u"", true},
      {"comment, same tag", 0, u"abc", u"abc", true},
      {"comment, other tag stays", 0, u"xyz", u"abc", false},
      {"comment, tagged block stays without a tag", 0, u"abc", u"", false},
      {"div, no tag", 2, u"", u"", true},
      {"div, same tag", 2, u"abc", u"abc", true},
      {"div, other tag stays", 2, u"xyz", u"abc", false},
      {"div, longer tag stays", 2, u"abcd", u"abc", false},
      {"div, any tag goes without a tag", 2, u"abc", u"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string body = u"<html><body><p>Hello</p>";
    // The block comes from the production writer instead of a literal, so a change to the written
    // marker that the removal does not follow fails here.
    InsertTaggedHtmlDisclaimer(body, u"<p>OLD DISCLAIMER</p>", Tagged(c.form, c.writtenWith));
    body += u"<p>Quoted</p></body></html>";
    // RemoveOldDisclaimers edits the body in place, so the untouched text has to be copied first.
    const std::u16string before = body;
    testing::RecordingSink sink;
    const bool removed = RemoveOldDisclaimers(body, u"<p>OLD DISCLAIMER</p>", std::nullopt,
                                              DisclaimerBodyType::kHtml, 0, Tagged(c.form, c.searchedWith), sink);
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(body.find(u"OLD DISCLAIMER") == std::u16string::npos, c.removed) << U8(body);
    // In the cases that stay, the body still holds the disclaimer's HTML letter for letter. An
    // unchanged body therefore also shows that forms 0 and 2, given no plain-text counterpart, do
    // not fall back to searching for that HTML.
    if (!c.removed) {
      EXPECT_EQ(body, before);
    }
    EXPECT_NE(body.find(u"<p>Hello</p>"), std::u16string::npos);
    EXPECT_NE(body.find(u"<p>Quoted</p></body></html>"), std::u16string::npos);
  }
}

// Compares the whole remaining body, so one line break too many or too few around a removed block
// fails the case.
TEST(RemoveOldDisclaimers, ExactRemainders) {
  struct Case {
    const char* name;
    uint32_t form;
    const char* body;
    const char* after;
  };
  // In the nested case the first two closing tags end the inner divs and the third ends the block,
  // so "<div>kept</div>" behind it survives. Where a div is left open inside the block, no closing
  // tag remains for the block itself and the body has to stay as it is.
  const Case cases[] = {
      {"comment form goes with the line breaks and the br it was written with", 0,
       "A\r\n<!--kestbegin-->\r\n\r\nD\r\n<!--kestend-->\r\n<br>\r\nB", "AB"},
      {"comment form in a part with LF line breaks", 0,
       "A\n<!--kestbegin-->\n\nD\n<!--kestend-->\n<br>\nB", "AB"},
      {"comment form keeps a line break not followed by a br", 0,
       "A<!--kestbegin-->D<!--kestend-->\r\nB", "A\r\nB"},
      {"comment form takes a br right behind it", 0, "A<!--KESTBEGIN-->D<!--kestend--><BR>B", "AB"},
      {"div form goes with the line breaks it was written with", 2,
       "A\r\n<div id=\"kesttag\">\r\n\r\nD\r\n</div>\r\n\r\nB", "AB"},
      {"div with nested divs goes whole", 2,
       "A<div id=\"kesttag\"><div>x<div>y</div></div>D</div>B<div>kept</div>", "AB<div>kept</div>"},
      {"div closing tag with blanks", 2, "A<DIV id=\"KESTTAG\">D</div >B", "AB"},
      {"tag text outside any tag is not a block", 2, "<p>about kesttag</p><div>x</div>",
       "<p>about kesttag</p><div>x</div>"},
      {"div without its end stays", 2, "A<div id=\"kesttag\">D<div>x</div>B",
       "A<div id=\"kesttag\">D<div>x</div>B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string body = W(c.body);
    (void)RemoveOldDisclaimers(body, u"D", std::nullopt, DisclaimerBodyType::kHtml, 0, Tagged(c.form, u""));
    EXPECT_EQ(U8(body), c.after);
  }
}

// The search for bodies without markers. Blanks, line breaks and quoting may differ between body
// and disclaimer, and the flags of each case add further characters to ignore.
TEST(RemoveOldDisclaimers, UntaggedSearchTable) {
  constexpr auto kPlain = DisclaimerBodyType::kPlainText;
  constexpr auto kEnriched = DisclaimerBodyType::kEnriched;
  struct Case {
    const char* name;
    const char* body;
    const char* disclaimer;
    DisclaimerBodyType type;
    uint32_t flags;
    const char* after;
  };
  // For "aab" in "xaaab" the match starts at index 2, not at the first "a", which leaves "xa". In
  // the line break cases the breaks are counted: three stand before the text and the disclaimer
  // has two, so one stays, and the single break behind the text goes too, giving "Hi\r\nBye".
  const Case cases[] = {
      {"exact text, any case", "Hello\r\nCONFIDENTIAL notice.\r\nBye", "Confidential notice.", kPlain, 0,
       "Hello\r\n\r\nBye"},
      {"re-wrapped and quoted copy", "Hi\r\n> This email is\r\n> 'confidential'.\r\nBye",
       "This email is confidential.", kPlain, 0, "Hi\r\n> \r\nBye"},
      {"overlapping start is not lost", "Note: the the the end. Bye", "the the end.", kPlain, 0,
       "Note: the  Bye"},
      {"repeated letters", "xaaab", "aab", kPlain, 0, "xa"},
      {"dash line goes with dashes ignored", "Hi\r\n-----\r\nLegal text\r\nBye", "Legal text", kPlain,
       kIgnoreDashes, "Hi\r\n\r\nBye"},
      {"dash line stays otherwise", "Hi\r\n-----\r\nLegal text\r\nBye", "Legal text", kPlain, 0,
       "Hi\r\n-----\r\n\r\nBye"},
      {"underscores with their flag", "Hi\r\n____\r\nLegal text", "Legal text", kPlain, kIgnoreUnderscores,
       "Hi\r\n"},
      {"dashes before an interrupted match do not count", "--x Legal text", "Legal text", kPlain,
       kIgnoreDashes, "--x "},
      {"only the first copy goes", "A legal B legal C", "legal", kPlain, 0, "A  B legal C"},
      {"tags skipped with the HTML flag", "Hi <bold>Legal</bold> text!", "Legal text!", kEnriched,
       kIgnoreHtmlElements, "Hi <bold>"},
      {"no significant characters never match", "Hi  \r\n there", " \r\n ", kPlain, 0, "Hi  \r\n there"},
      {"the line breaks around the text go with it", "Hi\r\n\r\n\r\nLegal text\r\nBye",
       "\r\n\r\nLegal text\r\n", kPlain, 0, "Hi\r\nBye"},
      {"line breaks of any kind alike", "Hi\n\n\nLegal text\nBye", "\r\n\r\nLegal text\r\n", kPlain, 0,
       "Hi\nBye"},
      {"only as many line breaks as the text has", "Hi\r\n\r\n\r\nLegal text\r\n\r\nBye",
       "\r\nLegal text\r\n", kPlain, 0, "Hi\r\n\r\n\r\nBye"},
      {"not found", "Hi there", "Legal text", kPlain, 0, "Hi there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InsertSettings settings;
    // The flags travel in the settings. With 0 a dash line in front of the text is left standing,
    // as the two dash line cases show.
    settings.advancedDuplicateRemoval = c.flags;
    std::u16string body = W(c.body);
    (void)RemoveOldDisclaimers(body, W(c.disclaimer), std::nullopt, c.type, 0, settings);
    EXPECT_EQ(U8(body), c.after);
  }
}

// No markers are in the body and the HTML disclaimer does not occur in it, so each form has to
// reach the plain-text counterpart. It matches although the body has three blanks where the
// counterpart has one.
TEST(RemoveOldDisclaimers, HtmlFallsBackToThePlainCounterpart) {
  for (const uint32_t form : {0u, 1u, 2u}) {
    SCOPED_TRACE(form);
    std::u16string body = u"<p>Hi</p>\r\nThis is   confidential\r\n<p>Bye</p>";
    testing::RecordingSink sink;
    EXPECT_TRUE(RemoveOldDisclaimers(body, u"<b>x</b>", std::u16string_view(u"This is confidential"),
                                     DisclaimerBodyType::kHtml, 1, Tagged(form, u""), sink));
    // The match covers the words alone. The line breaks before and after it both stay, which
    // leaves two in a row.
    EXPECT_EQ(body, u"<p>Hi</p>\r\n\r\n<p>Bye</p>");
    // The position argument 1 is logged as "Top"; the next test passes 0 and expects "Bottom".
    EXPECT_TRUE(sink.Logged("Found and removed an old Top Plain text disclaimer"));
  }
}

// Without markers an HTML disclaimer is found as it was written, with the elements around its
// text, whether or not a plain-text counterpart is given.
TEST(RemoveOldDisclaimers, HtmlWithoutMarkersGoesAsItWasWritten) {
  for (const bool counterpart : {false, true}) {
    SCOPED_TRACE(counterpart);
    // The body's copy differs from the disclaimer in the case of the P tags and in having LF where
    // the disclaimer has CR LF; neither may prevent the match.
    std::u16string body = u"<p>Hi</p>\r\n<P style=\"x\">This is\nconfidential</P>\r\n<p>Bye</p>";
    testing::RecordingSink sink;
    EXPECT_TRUE(RemoveOldDisclaimers(
        body, u"<p style=\"x\">This is\r\nconfidential</p>",
        counterpart ? std::optional<std::u16string_view>(u"This is confidential") : std::nullopt,
        DisclaimerBodyType::kHtml, 0, Tagged(1, u""), sink));
    // The P tags have to go with the text. Had the plain counterpart been matched first, an empty
    // paragraph would be left behind, so this also checks that the HTML is tried before it.
    EXPECT_EQ(U8(body), "<p>Hi</p>\r\n\r\n<p>Bye</p>");
    EXPECT_TRUE(sink.Logged("Found and removed an old Bottom HTML disclaimer"));
  }
}

}  // namespace
}  // namespace drelm::engine::insert

namespace drelm::engine::insert {
namespace {

// ReferenceMatch - the untagged search written the plain way: the body's significant
// characters (with where a match through each would begin) listed first, then the first run
// of them equal to the pattern; no skipping, no shared pass.
std::optional<UntaggedMatch> ReferenceMatch(std::u16string_view body, std::u16string_view disclaimer,
                                            DisclaimerBodyType type, uint32_t flags) {
  std::u16string pattern;
  for (size_t i = 0; i < disclaimer.size();) {
    // A negative result means the character is significant. Otherwise the result is one less than
    // the run's length, which is why the index moves on by run + 1.
    const int run = MeasureIgnorableRun(disclaimer.substr(i), type, flags);
    if (run < 0) pattern.push_back(FoldCase(disclaimer[i]));
    i += run < 0 ? 1 : static_cast<size_t>(run) + 1;
  }
  // A disclaimer without significant characters matches nothing. Without this exit, find would
  // report an empty pattern at 0 and the last index below would wrap around.
  if (pattern.empty()) return std::nullopt;
  std::u16string values;
  // Both vectors run parallel to values: entry n holds where a match starting with, or ending
  // with, significant character n begins or ends in the body.
  std::vector<size_t> starts, ends;
  size_t leadIn = std::u16string_view::npos;
  for (size_t i = 0; i < body.size();) {
    const int run = MeasureIgnorableRun(body.substr(i), type, flags);
    if (run >= 0) {
      // Dashes and underscores count as a lead-in under their own flag. Other ignorable runs
      // neither start one nor clear it, so a line break between a dash line and the text keeps the
      // dash line in the match.
      const bool leads = (body[i] == u'-' && (flags & kIgnoreDashes)) || (body[i] == u'_' && (flags & kIgnoreUnderscores));
      // The first dash or underscore is kept, so the match reaches back to the start of the whole
      // line and not just to its last run.
      if (leads && leadIn == std::u16string_view::npos) leadIn = i;
      i += static_cast<size_t>(run) + 1;
      continue;
    }
    values.push_back(FoldCase(body[i]));
    starts.push_back(leadIn != std::u16string_view::npos ? leadIn : i);
    // The increment both stores an end one past the character and moves the loop on, so the start
    // has to be pushed before it.
    ends.push_back(++i);
    // A lead-in belongs to the next significant character alone. In "--x Legal text" the x uses it
    // up, and a match at "L" begins at the "L".
    leadIn = std::u16string_view::npos;
  }
  const size_t at = values.find(pattern);
  if (at == std::u16string::npos) return std::nullopt;
  // Turns positions among the significant characters back into body offsets. For "aab" in "xaaab",
  // at is 2, so the result runs from starts[2] = 2 to ends[4] = 5.
  return UntaggedMatch{starts[at], ends[at + pattern.size() - 1]};
}

// The shared pass with its skipping gives, for every disclaimer, what the plain search gives:
// bodies with the characters that stop the skip (first letters in either case, letters outside
// ASCII that fold to them, run starts, dashes under the flags) at every distance from the
// eight-character lanes, near misses, and a match that ends the body.
TEST(RemoveOldDisclaimers, SharedPassFindsWhatEachSearchFindsAlone) {
  const std::u16string disclaimers[] = {u"Keep it safe.", u"-- Example Ltd", u"Please consider the environment",
                                        u"\u00e9crit : le texte", u"k", u"br> keep", u"nbsp; done",
                                        u"\u00e9\u00e8 \u00ea", u"the environment", u"bsp; done"};
  const std::u16string pieces[] = {
      u"Thanks for the report; ", u"KEEP IT\r\nSAFE.", u"\u212Aeep it safe.", u"Keep it saf",
      u"&nbsp;&amp;", u"<br>", u"<p>x</p>", u"---- ", u"__", u"\\line ", u"{\\pard\\plain ",
      u"\u00c9CRIT : LE TEXTE", u"\"please\" consider\tthe  environment", u"pppp", u"\0", u"\xd83d\xde00",
      u"-- Example Ltd\r\n", u"<br>keep", u"&nbsp; done", u"\\line{\\pard\\plain K",
      u"Pl<BR>ease con&NBSP;sider the envi<br>ronment", u"the envi\r\n> ronment", u"environ", u"kkeep it safe",
      u"ek", u"&nbsp;v", u"<br>k", u"\u00c9\u00c8\u00ca", u"the en-vironment"};
  std::vector<std::u16string> bodies{u"", u"k", u"vironment the environment"};
  for (size_t shift = 0; shift < 9; ++shift) {
    std::u16string body(shift, u'x');
    // The step of 7 shares no factor with the 29 pieces, so each body holds every piece once, and
    // the shift chooses which comes first.
    for (size_t p = 0; p < std::size(pieces); ++p) body += pieces[(p * 7 + shift) % std::size(pieces)] + u" word ";
    bodies.push_back(body);
    // The same body with a disclaimer appended, so that a match can end exactly at the last
    // character.
    bodies.push_back(body + disclaimers[shift % std::size(disclaimers)]);
  }
  // Each disclaimer alone, and in threes as a body's top, signature and bottom are looked for.
  std::vector<std::vector<std::u16string_view>> groups;
  for (size_t d = 0; d < std::size(disclaimers); ++d) {
    groups.push_back({disclaimers[d]});
    // The indexes wrap around, so the last disclaimers also get a full group of three.
    groups.push_back({disclaimers[d], disclaimers[(d + 1) % std::size(disclaimers)],
                      disclaimers[(d + 2) % std::size(disclaimers)]});
  }
  for (const auto type : {DisclaimerBodyType::kPlainText, DisclaimerBodyType::kHtml,
                          DisclaimerBodyType::kEnriched, DisclaimerBodyType::kRichText}) {
    for (const uint32_t flags : {0u, kIgnoreDashes | kIgnoreUnderscores, 7u}) {
      for (size_t b = 0; b < bodies.size(); ++b) {
        for (const auto& group : groups) {
          // The results are in the order of the group, so entry d is compared with a separate
          // search for disclaimer d.
          const auto shared = FindUntaggedDisclaimers(bodies[b], group, type, flags);
          for (size_t d = 0; d < group.size(); ++d) {
            const auto expected = ReferenceMatch(bodies[b], group[d], type, flags);
            const std::string where = "body " + std::to_string(b) + ", disclaimer " + U8(group[d]) +
                                      ", type " + std::to_string(static_cast<int>(type)) +
                                      ", flags " + std::to_string(flags);
            // Has to be an ASSERT: the comparisons below dereference the shared result whenever
            // the expected one exists.
            ASSERT_EQ(expected.has_value(), shared[d].has_value()) << where;
            if (expected) {
              EXPECT_EQ(expected->begin, shared[d]->begin) << where;
              EXPECT_EQ(expected->end, shared[d]->end) << where;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace drelm::engine::insert
