// Placement of RTF disclaimer groups: the three insertion points, the copy of everything else,
// and the bodies that are refused.
#include "engine/richtext/rich_text_placement.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/insert/reply_separator.h"
#include "engine/util/tests/recording_sink.h"

namespace drelm::engine::richtext {
namespace {

using insert::DisclaimerTexts;

constexpr std::u16string_view kTop = u"{\\pard\\plain TOP\\par }";
constexpr std::u16string_view kSig = u"{\\pard\\plain SIG\\par }";
constexpr std::u16string_view kBottom = u"{\\pard\\plain BOTTOM\\par }";

// A reply: a font table (whose names are not text), the sender's line, a separator, a quote.
constexpr std::u16string_view kReply =
    u"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard\\f0 Hello there\\par\r\n"
    u"{\\b -----Original Message-----}\\par\r\nquoted\\par\r\n}";
constexpr std::u16string_view kNoReply = u"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard Hello\\par\r\n}";
// A forward: the first visible line is the separator itself.
constexpr std::u16string_view kForward = u"{\\rtf1 -----Original Message-----\\par quoted\\par}";

// Inserted - text with the groups put in at their offsets (in the original's positions).
std::u16string Inserted(std::u16string_view text, std::vector<std::pair<size_t, std::u16string_view>> at) {
  std::u16string out;
  size_t cur = 0;
  for (const auto& [offset, group] : at) {
    out.append(text.substr(cur, offset - cur));
    out.append(group);
    cur = offset;
  }
  out.append(text.substr(cur));
  return out;
}

size_t At(std::u16string_view text, std::u16string_view what) { return text.find(what); }
size_t LastBrace(std::u16string_view text) { return text.rfind(u'}'); }

struct PlacementTest : ::testing::Test {
  insert::ReplySeparatorTable separators = insert::ParseReplySeparators(insert::kDefaultReplySeparators);
  testing::RecordingSink sink;
  std::optional<insert::RichTextPlacement> Place(std::u16string_view body, uint32_t positioning) {
    const DisclaimerTexts texts{std::u16string(kTop), std::u16string(kSig), std::u16string(kBottom)};
    return PlaceRtfDisclaimers(body, texts, positioning, separators, sink);
  }
};

TEST_F(PlacementTest, GroupsGoToTheirPointsAndNothingElseChanges) {
  struct Case {
    const char* name;
    std::u16string_view body;
    uint32_t positioning;
    std::vector<std::pair<size_t, std::u16string_view>> expected;
  };
  const Case cases[] = {
      {"top before the first visible letter", kReply, 1, {{At(kReply, u"Hello"), kTop}}},
      {"signature at the separator line", kReply, 2, {{At(kReply, u"-----"), kSig}}},
      {"bottom before the document's end", kReply, 0, {{LastBrace(kReply), kBottom}}},
      {"all three", kReply, 6,
       {{At(kReply, u"Hello"), kTop}, {At(kReply, u"-----"), kSig}, {LastBrace(kReply), kBottom}}},
      {"no reply: signature at the end", kNoReply, 2, {{LastBrace(kNoReply), kSig}}},
      {"no reply: signature, then bottom, at the end", kNoReply, 6,
       {{At(kNoReply, u"Hello"), kTop}, {LastBrace(kNoReply), kSig}, {LastBrace(kNoReply), kBottom}}},
      {"forward: top, then signature, at the separator", kForward, 4,
       {{At(kForward, u"-----"), kTop}, {At(kForward, u"-----"), kSig}}},
  };
  for (const Case& c : cases) {
    const auto placed = Place(c.body, c.positioning);
    ASSERT_TRUE(placed) << c.name;
    EXPECT_EQ(placed->result, insert::kDisclaimerAdded) << c.name;
    const std::u16string expected = Inserted(c.body, c.expected);
    EXPECT_EQ(placed->body, expected) << c.name;
    EXPECT_EQ(placed->added, expected.size() - c.body.size()) << c.name;
  }
}

TEST_F(PlacementTest, LogsSayWhereEachTextWent) {
  ASSERT_TRUE(Place(kNoReply, 6));
  EXPECT_TRUE(sink.Has("4 Inserting a top rich text disclaimer"));
  EXPECT_TRUE(sink.Has("4 Appending a bottom rich text disclaimer (due to no reply)"));
  EXPECT_TRUE(sink.Has("4 Appending a bottom rich text disclaimer"));
}

// A body that does not read as RTF is refused as a whole: nothing is placed into it.
TEST_F(PlacementTest, MalformedOrTooDeepBodiesAreRefused) {
  const std::u16string deep = u"{\\rtf1 " + std::u16string(2000, u'{') + u"x" + std::u16string(2000, u'}') + u"}";
  const std::u16string_view bodies[] = {
      u"{\\rtf1 Hello\\par", u"{\\rtf1 Hello\\par}}", u"{\\rtf1 caf\\'zz\\par}",
      u"{\\rtf1 \\abcdefghijklmnopqrstuvwxyzabcdefgh Hello}", deep,
  };
  for (const std::u16string_view body : bodies) {
    const auto placed = Place(body, 6);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->result, insert::kEFail) << platform::text::Utf16ToUtf8(body.substr(0, 40));
    EXPECT_EQ(placed->added, 0u);
  }
  EXPECT_TRUE(sink.Has("1 RTF body is not well-formed"));
}

TEST_F(PlacementTest, NoVisibleTextAndNoBraceLeaveNothingToPlace) {
  EXPECT_FALSE(Place(u"{\\rtf1{\\fonttbl{\\f0 Arial;}}}", 1));
  EXPECT_TRUE(sink.Has("1 Could not find the RTF first line"));
  EXPECT_FALSE(Place(u"", 0));
}

// The reader stops at a NUL; the bytes after one are carried over and never searched.
TEST_F(PlacementTest, TextAfterANulIsCopiedUntouched) {
  const std::u16string body = std::u16string(kNoReply) + u'\0' + u"}}";
  const auto placed = Place(body, 0);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->body, Inserted(body, {{LastBrace(kNoReply), kBottom}}));
}

TEST(RtfBytes, EveryByteRoundTrips) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  const std::u16string text = RtfBytesToText(bytes);
  ASSERT_EQ(text.size(), 256u);
  EXPECT_EQ(text[0xE9], u'\u00e9');
  EXPECT_EQ(RtfTextToBytes(text), bytes);
  EXPECT_EQ(RtfTextToBytes(u"caf\u0100"), std::nullopt);
}

}  // namespace
}  // namespace drelm::engine::richtext
