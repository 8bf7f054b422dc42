// The rich-text form, file links and embedded image links.
#include "engine/config/disclaimer_forms.h"

#include <gtest/gtest.h>

#include "engine/util/tests/recording_sink.h"

namespace drelm::engine::config {
namespace {

TEST(CreateRtfDisclaimer, EscapesEveryCharacterClass) {
  struct Case {
    const char* name;
    std::u16string_view text;
    std::u16string_view body;
  };
  const Case cases[] = {
      {"plain", u"Hello", u"Hello"},
      {"CR LF once", u"a\r\nb", u"a\\line \r\nb"},
      {"LF CR once", u"a\n\rb", u"a\\line \r\nb"},
      {"two breaks", u"a\r\n\r\nb", u"a\\line \r\n\\line \r\nb"},
      {"lone CR", u"a\rb", u"a\\line \r\nb"},
      {"backslash and braces", u"\\{x}", u"\\\\\\{x\\}"},
      {"latin-1, no code-page escape", u"caf\u00e9", u"caf\\uc1\\u233?"},
      {"BMP below 32768", u"\u20ac", u"\\uc1\\u8364?"},
      {"BMP from 32768", u"\u9000", u"\\uc1\\u-28672?"},
      {"surrogate pair", u"\U0001F600", u"\\uc1\\u-10179?\\u-8704?"},
      {"fallback count set once", u"\u00e9\u00fc", u"\\uc1\\u233?\\u252?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CreateRtfDisclaimer(c.text), u"{\\pard\\plain " + std::u16string(c.body) + u"\\par }")
        << c.name;
  }
}

TEST(ParseFileLink, LocalFilesOnly) {
  struct Case {
    std::u16string_view quoted;
    std::optional<std::u16string> path;
    size_t consumed;
  };
  const Case cases[] = {
      {u"\"file:///C:/My%20Pictures/logo.png\" alt", u"C:\\My Pictures\\logo.png", 35},
      {u"'file:///srv/images/a%20b.png'", u"/srv/images/a b.png", 30},
      {u"\"D:\\img\\x.gif\"", u"D:\\img\\x.gif", 14},
      {u"\"/srv/x\r\n.png\"", u"/srv/x.png", 14},
      {u"'file:///srv/caf%C3%A9%2Blogo.png'", u"/srv/caf\u00e9+logo.png", 34},
      {u"\"//server/share/x.png\"", std::nullopt, 22},
      {u"\"http://example.com/x.png\"", std::nullopt, 26},
      {u"\"cid:abc\"", std::nullopt, 9},
      {u"\"file:///C:/unterminated", std::nullopt, 0},
      {u"unquoted.png", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    size_t consumed = 99;
    EXPECT_EQ(ParseFileLink(c.quoted, &consumed), c.path)
        << std::string(c.quoted.begin(), c.quoted.end());
    EXPECT_EQ(consumed, c.consumed);
  }
}

TEST(ConvertImagesToEmbeddedLinks, LocalImagesBecomeContentIds) {
  testing::RecordingSink sink;
  std::u16string html =
      u"<IMG alt=x SRC='file:///C:/a.png'><p><img src=\"http://example.com/b.png\">"
      u"<img width=1><script src=\"/srv/no.js\"></script><img src=\"/srv/c.png\">";
  std::vector<EmbeddedImage> images;
  ConvertImagesToEmbeddedLinks(html, 4096, images, sink);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].path, u"C:\\a.png");
  EXPECT_EQ(images[1].path, u"/srv/c.png");
  for (size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(images[i].contentId.rfind(u"qe4bf5401@", 0), 0u);
    EXPECT_LE(images[i].contentId.size(), kMaxContentIdChars);
    EXPECT_EQ(images[i].contentId.back(), u"01"[i]);  // "-e<number>"
    EXPECT_NE(html.find(u"cid:" + images[i].contentId), std::u16string::npos);
  }
  EXPECT_NE(html.find(u"<script src=\"/srv/no.js\">"), std::u16string::npos);
  EXPECT_NE(html.find(u"SRC='cid:"), std::u16string::npos);
  EXPECT_TRUE(sink.Has("2 Failed to add the embedded image link 'http://example.com/b.png'"));
}

TEST(ConvertImagesToEmbeddedLinks, ImagesPastTheLimitAreLeftAlone) {
  testing::RecordingSink sink;
  std::u16string html = std::u16string(20, u' ') + u"<img src=\"/srv/late.png\">";
  std::vector<EmbeddedImage> images;
  ConvertImagesToEmbeddedLinks(html, 10, images, sink);
  EXPECT_TRUE(images.empty());
  EXPECT_NE(html.find(u"/srv/late.png"), std::u16string::npos);
}

}  // namespace
}  // namespace drelm::engine::config
