// Decoding: the fields of a decoded message, property lists, strictness and hostile lengths.
#include <gtest/gtest.h>

#include "engine/tnef/tnef.h"
#include "engine/util/tests/recording_sink.h"
#include "tnef_fixture.h"

namespace drelm::engine::tnef {
namespace {

using namespace testing;
using engine::testing::RecordingSink;

std::string AsText(const TnefValue& value) {
  return std::string(value.data.begin(), value.data.begin() + value.size);
}

Bytes Date(uint16_t year, uint16_t month, uint16_t day) {
  return Le16(year) + Le16(month) + Le16(day) + Le16(10) + Le16(20) + Le16(30) + Le16(2);
}

TEST(TnefDecode, MessageFieldsAreDecodedAndLongTextsClipped) {
  const std::string longClass(60, 'C');
  const std::string longTransport(300, 'T');
  const Bytes from = Le16(4) + Le16(0) + Le16(5) + Le16(9) + Text("Alice") + Text("a@example");
  const Bytes bytes = StreamBuilder()
                          .Attr(1, attTnefVersion, Le32(0x00010000))
                          .Attr(1, attOemCodepage, Le32(1252) + Le32(850))
                          .Attr(1, attMessageClass, Text(longClass))
                          .Attr(1, attFrom, from)
                          .Attr(1, attSubject, Text("Hello"))
                          .Attr(1, attDateSent, Date(2024, 5, 17))
                          .Attr(1, attPriority, Le16(3))
                          .Attr(1, attMessageStatus, Bytes{0x20})
                          .Attr(1, attMessageID, Text("ID-1"))
                          .Attr(1, attAttachTransportFilename, Text(longTransport))
                          .Attr(1, 0x00071234, Text("unknown kept nowhere"))
                          .Build();
  TnefStream s;
  ASSERT_EQ(Decode(bytes, s, 0, 2), 0);
  EXPECT_EQ(s.versionHigh, 1);
  EXPECT_EQ(s.versionLow, 0);
  EXPECT_EQ(s.oemCodePage, 1252u);
  EXPECT_EQ(s.secondaryCodePage, 850u);
  EXPECT_EQ(s.messageClass, longClass.substr(0, 50));
  EXPECT_EQ(s.transportFileName, longTransport.substr(0, 260));
  EXPECT_EQ(AsText(s.senderName), "Alice");
  EXPECT_EQ(AsText(s.senderAddress), "a@example");
  EXPECT_EQ(AsText(s.subject), "Hello");
  EXPECT_EQ(s.dateSent, (TnefDate{2024, 5, 17, 10, 20, 30, 2}));
  EXPECT_EQ(s.priority, 3);
  EXPECT_EQ(s.messageStatus, 0x20u);
  EXPECT_EQ(s.messageId, "ID-1");
  EXPECT_EQ(s.componentCount, 11u);
  EXPECT_FALSE(s.partial);
}

TEST(TnefDecode, AttachmentAttributeBeforeRenderingData) {
  const Bytes bytes = StreamBuilder()
                          .Attr(1, attSubject, Text("kept"))
                          .Attr(2, attAttachTitle, Text("orphan"))
                          .Attr(1, attBody, Text("after"))
                          .Build();
  TnefStream strict;
  EXPECT_EQ(Decode(bytes, strict, 0, 2), kTnefDecodeFailed);

  RecordingSink sink;
  TnefStream lenient;
  EXPECT_EQ(Decode(bytes, lenient, 0, 1, &sink), 0);
  EXPECT_EQ(AsText(lenient.subject), "kept");
  EXPECT_EQ(lenient.body.size, 0u);
  EXPECT_TRUE(lenient.partial);
  EXPECT_TRUE(sink.Has("TN:Error parsing component data type 0x18010 with size 6 (-12)"));
}

TEST(TnefDecode, AttachmentsCollectTheirAttributes) {
  const Bytes rendering = Le16(1) + Le32(0xFFFFFFFF) + Le16(0xFFFF) + Le16(0xFFFF) + Le32(0);
  const Bytes props = PropertyList().Variable(0x3707001F, Utf16(u"a.txt")).Build();
  const Bytes bytes = StreamBuilder()
                          .Attr(2, attAttachRendData, rendering)
                          .Attr(2, attAttachTitle, Text("a.txt"))
                          .Attr(2, attAttachData, Text("data"))
                          .Attr(2, attAttachment, props)
                          .Attr(2, attAttachRendData, rendering)
                          .Attr(2, attAttachData, Text("second"))
                          .Build();
  TnefStream s;
  ASSERT_EQ(Decode(bytes, s, 0, 2), 0);
  ASSERT_EQ(s.attachments.size(), 2u);
  EXPECT_EQ(s.attachmentCount, 2u);
  EXPECT_EQ(s.attachments[0].rendering.position, 0xFFFFFFFFu);
  EXPECT_EQ(AsText(s.attachments[0].title), "a.txt");
  EXPECT_EQ(AsText(s.attachments[0].data), "data");
  EXPECT_NE(TnefFindMapiProperty(&s.attachments[0].properties, 0x3707001F), nullptr);
  EXPECT_EQ(AsText(s.attachments[1].data), "second");
}

TEST(TnefDecode, SecondMessagePropertyAttributeIgnoredOnlyAfterAFilledOne) {
  const Bytes first = PropertyList().Long(0x3FDE0003, 65001).Build();
  const Bytes second = PropertyList().Long(0x0E070003, 1).Build();
  const Bytes empty = PropertyList().Build();
  TnefStream s;
  ASSERT_EQ(Decode(StreamBuilder().Attr(1, attMsgProps, first).Attr(1, attMsgProps, second).Build(), s, 0, 2), 0);
  EXPECT_EQ(s.messageProperties.count, 1u);
  EXPECT_NE(TnefFindMapiProperty(&s.messageProperties, 0x3FDE0003), nullptr);
  EXPECT_EQ(TnefFindMapiProperty(&s.messageProperties, 0x0E070003), nullptr);

  ASSERT_EQ(Decode(StreamBuilder().Attr(1, attMsgProps, empty).Attr(1, attMsgProps, second).Build(), s, 0, 2), 0);
  EXPECT_NE(TnefFindMapiProperty(&s.messageProperties, 0x0E070003), nullptr);
}

TEST(TnefDecode, NamedAndMultiValuedProperties) {
  const Bytes props = PropertyList()
                          .NamedVariable(0x0102, 0x850F, Text("named"))
                          .MultiVariable(0x3A54001F, {Utf16(u"one", false), Utf16(u"three", false)})
                          .Build();
  TnefStream s;
  ASSERT_EQ(Decode(StreamBuilder().Attr(1, attMsgProps, props).Build(), s, 0, 2), 0);
  const auto* named = TnefFindNamedProperty(&s.messageProperties, 0x850F0102);
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(AsText(named->front()), "named");
  EXPECT_EQ(TnefFindMapiProperty(&s.messageProperties, 0x850F0102), nullptr);
  EXPECT_EQ(TnefFindNamedProperty(&s.messageProperties, 0x850F001E), nullptr);
  EXPECT_EQ(s.messageProperties.properties[0].guid[0], 0xA0);

  const auto* multi = TnefFindMapiProperty(&s.messageProperties, 0x3A54001F);
  ASSERT_NE(multi, nullptr);
  ASSERT_EQ(multi->size(), 2u);
  EXPECT_EQ((*multi)[1].kind, TnefTextKind::kUtf16);
  EXPECT_EQ((*multi)[1].size, 10u);
  ASSERT_EQ((*multi)[1].data.size(), 12u);  // the terminating zero unit follows the text
  EXPECT_EQ((*multi)[1].data[10] | (*multi)[1].data[11], 0);
}

TEST(TnefDecode, HtmlBodyTextKindFollowsItsCharset) {
  const struct {
    const char* name;
    std::string html;
    TnefTextKind kind;
  } cases[] = {
      {"utf8", "<meta content=\"text/html; CHARSET=\"UTF-8\">", TnefTextKind::kHtmlUtf8},
      {"utf8AfterSpace", "<meta charset = utf-8>", TnefTextKind::kHtmlUtf8},
      {"ascii", "<meta charset=\"us-ascii\">", TnefTextKind::kAnsi},
      {"none", "<p>no charset here</p>", TnefTextKind::kHtmlNoCharset},
      {"other", "<meta charset=\"iso-8859-2\">", TnefTextKind::kHtmlNoCharset},
  };
  for (const auto& c : cases) {
    const Bytes props = PropertyList().Variable(kPrHtml, Text(c.html)).Build();
    const Bytes bytes = StreamBuilder().Attr(1, attMsgProps, props).Build();
    TnefStream decoded, indexed;
    ASSERT_EQ(Decode(bytes, decoded, 0, 2), 0) << c.name;
    const auto* values = TnefFindMapiProperty(&decoded.messageProperties, kPrHtml);
    ASSERT_NE(values, nullptr) << c.name;
    EXPECT_EQ(values->front().kind, c.kind) << c.name;
    ASSERT_EQ(Decode(bytes, indexed, 2, 2), 0) << c.name;
    ASSERT_NE(TnefFindProperty(indexed, kPrHtml), nullptr) << c.name;
    EXPECT_EQ(TnefFindProperty(indexed, kPrHtml)->kind, c.kind) << c.name;
  }
}

TEST(TnefDecode, RecipientRowsThatEndShortAreKeptAndLogged) {
  const Bytes row = PropertyList().Variable(0x3001001F, Utf16(u"Bob")).Long(0x0C150003, 1).Build();
  const Bytes table = Le32(2) + row + row + Bytes(4, 0);  // four bytes more than the rows hold
  RecordingSink sink;
  TnefStream s;
  ASSERT_EQ(Decode(StreamBuilder().Attr(1, attRecipTable, table).Build(), s, 0, 2, &sink), 0);
  EXPECT_EQ(s.recipientRows, 2u);
  ASSERT_EQ(s.recipients.size(), 2u);
  EXPECT_NE(TnefFindMapiProperty(&s.recipients[1], 0x0C150003), nullptr);
  EXPECT_TRUE(sink.Has("TN:Error during MAPI recipient read (read 68 bytes, expected 72 bytes)"));
}

TEST(TnefDecode, PaddingMustBeClearInStrictIndexing) {
  Bytes props = PropertyList().Variable(0x0037001E, Text("abcde")).Build();
  props.back() = 0x55;  // a stray byte in the padding
  const Bytes bytes = StreamBuilder().Attr(1, attMsgProps, props).Build();
  RecordingSink sink;
  TnefStream s;
  EXPECT_EQ(Decode(bytes, s, 2, 2, &sink), kTnefDecodeFailed);
  EXPECT_TRUE(sink.Has("TN:DWORD index alignment data is not clear (strict)"));
  EXPECT_EQ(Decode(bytes, s, 2, 1), 0);
  EXPECT_NE(TnefFindProperty(s, 0x0037001E), nullptr);
}

// Every length and count is checked against what remains before anything is allocated.
TEST(TnefDecode, HostileLengthsAndCountsAreRefused) {
  const Bytes header = StreamBuilder().Attr(1, attTnefVersion, Le32(0x00010000)).Build();
  const struct {
    const char* name;
    Bytes bytes;
    int strictResult;
  } cases[] = {
      {"attributeDeclares1_6GB",
       StreamBuilder(header).AttrWithLength(1, attBody, 1600000000u, Bytes(64 * 1024, 'x')).Build(),
       kTnefReadError},
      {"attributeDeclaresMaxLength",
       StreamBuilder(header).AttrWithLength(1, attBody, 0xFFFFFFFFu, Text("x")).Build(),
       kTnefReadError},
      {"truncatedHeader", header + Bytes{1, 0x04, 0x80}, kTnefReadError},
      {"badLevel", header + Bytes{7}, kTnefBadLevel},
      {"checksumMismatch",
       [] { Bytes b = StreamBuilder().Attr(1, attSubject, Text("abc")).Build(); b.back() ^= 1; return b; }(),
       kTnefChecksumMismatch},
  };
  for (const auto& c : cases) {
    TnefStream strict, lenient;
    EXPECT_EQ(Decode(c.bytes, strict, 1, 2), c.strictResult) << c.name;
    EXPECT_TRUE(strict.partial) << c.name;
    EXPECT_EQ(Decode(c.bytes, lenient, 0, 1), 0) << c.name;
    EXPECT_TRUE(lenient.partial) << c.name;
  }
}

TEST(TnefDecode, HostileCountsInsidePropertyLists) {
  const struct {
    const char* name;
    Bytes props;
    const char* line;
  } cases[] = {
      {"propertyCount", Le32(0x40000000) + Le32(0x3FDE0003) + Le32(1), "TN:Object count"},
      {"valueCount", Le32(1) + Le32(0x3A54101F) + Le32(0x20000000), "TN:Object count"},
      {"valueSize", Le32(1) + Le32(0x0037001E) + Le32(1) + Le32(0x7FFFFFF0), "TN:Object size"},
      {"namedTruncated", Le32(1) + Le32(0x80000102) + Bytes(8, 0), "data found (possibly corrupt TNEF data)"},
      {"unknownType", Le32(1) + Le32(0x00370099) + Le32(0), "TN:Unknown MAPI property type 0099"},
  };
  for (const auto& c : cases) {
    for (int mode : {0, 2, 3}) {
      RecordingSink sink;
      TnefStream s;
      const Bytes bytes = StreamBuilder()
                              .Attr(1, attMsgProps, c.props)
                              .Attr(1, attRecipTable, Le32(1) + c.props)
                              .Attr(2, attAttachRendData, Bytes(14, 0))
                              .Attr(2, attAttachment, c.props)
                              .Build();
      EXPECT_EQ(Decode(bytes, s, mode, 1, &sink), 0) << c.name << " mode " << mode;
      EXPECT_TRUE(sink.Has(c.line)) << c.name << " mode " << mode;
    }
  }
}

TEST(TnefDecode, SignatureAndKey) {
  TnefStream s;
  EXPECT_EQ(Decode(Le32(0x12345678) + Le16(1), s, 0, 1), kTnefNotTnef);
  EXPECT_EQ(Decode(Le32(kTnefSignature) + Bytes{1}, s, 0, 1), kTnefNoKey);
  EXPECT_EQ(Decode(Bytes{0x78, 0x9F}, s, 0, 1), kTnefReadError);
  EXPECT_EQ(Decode(Le32(kTnefSignature) + Le16(0x0BAD), s, 0, 2), 0);
  EXPECT_EQ(s.key, 0x0BAD);
  EXPECT_EQ(TnefCheckSignature(kTnefSignature), 0);
  EXPECT_EQ(TnefCheckSignature(0x223E9F79), kTnefNotTnef);
  EXPECT_EQ(TnefReadSource(nullptr, s), kTnefNoReader);
  EXPECT_EQ(TnefReadFile("/nonexistent/winmail.dat", s), kTnefNoFile);
}

}  // namespace
}  // namespace drelm::engine::tnef
