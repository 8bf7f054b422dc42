// Disclaimer fields filled from a real directory: a private slapd (scripts/slapd-fixture) with
// the common fixture tree and fields.ldif, whose user Fiona has values that need escaping
// ("R&D <Lead>", "C:\Temp {draft}") and a photo.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/directory/tests/slapd_fixture.h"
#include "engine/config/engine_settings.h"
#include "engine/fields/field_callouts.h"
#include "engine/fields/user_data.h"
#include "engine/insert/disclaimer_text.h"
#include "fields_fixture.h"
#include "platform/text/utf.h"

namespace drelm::engine::fields {
namespace {

using platform::text::Utf16ToUtf8;
using platform::text::W;
using testing::CountingLookup;
using testing::Fields;
using testing::TempFolder;

class SlapdEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string dir = std::string(DRELM_SOURCE_DIR) + "/common/directory/tests/fixtures/";
    ASSERT_TRUE(fixture_.Start({dir + "tree.ldif", dir + "fields.ldif"}))
        << "the private slapd did not start";
  }
  void TearDown() override { fixture_.Stop(); }

 private:
  common::testing::SlapdFixture fixture_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SlapdEnvironment);

const config::ServerValues kServer{u"mx1", u"192.0.2.7", u"mx1.drelm.test", u"drelm.test"};

// Message - one message's details and field state over the real directory, counted.
struct Message {
  explicit Message(std::u16string from) {
    details.from = std::move(from);
    details.subject = u"Q3 figures";
  }
  MessageFields& Fill(std::vector<std::u16string> names = {}) {
    fields = std::make_unique<MessageFields>(
        details, MessageFieldInputs{kServer, folder.path(), std::move(names)}, sink, lookup);
    return *fields;
  }
  // Text - one text filled for kind, or "ERROR <hr>".
  std::string Text(std::u16string_view disclaimer, DisclaimerBodyType kind) {
    if (!fields) Fill();
    const config::FieldElementList list = Fields(disclaimer);
    std::u16string text(disclaimer);
    const HResult hr = AddDirectoryUserData(text, kind, &list, u"", *fields);
    return hr < 0 ? "ERROR " + std::to_string(hr) : Utf16ToUtf8(text);
  }

  MailDetails details;
  TempFolder folder;
  engine::testing::RecordingSink sink;
  CountingLookup lookup{DefaultUserLookup()};
  std::unique_ptr<MessageFields> fields;
};

TEST(DirectoryFields, SenderFoundByMailAndValuesEscapedPerBody) {
  struct Case {
    const char* name;
    DisclaimerBodyType kind;
    std::u16string text;
    std::string filled;
  };
  const Case cases[] = {
      {"plain text as it is", DisclaimerBodyType::kPlainText,
       u"{First name}, {Job title}, {Telephone}", "Fiona, R&D <Lead>, +44 20 7946 0099"},
      {"html escapes < > &", DisclaimerBodyType::kHtml, u"<b>{Job title}</b> {Subject}",
       "<b>R&amp;D &lt;Lead&gt;</b> Q3 figures"},
      {"rtf escapes braces and backslash", DisclaimerBodyType::kRichText, u"{\\b {Description}}",
       "{\\b C:\\\\Temp \\{draft\\}}"},
      {"enriched doubles <", DisclaimerBodyType::kEnriched, u"{Job title}", "R&D <<Lead>"},
      {"address in other case", DisclaimerBodyType::kPlainText, u"{Last name}", "Fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message message(std::string(c.name) == "address in other case" ? u"FIONA@drelm.test"
                                                                   : u"fiona@drelm.test");
    EXPECT_EQ(message.Text(c.text, c.kind), c.filled);
    EXPECT_FALSE(message.sink.Has("No user data found"));
  }
}

// A field named by a directory attribute, as the editor's attribute dialog inserts it: the
// engine knows the name from the same user class and fills it.
TEST(DirectoryFields, AttributeOfTheUserClassIsFilledByItsOwnName) {
  engine::testing::RecordingSink load_sink;
  const std::vector<std::u16string> names = config::LoadDirectoryAttributes(load_sink);
  EXPECT_TRUE(load_sink.lines.empty()) << load_sink.lines.front();
  const std::u16string text = u"Call {telephoneNumber} or {userPrincipalName}";
  const config::FieldElementList list = config::CreateFieldElementList(text, names);
  ASSERT_EQ(list.fields.size(), 2u) << "both names are attributes of the user class";

  Message message(u"fiona@drelm.test");
  message.Fill();
  std::u16string filled = text;
  ASSERT_GE(AddDirectoryUserData(filled, DisclaimerBodyType::kPlainText, &list, u"", *message.fields), 0);
  EXPECT_EQ(Utf16ToUtf8(filled), "Call +44 20 7946 0099 or fiona@drelm.test");
}

TEST(DirectoryFields, UnknownSenderGetsEmptyFieldsAndOneLogLine) {
  Message message(u"nobody@drelm.test");
  message.Fill({u"givenName", u"title"});
  EXPECT_EQ(message.Text(u"[{First name}] {Subject}", DisclaimerBodyType::kPlainText),
            "[] Q3 figures");
  EXPECT_EQ(message.Text(u"<i>{Job title}</i>", DisclaimerBodyType::kHtml), "<i></i>");
  EXPECT_EQ(message.lookup.calls, 1);
  int lines = 0;
  for (const std::string& line : message.sink.lines)
    lines += line == "3 No user data found in AD for nobody@drelm.test";
  EXPECT_EQ(lines, 1);
}

TEST(DirectoryFields, PhotoIsAPrivateImageInHtmlAndNothingInPlainText) {
  std::string path;
  {
    Message message(u"fiona@drelm.test");
    message.Fill({u"jpegPhoto"});
    EXPECT_EQ(message.Text(u"{Photo}", DisclaimerBodyType::kPlainText), "");
    EXPECT_TRUE(message.details.directoryImages.empty());

    const std::string top = message.Text(u"<img src=\"{Photo}\">", DisclaimerBodyType::kHtml);
    const std::string bottom = message.Text(u"<img src='{Photo}'>", DisclaimerBodyType::kHtml);
    ASSERT_EQ(message.details.directoryImages.size(), 1u) << "one picture, one file, one part";
    const insert::DirectoryImage& image = message.details.directoryImages[0];
    const std::string cid = Utf16ToUtf8(image.contentId);
    EXPECT_EQ(top, "<img src=\"cid:" + cid + "\">");
    EXPECT_EQ(bottom, "<img src='cid:" + cid + "'>");
    EXPECT_EQ(cid.rfind("qe4bf5401@", 0), 0u);
    EXPECT_LE(image.contentId.size(), insert::DirectoryImage::kMaxContentId);

    path = Utf16ToUtf8(image.path);
    EXPECT_EQ(std::filesystem::path(path).parent_path(), message.folder.path());
    const std::string name = std::filesystem::path(path).filename();
    EXPECT_EQ(name.rfind("qe4bf5401", 0), 0u);
    EXPECT_TRUE(name.ends_with("a.jpg"));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01", 13));
    EXPECT_EQ(message.lookup.calls, 1);
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "removed when the message ends";
}

// Through the insertion code: an HTML message that also builds its plain-text counterparts
// takes six texts, and the sender is searched for once.
TEST(DirectoryFields, OneSearchPerMessageThroughTheInsertion) {
  config::EngineSettings settings;
  insert::DisclaimerRecord html;
  html.top = u"<p>{First name} &mdash; {Job title}</p>";
  html.signature = u"<small>{Telephone}</small>";
  html.bottom = u"<img src=\"{Photo}\">";
  html.positioning = 6;
  insert::DisclaimerRecord plain;
  plain.top = u"{First name} / {Job title}";
  plain.signature = u"{Sender}";
  plain.bottom = u"{Description}";
  plain.positioning = 6;
  settings.disclaimers.html = {html};
  settings.disclaimers.plainText = {plain};
  for (auto [record, prepared] : {std::pair{&html, &settings.preparedHtml},
                                  std::pair{&plain, &settings.preparedPlainText}}) {
    config::PreparedDisclaimer p;
    p.topFields = Fields(*record->top);
    p.signatureFields = Fields(*record->signature);
    p.bottomFields = Fields(*record->bottom);
    prepared->push_back(std::move(p));
  }

  Message message(u"fiona@drelm.test");
  message.Fill(DirectoryFieldNames(settings));
  testing::FixedChoice choice;
  FieldFillCallouts callouts(choice, settings, *message.fields);
  const insert::InsertContext context{settings.insert, settings.disclaimers, callouts, message.sink};

  const auto htmlTexts = insert::CreateDisclaimerText(message.details, DisclaimerBodyType::kHtml, context);
  const auto plainTexts =
      insert::CreateDisclaimerText(message.details, DisclaimerBodyType::kPlainText, context);
  ASSERT_TRUE(htmlTexts && plainTexts);
  EXPECT_EQ(Utf16ToUtf8(htmlTexts->texts.top), "<p>Fiona &mdash; R&amp;D &lt;Lead&gt;</p><br>\r\n");
  EXPECT_EQ(Utf16ToUtf8(htmlTexts->texts.signature), "<small>+44 20 7946 0099</small><br>\r\n");
  ASSERT_EQ(message.details.directoryImages.size(), 1u);
  EXPECT_EQ(htmlTexts->texts.bottom,
            u"<img src=\"cid:" + message.details.directoryImages[0].contentId + u"\"><br>\r\n");
  EXPECT_EQ(Utf16ToUtf8(plainTexts->texts.top), "Fiona / R&D <Lead>\r\n");
  EXPECT_EQ(Utf16ToUtf8(plainTexts->texts.signature), "fiona@drelm.test\r\n");
  EXPECT_EQ(Utf16ToUtf8(plainTexts->texts.bottom), "C:\\Temp {draft}\r\n");
  EXPECT_EQ(message.lookup.calls, 1);
}

}  // namespace
}  // namespace drelm::engine::fields
