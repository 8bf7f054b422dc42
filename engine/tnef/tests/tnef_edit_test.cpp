// Edits of raw components: property values, inserted components, built property blocks, added
// and removed attachments, the count check and the line-start scan.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/tnef/tnef.h"
#include "engine/util/tests/recording_sink.h"
#include "tnef_fixture.h"

namespace drelm::engine::tnef {
namespace {

using namespace testing;
using engine::testing::RecordingSink;

constexpr uint32_t kBefore = 0x0037001E;   // PR_SUBJECT, replaced in the tests
constexpr uint32_t kAfter = 0x0E1D001E;    // a later property that must move
constexpr uint32_t kCodePage = 0x3FDE0003;

Bytes SampleStream() {
  const Bytes props = PropertyList()
                          .Long(kCodePage, 1252)
                          .Variable(kBefore, Text("0123456789"))
                          .Variable(kAfter, Text("later"))
                          .Build();
  return StreamBuilder()
      .Attr(1, attTnefVersion, Le32(0x00010000))
      .Attr(1, attOemCodepage, Le32(1252) + Le32(0))
      .Attr(1, attSubject, Text("subject"))
      .Attr(1, attMsgProps, props)
      .Build();
}

std::string ValueText(const TnefStream& s, uint32_t tag) {
  const TnefIndexEntry* entry = TnefFindProperty(s, tag);
  if (!entry) return "<none>";
  const auto value = TnefPropertyValue(s, *entry);
  return std::string(value.begin(), value.end());
}

// Wide - the stored bytes of a UTF-16 text with its terminator.
std::string Wide(std::u16string_view text) {
  const Bytes bytes = Utf16(text);
  return std::string(bytes.begin(), bytes.end());
}

// Reread - the written stream decoded again, fully.
TnefStream Reread(const TnefStream& edited) {
  Bytes out;
  EXPECT_EQ(TnefWrite(out, edited, nullptr, 0), 0);
  TnefStream s;
  EXPECT_EQ(Decode(out, s, 0, 2), 0);
  return s;
}

std::string Value(const TnefPropertyList& list, uint32_t tag, size_t n = 0) {
  const auto* values = TnefFindMapiProperty(&list, tag);
  if (!values || values->size() <= n) return "<none>";
  const TnefValue& v = (*values)[n];
  return std::string(v.data.begin(), v.data.begin() + v.size);
}

TEST(TnefEdit, ReplacingAValueMovesEveryLaterProperty) {
  TnefStream s;
  ASSERT_EQ(Decode(SampleStream(), s, 2, 2), 0);
  ASSERT_EQ(s.messageProperties.count, 3u);
  const size_t blockSize = TnefFindComponent(s, attMsgProps)->data.size();
  const size_t laterPosition = TnefFindProperty(s, kAfter)->position;

  ASSERT_EQ(TnefSetPropertyData(s, kBefore, "0123456789abc", 13), 0);  // 12 -> 16 bytes stored
  EXPECT_EQ(TnefFindComponent(s, attMsgProps)->data.size(), blockSize + 4);
  EXPECT_EQ(TnefFindProperty(s, kAfter)->position, laterPosition + 4);
  EXPECT_EQ(ValueText(s, kBefore), "0123456789abc");
  EXPECT_EQ(ValueText(s, kAfter), "later");
  TnefStream grown = Reread(s);
  EXPECT_EQ(Value(grown.messageProperties, kBefore), "0123456789abc");
  EXPECT_EQ(Value(grown.messageProperties, kAfter), "later");

  ASSERT_EQ(TnefSetPropertyData(s, kBefore, "xy", 2), 0);
  EXPECT_EQ(TnefFindComponent(s, attMsgProps)->data.size(), blockSize - 8);
  ASSERT_EQ(TnefSetPropertyLong(s, kCodePage, 65001), 0);
  TnefStream shrunk = Reread(s);
  EXPECT_EQ(Value(shrunk.messageProperties, kBefore), "xy");
  EXPECT_EQ(Value(shrunk.messageProperties, kAfter), "later");
  EXPECT_EQ(Value(shrunk.messageProperties, kCodePage), std::string("\xE9\xFD\0\0", 4));

  EXPECT_EQ(TnefSetPropertyData(s, 0x10090102, "x", 1), kTnefNoProperty);
  EXPECT_EQ(TnefSetPropertyLong(s, kBefore, 1), kTnefNoProperty);
  EXPECT_EQ(TnefSetPropertyData(s, kCodePage, "x", 1), kTnefNoProperty);
}

TEST(TnefEdit, ComponentAtTheStartGoesAfterTheVersionAttributes) {
  TnefStream s;
  ASSERT_EQ(Decode(SampleStream(), s, 2, 2), 0);
  const Bytes marker = Text("marker");
  EXPECT_EQ(TnefAddComponent(s, 0, 1, 0x0001A809, marker.data(), 6), 3u);
  EXPECT_EQ(TnefAddComponent(s, 0, 1, 0x0001A809, nullptr, 0), 0u);
  ASSERT_EQ(s.components.size(), 5u);
  EXPECT_EQ(s.components[0].id, attTnefVersion);
  EXPECT_EQ(s.components[1].id, attOemCodepage);
  EXPECT_EQ(s.components[2].id, 0x0001A809u);
  EXPECT_EQ(s.componentCount, 5u);
  // The index still points into the message property block.
  ASSERT_EQ(TnefSetPropertyData(s, kAfter, "moved", 5), 0);
  EXPECT_EQ(Value(Reread(s).messageProperties, kAfter), "moved");
  EXPECT_EQ(TnefAddComponent(s, -1, 1, attBody, marker.data(), 6), 6u);
  EXPECT_EQ(TnefCheckCounts(nullptr, 0, 0, 0, 0), kTnefReadError);
}

TEST(TnefEdit, AppendPropertyLayouts) {
  const uint32_t long1 = 0x11223344;
  const uint8_t yes = 1;
  const uint8_t time[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const struct {
    const char* name;
    uint16_t type;
    const void* value;
    uint32_t size;
    Bytes stored;
  } cases[] = {
      {"long", 0x0003, &long1, 4, Le32(0x11223344)},
      {"boolean", 0x000B, &yes, 1, Le32(1)},
      {"time", 0x0040, time, 8, Bytes(time, time + 8)},
      {"binary", 0x0102, "abcde", 5, Le32(1) + Le32(5) + Text("abcde") + Bytes(3, 0)},
      {"emptyBinary", 0x0102, nullptr, 0, Le32(1) + Le32(0)},
      {"unicode", 0x001F, "a\0\0\0", 4, Le32(1) + Le32(4) + Bytes{'a', 0, 0, 0}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> block;
    size_t used = 0;
    ASSERT_EQ(TnefAppendProperty(&block, &used, c.type, 0x1234, c.value, c.size), 0) << c.name;
    block.resize(used);
    EXPECT_EQ(block, Le32(1) + Le16(c.type) + Le16(0x1234) + c.stored) << c.name;
  }
  std::vector<uint8_t> block;
  size_t used = 0;
  EXPECT_EQ(TnefAppendProperty(&block, &used, 0x0048, 1, time, 8), kTnefAppendFailed);
  EXPECT_EQ(TnefAppendProperty(nullptr, &used, 0x0003, 1, &long1, 4), kTnefAppendFailed);
  EXPECT_EQ(TnefAppendProperty(&block, nullptr, 0x0003, 1, &long1, 4), kTnefAppendFailed);
  EXPECT_TRUE(block.empty());
}

class TnefAttachmentEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    TnefInitMessage(s);
    s.readMode = 2;
    s.strictness = 2;
    s.hooks.sink = &sink;
    s.hooks.now = [] { return std::chrono::sys_days{std::chrono::year{2024} / 2 / 29} + std::chrono::hours{13}; };
    s.hooks.newUuid = [] { std::array<uint8_t, 16> id; id.fill(0x5A); return id; };
    const Bytes bytes = SampleStream();
    ASSERT_EQ(TnefReadStream(bytes.data(), bytes.size(), s), 0);
  }
  std::string File(const std::string& name, const std::string& content) {
    const std::string path = dir.path() + "/" + name;
    WriteFileBytes(path, Text(content));
    return path;
  }
  TempDir dir;
  RecordingSink sink;
  TnefStream s;
};

TEST_F(TnefAttachmentEdit, AddedAttachmentCarriesItsProperties) {
  const std::string path = File("logo.PNG", "PNGDATA");
  EXPECT_EQ(TnefAddFileAttachment(s, path, u"qe4bf54011te0", u"cid-1"), 1);
  EXPECT_EQ(s.attachmentCount, 1u);
  EXPECT_EQ(s.componentCount, 10u);
  TnefStream r = Reread(s);
  ASSERT_EQ(r.attachments.size(), 1u);
  const TnefAttachment& a = r.attachments[0];
  EXPECT_EQ(Value(a.properties, 0x3707001F), Wide(u"qe4bf54011te0.PNG"));
  EXPECT_EQ(Value(a.properties, 0x3001001F), Wide(u"qe4bf54011te0.PNG"));
  EXPECT_EQ(Value(a.properties, 0x370E001F), Wide(u"image/png"));
  EXPECT_EQ(Value(a.properties, 0x3703001F), Wide(u".PNG"));
  EXPECT_EQ(Value(a.properties, 0x3712001F), Wide(u"cid-1"));
  EXPECT_EQ(Value(a.properties, 0x3704001F), Wide(u""));
  EXPECT_EQ(Value(a.properties, 0x0E200003), std::string("\x61\0\0\0", 4));  // 7 + 90
  EXPECT_EQ(Value(a.properties, 0x0E210003), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(Value(a.properties, 0x0FF90102), std::string(16, '\x5A'));
  EXPECT_EQ(Value(a.properties, 0x7FFB0040), std::string("\0\x40\xDD\xA3\x57\x45\xB3\x0C", 8));
  // 2024-02-29 13:00 UTC as a FILETIME: 133536852000000000.
  EXPECT_EQ(Value(a.properties, 0x30070040), std::string("\x00\x48\xe2\x33\x0f\x6b\xda\x01", 8));
  EXPECT_EQ(a.properties.count, 22u);
  EXPECT_EQ(a.created, (TnefDate{2024, 2, 29, 13, 0, 0, 4}));
  EXPECT_EQ(std::string(a.data.data.begin(), a.data.data.end()), "PNGDATA");
  EXPECT_EQ(std::string(a.title.data.begin(), a.title.data.end()), std::string("qe4bf54011te0.PNG", 18));
  EXPECT_EQ(a.rendering.type, 1);
  EXPECT_EQ(a.rendering.position, 0xFFFFFFFFu);
}

TEST_F(TnefAttachmentEdit, AttachmentNames) {
  const struct {
    const char* name;
    std::string file;
    std::u16string given;
    std::string stored;  // narrow form of PidTagAttachLongFilename
  } cases[] = {
      {"givenNameTakesTheExtension", "photo.jpeg", u"pic", "pic.jpeg"},
      {"ownName", "report.v2.pdf", u"", "report.v2.pdf"},
      {"noExtension", "README", u"given", "given"},
  };
  for (const auto& c : cases) {
    TnefStream one = s;
    ASSERT_GT(TnefAddFileAttachment(one, File(c.file, "x"), c.given, u""), 0) << c.name;
    TnefStream r = Reread(one);
    const std::string stored = Value(r.attachments.back().properties, 0x3707001F);
    std::string narrow;
    for (size_t i = 0; i + 2 < stored.size(); i += 2) narrow.push_back(stored[i]);
    EXPECT_EQ(narrow, c.stored) << c.name;
  }
}

TEST_F(TnefAttachmentEdit, AddErrors) {
  TnefStream empty;
  TnefInitMessage(empty);
  EXPECT_EQ(TnefAddFileAttachment(empty, File("a.gif", "x"), u"", u""), kTnefNoComponents);
  EXPECT_EQ(TnefAddFileAttachment(s, "", u"", u""), kTnefNoFile);
  EXPECT_EQ(TnefAddFileAttachment(s, dir.path() + "/missing.gif", u"", u""), kTnefNoFile);
  EXPECT_EQ(TnefAddFileAttachment(s, File("empty.gif", ""), u"", u""), kTnefWriteMemory);
  EXPECT_EQ(s.componentCount, 4u);
  EXPECT_EQ(s.components.size(), 4u);
}

TEST_F(TnefAttachmentEdit, RemoveByNamePrefix) {
  ASSERT_GT(TnefAddFileAttachment(s, File("keep.txt", "keep"), u"", u""), 0);
  ASSERT_GT(TnefAddFileAttachment(s, File("a.gif", "1"), u"QE4BF54011te0", u""), 0);
  ASSERT_GT(TnefAddFileAttachment(s, File("b.gif", "2"), u"qe4bf54012ae1", u""), 0);
  ASSERT_EQ(s.attachmentCount, 3u);

  EXPECT_EQ(TnefRemoveAttachments(s, u"qe4bf5401", 0), 1);
  EXPECT_EQ(s.attachmentCount, 2u);
  EXPECT_EQ(TnefRemoveAttachments(s, u"qe4bf5401", 1), 1);
  EXPECT_EQ(TnefRemoveAttachments(s, u"qe4bf5401", 1), 0);
  EXPECT_EQ(TnefRemoveAttachments(s, u"", 1), 0);
  EXPECT_EQ(s.attachmentCount, 1u);
  EXPECT_EQ(s.componentCount, 10u);
  TnefStream r = Reread(s);
  ASSERT_EQ(r.attachments.size(), 1u);
  EXPECT_EQ(std::string(r.attachments[0].data.data.begin(), r.attachments[0].data.data.end()), "keep");

  Bytes out;
  ASSERT_EQ(TnefWrite(out, s, "PRE", 3), 0);
  EXPECT_EQ(TnefCheckCounts(out.data() + 3, out.size() - 3, 10, 1, 3), 0);
  EXPECT_EQ(TnefCheckCounts(out.data() + 3, out.size() - 3, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), 0);
  EXPECT_EQ(TnefCheckCounts(out.data() + 3, out.size() - 3, 11, 1, 3), kTnefComponentCount);
  EXPECT_EQ(TnefCheckCounts(out.data() + 3, out.size() - 3, 10, 2, 3), kTnefAttachmentCount);
  TnefHooks hooks;
  hooks.sink = &sink;
  EXPECT_EQ(TnefCheckCounts(out.data() + 3, out.size() - 3, 10, 1, 4, hooks), kTnefPropertyCount);
  EXPECT_TRUE(sink.Has("TN:MAPI property count check failed (found 3, expected 4)"));
  EXPECT_EQ(TnefCheckCounts(out.data(), out.size(), 10, 1, 3), kTnefNotTnef);
}

TEST_F(TnefAttachmentEdit, RemovalLogsMissingComponents) {
  const Bytes props = PropertyList().Variable(0x3707001F, Utf16(u"qe4bf5401x.gif")).Build();
  const Bytes bytes = StreamBuilder(SampleStream())
                          .Attr(2, attAttachRendData, Bytes(14, 0))
                          .Attr(2, attAttachData, Text("img"))
                          .Attr(2, attAttachment, props)
                          .Attr(2, attAttachRendData, Bytes(14, 0))  // no property block: kept
                          .Attr(2, attAttachData, Text("img"))
                          .Build();
  TnefStream t;
  ASSERT_EQ(Decode(bytes, t, 1, 2, &sink), 0);
  EXPECT_EQ(TnefRemoveAttachments(t, u"QE4BF5401", 1), 1);
  EXPECT_TRUE(sink.Has("TN:Attachment components were missing (0 0 0)"));
  EXPECT_EQ(t.components.size(), 6u);
  EXPECT_EQ(t.attachmentCount, 1u);
}

TEST_F(TnefAttachmentEdit, RemovingTheIndexedBlockLeavesNoIndexIntoOtherComponents) {
  // The first property block of the stream sits inside an attachment; the message's own block
  // follows. Once the attachment is gone no edit may land in whatever took its place.
  const Bytes props = PropertyList().Variable(0x3707001F, Utf16(u"qe4bf5401x.gif")).Build();
  const Bytes inner = PropertyList().Variable(kBefore, Text("inner")).Build();
  const Bytes bytes = StreamBuilder()
                          .Attr(1, attTnefVersion, Le32(0x00010000))
                          .Attr(2, attAttachRendData, Bytes(14, 0))
                          .Attr(2, attAttachData, Text("img"))
                          .Attr(2, attMsgProps, inner)
                          .Attr(2, attAttachment, props)
                          .Attr(1, attSubject, Text("subject"))
                          .Attr(1, attMessageClass, Text("IPM.Note"))
                          .Attr(1, attBody, Text("0123456789abcdef0123456789abcdef"))
                          .Build();
  TnefStream t;
  ASSERT_EQ(Decode(bytes, t, 2, 2, &sink), 0);
  ASSERT_NE(TnefFindProperty(t, kBefore), nullptr);
  ASSERT_EQ(TnefRemoveAttachments(t, u"qe4bf5401", 1), 1);
  EXPECT_EQ(TnefFindProperty(t, kBefore), nullptr);
  EXPECT_EQ(TnefSetPropertyData(t, kBefore, "XXXX", 4), kTnefNoProperty);
  ASSERT_EQ(t.components.size(), 4u);
  EXPECT_EQ(std::string(t.components[3].data.begin(), t.components[3].data.end()),
            "0123456789abcdef0123456789abcdef");
}

TEST(TnefEdit, MimeTypesByExtension) {
  const struct {
    std::string_view extension;
    std::u16string_view type;
  } cases[] = {{"gif", u"image/gif"},  {"JPG", u"image/jpeg"}, {"jpeg", u"image/jpeg"},
               {"tif", u"image/tiff"}, {"TIFF", u"image/tiff"}, {"png", u"image/png"},
               {"bmp", u"image/bmp"},  {"pdf", u"application/octet-stream"},
               {"", u"application/octet-stream"}, {"gi", u"application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(TnefMimeType(c.extension), c.type) << c.extension;
}

TEST(TnefEdit, LineStartHazardsAreFoundWithoutChangingTheData) {
  const struct {
    const char* name;
    std::string data;
    bool withBegin;
    int found;  // -1 none
  } cases[] = {
      {"dot", "abc\r\n.def", false, '.'},
      {"beginWithTwoSpaces", "x\r\nbegin  644 f", true, 'b'},
      {"beginNotAsked", "x\r\nbegin  644 f", false, -1},
      {"beginOneSpace", "x\r\nbegin 644 f", true, -1},
      {"bareLf", "x\n.y", true, -1},
      {"crlfAtEnd", "x\r\n", true, -1},
  };
  for (const auto& c : cases) {
    const Bytes data = Text(c.data);
    const Bytes before = data;
    const auto found = TnefFindLineStartHazard(data, c.withBegin);
    EXPECT_EQ(found ? *found : -1, c.found) << c.name;
    EXPECT_EQ(data, before) << c.name;
  }
}

}  // namespace
}  // namespace drelm::engine::tnef
