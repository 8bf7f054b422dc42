// The message object: part texts in their charsets, rewrites that keep encodings and line
// breaks, related and alternative parts, the walk's bounds, damaged input left alone.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/mime/part_text.h"
#include "engine/mime/related_parts.h"
#include "platform/text/utf.h"

namespace drelm::engine::mime {
namespace {

using platform::text::Utf16ToUtf8;
using platform::text::W;

// OnePart - a message whose body is one text part.
std::string OnePart(std::string_view contentType, std::string_view encoding, std::string_view body) {
  std::string out = "From: a@example.com\r\nMIME-Version: 1.0\r\n";
  if (!contentType.empty()) out += "Content-Type: " + std::string(contentType) + "\r\n";
  if (!encoding.empty()) out += "Content-Transfer-Encoding: " + std::string(encoding) + "\r\n";
  return out + "\r\n" + std::string(body) + "\r\n";
}

GMimePart* RootPart(MimeMessage& message) { return GMIME_PART(message.Root()); }

struct ReadCase {
  const char* name;
  const char* contentType;
  const char* encoding;
  const char* body;
  std::optional<std::string> text;  // UTF-8; nullopt: cannot be read
  const char* charset;
};

class ReadTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTable, DecodesInThePartsOwnCharset) {
  const ReadCase& c = GetParam();
  std::optional<MimeMessage> message = MimeMessage::Parse(OnePart(c.contentType, c.encoding, c.body));
  ASSERT_TRUE(message);
  const std::optional<PartText> read = ReadPartText(RootPart(*message));
  ASSERT_EQ(read.has_value(), c.text.has_value());
  if (!read) return;
  EXPECT_EQ(Utf16ToUtf8(read->text), *c.text + "\r\n");
  EXPECT_EQ(read->charset, c.charset);
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, ReadTable,
    ::testing::Values(
        ReadCase{"NoCharset", "", "", "Hello", "Hello", ""},
        ReadCase{"AsciiWithUtf8Bytes", "text/plain; charset=us-ascii", "8bit", "Gr\xC3\xBC\xC3\x9F",
                 "Grüß", "utf-8"},
        ReadCase{"NoCharsetWith8BitBytes", "text/plain", "8bit", "Gr\xFC\xDF", "Grüß",
                 "windows-1252"},
        ReadCase{"Latin1QuotedPrintable", "text/plain; charset=ISO-8859-1", "quoted-printable",
                 "Gr=FC=DFe", "Grüße", "ISO-8859-1"},
        ReadCase{"Utf8Base64", "text/plain; charset=utf-8", "base64", "R3LDvMOfZQ0K", "Grüße",
                 "utf-8"},
        ReadCase{"InvalidUtf8", "text/plain; charset=utf-8", "8bit", "ab\xFF\xFE", std::nullopt, ""},
        ReadCase{"UnknownCharset", "text/plain; charset=x-no-such-set", "7bit", "abc", std::nullopt,
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct WriteCase {
  const char* name;
  const char* contentType;
  const char* encoding;
  const char* text;            // UTF-8
  const char* writtenCharset;  // what WritePartText reports
  const char* headerLine;      // a line the new message holds
};

class WriteTable : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteTable, KeepsCharsetAndEncodingWhereTheyHoldTheText) {
  const WriteCase& c = GetParam();
  std::optional<MimeMessage> message = MimeMessage::Parse(OnePart(c.contentType, c.encoding, "x"));
  ASSERT_TRUE(message);
  const std::string charset = ContentTypeParameter(message->Root(), "charset");
  const std::optional<std::string> written = WritePartText(*message, RootPart(*message), W(c.text), charset);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, c.writtenCharset);
  const std::string out = message->Serialise();
  EXPECT_NE(out.find(c.headerLine), std::string::npos) << out;
  // Read back, the text is what was written (line breaks as the part had them).
  std::optional<MimeMessage> again = MimeMessage::Parse(out);
  ASSERT_TRUE(again);
  const std::optional<PartText> read = ReadPartText(RootPart(*again));
  ASSERT_TRUE(read);
  EXPECT_EQ(Utf16ToUtf8(read->text), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, WriteTable,
    ::testing::Values(
        WriteCase{"Latin1Fits", "text/plain; charset=iso-8859-1", "quoted-printable", "Grüße\r\n",
                  "iso-8859-1", "Gr=FC=DFe"},
        WriteCase{"Latin1LacksEuro", "text/plain; charset=iso-8859-1", "quoted-printable",
                  "Grüße €\r\n", "utf-8", "charset=utf-8"},
        WriteCase{"AsciiSevenBitBecomesQuotedPrintable", "text/plain; charset=us-ascii", "7bit",
                  "Grüße\r\n", "utf-8", "Content-Transfer-Encoding: quoted-printable"},
        WriteCase{"Base64Stays", "text/html; charset=utf-8", "base64", "<p>€</p>\r\n", "utf-8",
                  "Content-Transfer-Encoding: base64"},
        WriteCase{"AsciiTextStaysSevenBit", "text/plain", "7bit", "plain words\r\n", "us-ascii",
                  "Content-Transfer-Encoding: 7bit"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MimeMessage, ChangedMessageKeepsCrLfLineBreaksThroughout) {
  std::optional<MimeMessage> message = MimeMessage::Parse(
      "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
      "Content-Type: text/plain\r\n\r\none\r\ntwo\r\n--b\r\nContent-Type: text/html\r\n\r\n"
      "<p>x</p>\r\n--b--\r\n");
  ASSERT_TRUE(message);
  GMimeObject* text = g_mime_multipart_get_part(GMIME_MULTIPART(message->Root()), 0);
  ASSERT_TRUE(WritePartText(*message, GMIME_PART(text), u"one\ntwo\nthree €\n", "us-ascii"));
  const std::string out = message->Serialise();
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\n') {
      ASSERT_TRUE(i > 0 && out[i - 1] == '\r') << "bare LF at " << i << ":\n" << out;
    }
  }
  EXPECT_NE(out.find("<p>x</p>"), std::string::npos);
}

TEST(MimeMessage, RelatedPartsWrapTheBodyOnceAndAlternativeAddsHtml) {
  std::optional<MimeMessage> message = MimeMessage::Parse(OnePart("text/plain", "7bit", "Hello"));
  ASSERT_TRUE(message);
  GMimePart* text = RootPart(*message);
  ASSERT_TRUE(AddHtmlAlternative(*message, text, u"<p>Hello &amp; €</p>"));
  ASSERT_EQ(MediaType(message->Root()), "multipart/alternative");
  GMimeObject* html = g_mime_multipart_get_part(GMIME_MULTIPART(message->Root()), 1);
  ASSERT_EQ(MediaType(html), "text/html");

  ASSERT_TRUE(AddRelatedPart(*message, html, {"GIF89a", "image/gif", "logo1", "a.gif"}));
  ASSERT_TRUE(AddRelatedPart(*message, html, {"GIF89b", "image/gif", "logo2", "b.gif"}));
  std::optional<MimeMessage> again = MimeMessage::Parse(message->Serialise());
  ASSERT_TRUE(again);
  GMimeObject* related = g_mime_multipart_get_part(GMIME_MULTIPART(again->Root()), 1);
  ASSERT_EQ(MediaType(related), "multipart/related");
  EXPECT_EQ(ContentTypeParameter(related, "type"), "text/html");
  ASSERT_EQ(g_mime_multipart_get_count(GMIME_MULTIPART(related)), 3);
  GMimeObject* second = g_mime_multipart_get_part(GMIME_MULTIPART(related), 2);
  EXPECT_STREQ(g_mime_object_get_content_id(second), "logo2");
  EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(second)), "b.gif");
  const std::optional<PartText> htmlText =
      ReadPartText(GMIME_PART(g_mime_multipart_get_part(GMIME_MULTIPART(related), 0)));
  ASSERT_TRUE(htmlText);
  EXPECT_EQ(Utf16ToUtf8(htmlText->text), "<p>Hello &amp; €</p>");
}

TEST(MimeMessage, WalkStopsAtTheNestingBound) {
  std::string nested = "From: a@example.com\r\n";
  for (int i = 0; i < 31; ++i)
    nested += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
              std::to_string(i) + "\r\n";
  nested += "Content-Type: text/plain\r\n\r\ndeep\r\n";
  std::optional<MimeMessage> message = MimeMessage::Parse(nested);
  ASSERT_TRUE(message);
  size_t visited = 0;
  EXPECT_FALSE(WalkParts(message->Root(), [&](GMimeObject*, GMimeMultipart*, size_t) {
    ++visited;
    return true;
  }));
  EXPECT_EQ(visited, kMaxMimeDepth);
}

TEST(MimeMessage, DamagedMessageRefusesEveryEditAndStaysByteIdentical) {
  const std::string raw =
      "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
      "Content-Type: text/plain\r\nthis line is no header at all\r\n\r\nbody\r\n--b--\r\n";
  std::optional<MimeMessage> message = MimeMessage::Parse(raw);
  ASSERT_TRUE(message);
  ASSERT_TRUE(message->Damaged());
  GMimeObject* part = g_mime_multipart_get_part(GMIME_MULTIPART(message->Root()), 0);
  EXPECT_FALSE(WritePartText(*message, GMIME_PART(part), u"new", "utf-8"));
  EXPECT_FALSE(AddRelatedPart(*message, part, {"x", "image/gif", "id", "a.gif"}));
  EXPECT_FALSE(RemovePart(*message, part));
  EXPECT_EQ(message->Serialise(), raw);
}

}  // namespace
}  // namespace drelm::engine::mime
