// HTML bodies: where the disclaimers go in the document, the exact markers, and the repair of
// missing document tags.
#include <gtest/gtest.h>

#include "engine/insert/body_insertion.h"
#include "engine/insert/html_markers.h"
#include "insert_fixture.h"
#include "platform/text/utf.h"

namespace drelm::engine::insert {
namespace {

using platform::text::W;
using testing::InsertEnv;
using testing::U8;

// Filler - text longer than the searches' blocks, with near misses of the tags they look for.
std::u16string Filler() { return u"<b>bold</b> <bod> </bodyx> <htm> </head <p>paragraph text of some length</p>"; }

TEST(HtmlBody, TopAndBottomStayInsideTheBody) {
  struct Case {
    const char* name;
    std::u16string body;
    std::u16string expected;
  };
  const Case cases[] = {
      {"no body tags", u"Hello", u"<b>[TOP]</b>Hello<u>[BOTTOM]</u>\r\n"},
      {"body tag with attributes", u"<html><body bgcolor=\"white\">Hello</body></html>",
       u"<html><body bgcolor=\"white\"><b>[TOP]</b>Hello<u>[BOTTOM]</u></body></html>\r\n"},
      {"document without body tags", u"<html><head><title>t</title></head>Hello</html>",
       u"<html><head><title>t</title></head><b>[TOP]</b>Hello<u>[BOTTOM]</u></html>\r\n"},
      {"closing body missing", u"<BODY>Hello", u"<BODY><b>[TOP]</b>Hello<u>[BOTTOM]</u>\r\n"},
      {"closing body before the body", u"<html></body><body>Hello",
       u"<html></body><body><b>[TOP]</b>Hello<u>[BOTTOM]</u>\r\n"},
      {"a longer tag name is not a body", u"<bodyx>Hello", u"<b>[TOP]</b><bodyx>Hello<u>[BOTTOM]</u>\r\n"},
      {"nul inside the body", std::u16string(u"<body>He\0llo</body>", 19),
       u"<body><b>[TOP]</b>He llo<u>[BOTTOM]</u></body>\r\n"},
      {"the last body tags win", u"<body>" + Filler() + u"<BODY x>Hello</body>" + Filler() + u"</Body>" + Filler(),
       u"<body>" + Filler() + u"<BODY x><b>[TOP]</b>Hello</body>" + Filler() + u"<u>[BOTTOM]</u></Body>" + Filler() +
           u"\r\n"},
      {"head end before the html tag", u"</head><HTML>Hello</html>",
       u"</head><HTML><b>[TOP]</b>Hello<u>[BOTTOM]</u></html>\r\n"},
      {"html end before the start", u"</html>" + Filler() + u"<html><head></head>Hello",
       u"</html>" + Filler() + u"<html><head></head><b>[TOP]</b>Hello<u>[BOTTOM]</u>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InsertEnv env(3);
    env.settings.useTaggedDisclaimers = 1;
    std::u16string body = c.body;
    EXPECT_EQ(CreateAndAddDisclaimer(body, MailDetails{}, DisclaimerBodyType::kHtml, env.Context()).result,
              kDisclaimerAdded);
    EXPECT_EQ(U8(body), U8(c.expected));
  }
}

// The separators are looked for between the body tags. A "<body" that ends that content is a
// tag there (nothing follows it), so no separator is taken, as in a body cut off there.
TEST(HtmlBody, SignatureGoesToTheSeparatorInsideTheBody) {
  struct Case {
    const char* name;
    std::u16string body;
    std::u16string expected;
  };
  const std::u16string quote = u"-----Original Message-----<br>quoted";
  const Case cases[] = {
      {"separator in the body", u"<html><body>" + Filler() + quote + u"</body></html>",
       u"<html><body>" + Filler() + u"<i>[SIG]</i>" + quote + u"</body></html>\r\n"},
      {"separator after the body tag of a fragment", Filler() + u"<body x>" + quote,
       Filler() + u"<body x><i>[SIG]</i>" + quote + u"\r\n"},
      {"body content ending in <body", u"<html><body>" + Filler() + quote + u"<body</body></html>",
       u"<html><body>" + Filler() + quote + u"<body<i>[SIG]</i></body></html>\r\n"},
      {"body content ending in <body>", u"<body>" + Filler() + quote + u"<body></body>",
       u"<body>" + Filler() + quote + u"<body><i>[SIG]</i></body>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InsertEnv env(2);
    env.settings.useTaggedDisclaimers = 1;
    std::u16string body = c.body;
    EXPECT_EQ(CreateAndAddDisclaimer(body, MailDetails{}, DisclaimerBodyType::kHtml, env.Context()).result,
              kDisclaimerAdded);
    EXPECT_EQ(U8(body), U8(c.expected));
  }
}

TEST(HtmlBody, UnclosedBodyTagAddsNothing) {
  for (const std::u16string& unclosed : {std::u16string(u"<html><body"), u"<body>" + Filler() + u"<body x"}) {
    InsertEnv env(3);
    std::u16string body = unclosed;
    EXPECT_EQ(CreateAndAddDisclaimer(body, MailDetails{}, DisclaimerBodyType::kHtml, env.Context()).result,
              kNothingAdded);
    EXPECT_EQ(body, unclosed);
    EXPECT_TRUE(env.sink.Logged("HTML body start is past body end"));
  }
}

TEST(HtmlBody, MarkersAreExact) {
  struct Case {
    uint32_t form;
    const char16_t* tag;
    const char* expected;
  };
  const Case cases[] = {
      {0, u"", "<body>Hi\r\n<!--kestbegin-->\r\n\r\n<u>[BOTTOM]</u>\r\n<!--kestend-->\r\n<br>\r\n</body>\r\n"},
      {0, u"T1", "<body>Hi\r\n<!--kestbeginT1-->\r\n\r\n<u>[BOTTOM]</u>\r\n<!--kestendT1-->\r\n<br>\r\n</body>\r\n"},
      {2, u"", "<body>Hi\r\n<div id=\"kesttag\">\r\n\r\n<u>[BOTTOM]</u>\r\n</div>\r\n\r\n</body>\r\n"},
      {2, u"T1", "<body>Hi\r\n<div id=\"kesttagT1\">\r\n\r\n<u>[BOTTOM]</u>\r\n</div>\r\n\r\n</body>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    InsertEnv env(0);
    env.settings.useTaggedDisclaimers = c.form;
    env.settings.uniqueTag = c.tag;
    env.settings.useUniqueTag = kYes;
    std::u16string body = u"<body>Hi</body>";
    EXPECT_EQ(CreateAndAddDisclaimer(body, MailDetails{}, DisclaimerBodyType::kHtml, env.Context()).result,
              kDisclaimerAdded);
    EXPECT_EQ(U8(body), c.expected);
  }
}

TEST(FixHtmlBody, AddsOnlyMissingTags) {
  struct Case {
    const char* name;
    const char* body;
    const char* expected;
  };
  const Case cases[] = {
      {"bare text", "Hello", "<html><body>Hello</body></html>"},
      {"complete document with attributes", "<html lang=en><body bgcolor=x>Hi</body></html>",
       "<html lang=en><body bgcolor=x>Hi</body></html>"},
      {"body after the head", "<HTML><head><title>t</title></head>Hi</HTML>",
       "<HTML><head><title>t</title></head><body>Hi</body></HTML>"},
      {"html around a body", "<body>Hi", "<html><body>Hi</body></html>"},
      {"closing body before closing html", "<html><body>Hi</html>", "<html><body>Hi</body></html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string body = W(c.body);
    const size_t added = FixHtmlBody(body, kFixDocumentTags);
    EXPECT_EQ(U8(body), c.expected);
    EXPECT_EQ(added, body.size() - std::string(c.body).size());
  }
}

TEST(FixHtmlBody, RepairedBodyPassesTheSizeCheck) {
  InsertEnv env(3);
  env.settings.useTaggedDisclaimers = 1;
  env.settings.fixHtmlCode = kEnabled;
  std::u16string body = u"Hello";
  EXPECT_EQ(CreateAndAddDisclaimer(body, MailDetails{}, DisclaimerBodyType::kHtml, env.Context()).result,
            kDisclaimerAdded);
  EXPECT_EQ(U8(body), "<html><body><b>[TOP]</b>Hello<u>[BOTTOM]</u></body></html>\r\n");
}

}  // namespace
}  // namespace drelm::engine::insert
