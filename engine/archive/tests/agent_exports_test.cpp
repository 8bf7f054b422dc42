// The small exports: the copy-to address, the directory images of a message, plain text as
// HTML into a caller's buffer and unique file names - above all their buffer sizes.
#include "engine/archive/agent_exports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "archive_fixture.h"
#include "engine/archive/plain_text_html.h"
#include "engine/archive/unique_name.h"
#include "engine/report/log_settings.h"
#include "platform/text/utf.h"

namespace drelm::engine::archive {
namespace {

using ::testing::HasSubstr;
using platform::text::Utf16ToUtf8;

class AgentExportsTest : public testing::ArchiveTest {
 protected:
  void SetCopy(int32_t sendCopy, std::u16string address) {
    auto settings = *report::CurrentLogSettings();
    settings.sendCopy = sendCopy;
    settings.sendCopyEmail = std::move(address);
    report::PublishLogSettings(settings);
  }
};

// Buffer - a caller's buffer of size characters, filled with garbage.
std::u16string Buffer(size_t size) { return std::u16string(size, u'#'); }

TEST_F(AgentExportsTest, CopyToRecipient) {
  const std::u16string address = u"archive@example.com";  // 19 characters
  const int32_t length = static_cast<int32_t>(address.size());
  struct Case {
    const char* name;
    int32_t sendCopy;
    std::u16string address;
    int32_t mode;
    size_t size;  // 0: a null buffer
    int32_t result;
    std::u16string text;
  };
  const Case cases[] = {
      {"mode 3 set", 3, address, 3, 256, length, address},
      {"mode 12 set", 12, address, 12, 256, length, address},
      {"other mode", 3, address, 12, 256, 0, u""},
      {"no address", 3, u"", 3, 256, 0, u""},
      {"exact fit", 3, address, 3, address.size() + 1, length, address},
      {"one short: nothing, never a cut address", 3, address, 3, address.size(), length, u""},
      {"a null buffer asks for the length", 3, address, 3, 0, length, u""},
  };
  for (const Case& c : cases) {
    SetCopy(c.sendCopy, c.address);
    std::u16string buffer = Buffer(c.size);
    const int32_t result =
        GetCopyToRecipient(c.size ? buffer.data() : nullptr, static_cast<uint32_t>(c.size), c.mode);
    EXPECT_EQ(result, c.result) << c.name;
    if (c.size) {
      EXPECT_EQ(std::u16string(buffer.c_str()), c.text) << c.name;
    }
  }
}

TEST_F(AgentExportsTest, DirectoryImages) {
  insert::MailDetails record;
  record.directoryImages = {{u"/var/lib/drelm/qe4bf5401a.jpg", u"qe4bf5401@1a2b-a0"},
                            {u"", u"qe4bf5401@1a2b-a1"}};
  insert::MailDetails* details = &record;
  insert::MailDetails* none = nullptr;
  const size_t pathLength = record.directoryImages[0].path.size();
  const size_t idLength = record.directoryImages[0].contentId.size();
  struct Case {
    const char* name;
    int32_t index;
    insert::MailDetails* const* details;
    size_t pathSize, idSize;
    int32_t result;
  };
  const Case cases[] = {
      {"first item", 0, &details, 260, 32, 0},
      {"exact fit", 0, &details, pathLength + 1, idLength + 1, 0},
      {"path one short", 0, &details, pathLength, 32, 1},
      {"content id one short", 0, &details, 260, idLength, 1},
      {"no file name", 1, &details, 260, 32, 1},
      {"past the list", 2, &details, 260, 32, 1},
      {"negative index", -1, &details, 260, 32, 1},
      {"no record", 0, &none, 260, 32, 1},
      {"no place of a record", 0, nullptr, 260, 32, 1},
      {"no path buffer", 0, &details, 0, 32, 1},
  };
  for (const Case& c : cases) {
    std::u16string path = Buffer(c.pathSize), id = Buffer(c.idSize);
    const int32_t result = GetADUserAttachmentListItem(
        c.index, c.details, c.pathSize ? path.data() : nullptr, static_cast<uint32_t>(c.pathSize),
        id.data(), static_cast<uint32_t>(c.idSize));
    EXPECT_EQ(result, c.result) << c.name;
    const std::u16string gotPath = c.pathSize ? path.c_str() : u"";
    EXPECT_EQ(gotPath, result == 0 ? record.directoryImages[0].path : u"") << c.name;
    EXPECT_EQ(std::u16string(id.c_str()), result == 0 ? record.directoryImages[0].contentId : u"")
        << c.name;
  }
  EXPECT_THAT(LogText(), HasSubstr("Attachment at index 1 has no file name"));
}

TEST_F(AgentExportsTest, PlainTextHtmlIntoABuffer) {
  const std::u16string text = u"a < b\r\nc";
  const std::u16string html = CreateHTMLFromPlainText(text);
  struct Case {
    const char* name;
    size_t size;
    bool withText;
    int32_t result;
  };
  const Case cases[] = {
      {"room to spare", html.size() + 100, true, 0},
      {"exact fit", html.size() + 1, true, 0},
      {"one short: nothing, never a cut body", html.size(), true, 1},
      {"size 1", 1, true, 1},
      {"no text", html.size() + 1, false, 1},
  };
  for (const Case& c : cases) {
    std::u16string buffer = Buffer(c.size);
    EXPECT_EQ(CreateHTMLFromPlainText(buffer.data(), static_cast<uint32_t>(c.size),
                                      c.withText ? text.c_str() : nullptr),
              c.result)
        << c.name;
    EXPECT_EQ(std::u16string(buffer.c_str()), c.result == 0 ? html : u"") << c.name;
  }
  EXPECT_EQ(CreateHTMLFromPlainText(nullptr, 100, text.c_str()), 1);
  std::u16string buffer = Buffer(1000);
  EXPECT_EQ(CreateHTMLFromPlainText(buffer.data(), 1000, u""), 0);
  EXPECT_EQ(std::u16string(buffer.c_str()),
            std::u16string(kPlainTextHtmlHead) + std::u16string(kPlainTextHtmlTail));
  EXPECT_EQ(html, std::u16string(kPlainTextHtmlHead) + u"a &lt; b<BR>\r\nc" +
                      std::u16string(kPlainTextHtmlTail));
}

TEST_F(AgentExportsTest, UniqueFileNames) {
  const std::u16string folder = archive_.u16string();
  const std::regex pattern(archive_.string() + "/qe4bf5401-?[0-9]+t-?[0-9]+(-[0-9]+)?a\\.jpg");
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    std::u16string name = Buffer(260);
    ASSERT_EQ(MakeUniqueFileName(folder.c_str(), u"qe4bf5401", u"a.jpg", name.data(), 260), 0);
    const std::string path = Utf16ToUtf8(name.c_str());
    EXPECT_TRUE(std::regex_match(path, pattern)) << path;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;  // taken, not just named
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    names.insert(path);
  }
  EXPECT_EQ(names.size(), 3u);

  std::u16string name = Buffer(260);
  EXPECT_EQ(MakeUniqueFileName(folder.c_str(), nullptr, nullptr, name.data(), 260), 0);
  EXPECT_TRUE(std::regex_match(Utf16ToUtf8(name.c_str()),
                               std::regex(archive_.string() + "/-?[0-9]+t-?[0-9]+(-[0-9]+)?")));

  struct Case {
    const char* name;
    const char16_t* folder;
    const char16_t* prefix;
    size_t size;
  };
  const std::u16string missing = (root_ / "missing").u16string();
  const Case failures[] = {
      {"buffer too small for the path", folder.c_str(), u"p", archive_.string().size() + 4},
      {"no folder", nullptr, u"p", 260},
      {"folder that does not exist", missing.c_str(), u"p", 260},
      {"prefix that leaves the folder", folder.c_str(), u"../p", 260},
      {"no buffer", folder.c_str(), u"p", 0},
  };
  const size_t before = FilesIn(archive_).size();
  for (const Case& c : failures) {
    std::u16string out = Buffer(c.size);
    EXPECT_EQ(MakeUniqueFileName(c.folder, c.prefix, u"a.jpg", c.size ? out.data() : nullptr,
                                 static_cast<uint32_t>(c.size)),
              -1)
        << c.name;
    if (c.size) {
      EXPECT_EQ(out[0], u'\0') << c.name;
    }
  }
  EXPECT_EQ(FilesIn(archive_).size(), before);  // a name that could not be handed out is gone
}

}  // namespace
}  // namespace drelm::engine::archive
