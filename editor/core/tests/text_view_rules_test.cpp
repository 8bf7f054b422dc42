// The text views' rules: markers at the caret, line breaks between the page and the store, and
// the previews built from the text being edited.
#include <gtest/gtest.h>

#include "common/disclaimer/disclaimer_text.h"
#include "editor/core/editor_preview.h"
#include "editor/core/editor_strings.h"
#include "editor/core/line_endings.h"
#include "editor/core/marker_rules.h"

namespace drelm::editor {
namespace {

// Covers text rules that need neither a window nor a store: where a marker may go, how line breaks
// and caret positions convert, and what a preview shows. Markers are tested in two ways.
// InsertMarkerAt decides before inserting, from the text and the caret, and gives either the text
// to insert or a message number; MarkerOrderRefusal judges HTML that already holds the markers. In
// both, the body marker has to come before the reply marker. The line break and preview tests call
// their functions directly.
struct MarkerCase {
  const char* name;
  std::u16string text;
  size_t caret;
  uint32_t command;
  bool html;
  std::u16string inserted;
  uint32_t refusal;
};

class MarkerAtCaret : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerAtCaret, InsertsOrRefuses) {
  const MarkerInsertion result = InsertMarkerAt(GetParam().text, GetParam().caret, GetParam().command, GetParam().html);
  EXPECT_EQ(result.text, GetParam().inserted);
  EXPECT_EQ(result.refusal, GetParam().refusal);
}

// Carets count UTF-16 units. In the first text the body marker takes units 3 to 16 and the text
// ends at 20, so a reply marker fits at 20 but is refused at 0 and 3. A body marker at 3, exactly
// where the reply marker starts, is accepted because it lands in front. A marker already present
// gives neither text nor refusal, even when written in lower case with extra spaces.
INSTANTIATE_TEST_SUITE_P(
    Editor, MarkerAtCaret,
    ::testing::Values(
        MarkerCase{"ReplyAfterBody", u"a\r\n{MESSAGE BODY}\r\nb", 20, kInsertReplyMarker, false, u"{MESSAGE REPLY}\r\n", 0},
        MarkerCase{"ReplyBeforeBodyRefused", u"a\r\n{MESSAGE BODY}\r\nb", 0, kInsertReplyMarker, false, u"", kIdsReplyMarkerPlace},
        MarkerCase{"ReplyAtBodyStartRefused", u"a\r\n{MESSAGE BODY}\r\nb", 3, kInsertReplyMarker, false, u"", kIdsReplyMarkerPlace},
        MarkerCase{"BodyBeforeReply", u"a\r\n{MESSAGE REPLY}", 0, kInsertBodyMarker, false, u"{MESSAGE BODY}\r\n", 0},
        MarkerCase{"BodyAtReplyStart", u"a\r\n{MESSAGE REPLY}", 3, kInsertBodyMarker, false, u"{MESSAGE BODY}\r\n", 0},
        MarkerCase{"BodyAfterReplyRefused", u"{MESSAGE REPLY}\r\nb", 17, kInsertBodyMarker, false, u"", kIdsBodyMarkerPlace},
        MarkerCase{"LooseMarkerCountsAsPresent", u"{message   body}", 0, kInsertBodyMarker, false, u"", 0},
        MarkerCase{"HtmlSourceFormIsAParagraph", u"<p>x</p>", 8, kInsertBodyMarker, true, u"<p>{MESSAGE BODY}</p>\r\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct OrderCase {
  const char* name;
  std::u16string html;
  uint32_t command;
  uint32_t refusal;
};

class MarkerOrderInHtmlView : public ::testing::TestWithParam<OrderCase> {};

// The HTML view inserts first and asks afterwards; a wrong order names the command's message.
TEST_P(MarkerOrderInHtmlView, RefusesOnlyABodyMarkerAfterTheReplyMarker) {
  EXPECT_EQ(MarkerOrderRefusal(GetParam().html, GetParam().command), GetParam().refusal);
}

// Both wrong orders are the same fault, yet the refusal differs: it follows the command just used.
// The marker broken over two lines still counts, and a single marker has no order to violate.
INSTANTIATE_TEST_SUITE_P(
    Editor, MarkerOrderInHtmlView,
    ::testing::Values(
        OrderCase{"BodyBeforeReply", u"<p>{MESSAGE BODY}</p><p>{MESSAGE REPLY}</p>", kInsertBodyMarker, 0},
        OrderCase{"BodyAfterReply", u"<p>{MESSAGE REPLY}</p><p>{MESSAGE BODY}</p>", kInsertBodyMarker, kIdsBodyMarkerPlace},
        OrderCase{"ReplyBeforeBody", u"<p>{MESSAGE REPLY}</p>x<p>{message\r\n body}</p>", kInsertReplyMarker, kIdsReplyMarkerPlace},
        OrderCase{"OnlyOneMarker", u"<p>{MESSAGE REPLY}</p>", kInsertReplyMarker, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineEndings, ThePageSeesLfAndTheStoreKeepsCrlf) {
  // CRLF, a lone CR and a lone LF each count as one break, so CRLF must not turn into two.
  EXPECT_EQ(ScreenText(u"a\r\nb\rc\nd"), u"a\nb\nc\nd");
  EXPECT_EQ(StoredText(u"a\nb\r\nc\rd"), u"a\r\nb\r\nc\r\nd");
  EXPECT_EQ(StoredText(ScreenText(u"x\r\n\r\ny")), u"x\r\n\r\ny");
  // A caret after two screen line breaks sits two units further on in the stored text.
  EXPECT_EQ(StoredOffset(u"a\nb\nc", 4), 6u);
  // A caret beyond the end is taken as the end: 3 screen units plus one for the single line break.
  EXPECT_EQ(StoredOffset(u"a\nb", 99), 4u);
}

TEST(EditorPreviewTest, PlainTextKindOfHtmlShowsTextAndWarnsWithoutCutting) {
  const std::u16string top(12, u'x');
  const std::u16string text = u"<b>" + top + u"</b><p>{MESSAGE BODY}</p><p>{MESSAGE REPLY}</p>&lt;end&gt;";
  const EditorPreview preview = BuildEditorPreview(PreviewKind::kPlainText, true, text, 10, std::nullopt);
  // Just one warning, though the last part is 11 units long as HTML and the limit is 10: as text
  // it is <end>, 5 units. The top has 12 and is over.
  ASSERT_EQ(preview.warnings.size(), 1u);
  EXPECT_NE(preview.warnings[0].find(u"top disclaimer"), std::u16string::npos);
  EXPECT_NE(preview.html.find(top), std::u16string::npos) << "the part is shown whole";
  EXPECT_EQ(preview.html.find(u"<b>"), std::u16string::npos) << "HTML is converted to text";
  // The entities become <end> in the conversion and have to be escaped again for the page.
  EXPECT_NE(preview.html.find(u"&lt;end&gt;"), std::u16string::npos) << "the text is escaped in the page";
}

TEST(EditorPreviewTest, PlainPartsAreEscapedInThePage) {
  const struct {
    const char* name;
    bool html_source;
    std::u16string text;
  } cases[] = {
      {"plain-text disclaimer", false, u"<script>alert(1)</script> R&D <Lead>\r\n{MESSAGE BODY}\r\n"},
      {"HTML disclaimer shown as text", true, u"&lt;script&gt;alert(1)&lt;/script&gt; R&amp;D &lt;Lead&gt;"},
  };
  // Both sources stand for the same visible text, one typed raw and one as entities, so both must
  // give the same escaped page. The limit of 4096 is far above their length.
  for (const auto& c : cases) {
    const EditorPreview preview = BuildEditorPreview(PreviewKind::kPlainText, c.html_source, c.text, 4096, std::nullopt);
    EXPECT_EQ(preview.html.find(u"<script"), std::u16string::npos) << c.name;
    EXPECT_NE(preview.html.find(u"&lt;script&gt;alert(1)&lt;/script&gt; R&amp;D &lt;Lead&gt;"), std::u16string::npos)
        << c.name;
  }
}

}  // namespace
}  // namespace drelm::editor
