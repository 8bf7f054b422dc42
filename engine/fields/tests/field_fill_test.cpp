// The field fill without a directory: mail and server fields, escaping, the search's failure,
// photo files that cannot be made, and the callout's choice of field list.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "engine/fields/field_callouts.h"
#include "engine/fields/field_values.h"
#include "engine/fields/user_data.h"
#include "engine/report/statistics.h"
#include "fields_fixture.h"
#include "platform/directory/directory_errors.h"
#include "platform/text/utf.h"

namespace drelm::engine::fields {
namespace {

namespace dir = platform::directory;
using platform::text::Utf16ToUtf8;
using testing::Fields;
using testing::StubLookup;
using testing::TempFolder;

const config::ServerValues kServer{u"mx1", u"192.0.2.7", u"mx1.drelm.test", u"drelm.test"};

// Message - details, state and a stand-in directory for one message.
struct Message {
  Message() {
    details.from = u"ann@drelm.test";
    details.subject = u"Plan \"B\"";
    details.to = u"bob@x.test,cy@x.test";
    details.cc = u"di@y.test";
    details.recipients = u"bob@x.test,cy@x.test,di@y.test";
    details.attachmentNames = u"<a.txt><b&c.pdf>";
    details.attachmentCount = u"2";
    details.attachmentSize = u"1 KB";
  }
  MessageFields& Fields() {
    if (!fields)
      fields = std::make_unique<MessageFields>(
          details, MessageFieldInputs{kServer, folder, {}}, sink, lookup);
    return *fields;
  }
  std::string Fill(std::u16string_view disclaimer, DisclaimerBodyType kind, HResult* hr = nullptr) {
    const config::FieldElementList list = testing::Fields(disclaimer);
    std::u16string text(disclaimer);
    const HResult result = AddDirectoryUserData(text, kind, &list, u"", Fields());
    if (hr != nullptr) *hr = result;
    return Utf16ToUtf8(text);
  }

  MailDetails details;
  TempFolder temp;
  std::string folder = temp.path();
  engine::testing::RecordingSink sink;
  StubLookup lookup;
  std::unique_ptr<MessageFields> fields;
};

TEST(MailFields, ValuesOfTheMessageAndServer) {
  struct Case {
    const char* name;
    std::u16string text;
    DisclaimerBodyType kind;
    std::string filled;
  };
  const Case cases[] = {
      {"sender and subject", u"{Sender}: {Subject}", DisclaimerBodyType::kPlainText,
       "ann@drelm.test: Plan \"B\""},
      {"recipients", u"{Recipients}|{To}|{CC}", DisclaimerBodyType::kPlainText,
       "bob@x.test,cy@x.test,di@y.test|bob@x.test,cy@x.test|di@y.test"},
      {"absent value adds nothing", u"[{BCC}]", DisclaimerBodyType::kPlainText, "[]"},
      {"attachments as entities in html", u"{Attachments} ({Number of attachments}, {Attachments size})",
       DisclaimerBodyType::kHtml, "&lt;a.txt&gt;&lt;b&amp;c.pdf&gt; (2, 1 KB)"},
      {"attachments as they are in plain text", u"{Attachments}", DisclaimerBodyType::kPlainText,
       "<a.txt><b&c.pdf>"},
      {"subject quote in html", u"<p title=\"{Subject}\">", DisclaimerBodyType::kHtml,
       "<p title=\"Plan &quot;B&quot;\">"},
      {"server values", u"{Server name} {Server IP} {Server FQDN} {Server domain name}",
       DisclaimerBodyType::kPlainText, "mx1 192.0.2.7 mx1.drelm.test drelm.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message message;
    EXPECT_EQ(message.Fill(c.text, c.kind), c.filled);
    EXPECT_EQ(message.lookup.calls, 0) << "no directory field, no search";
  }
}

TEST(MailFields, EscapesPerBodyKind) {
  struct Case {
    DisclaimerBodyType kind;
    std::u16string value;
    std::string escaped;
  };
  const Case cases[] = {
      {DisclaimerBodyType::kPlainText, u"<a> & {b}\\", "<a> & {b}\\"},
      {DisclaimerBodyType::kHtml, u"<a href=\"x\"> & b", "&lt;a href=&quot;x&quot;&gt; &amp; b"},
      {DisclaimerBodyType::kRichText, u"{b}\\ \u00e9\r\nx \u4e2d", "\\{b\\}\\\\ \\uc1\\u233?\\line \r\nx \\u20013?"},
      {DisclaimerBodyType::kEnriched, u"a<b", "a<<b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Utf16ToUtf8(EscapeFieldValue(c.value, c.kind)), c.escaped) << static_cast<int>(c.kind);
}

TEST(MailFields, MessageDateInEnglishWhateverTheLocale) {
  const char* old = getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(Utf16ToUtf8(MessageDateText(1772701445)), "5 Mar 2026 09:04:05");
  Message message;
  EXPECT_EQ(message.Fill(u"{Message date}", DisclaimerBodyType::kPlainText),
            Utf16ToUtf8(message.Fields().DateText()));
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(AddDirectoryUserData, AppendsAndRefusesAMissingList) {
  Message message;
  const config::FieldElementList list = Fields(u"{Subject}");
  std::u16string text = u"{Subject}";
  EXPECT_EQ(AddDirectoryUserData(text, DisclaimerBodyType::kHtml, &list, u"<br>\r\n", message.Fields()),
            dir::kSOk);
  EXPECT_EQ(Utf16ToUtf8(text), "Plan &quot;B&quot;<br>\r\n");
  text = u"{Subject}";
  EXPECT_EQ(AddDirectoryUserData(text, DisclaimerBodyType::kHtml, nullptr, u"x", message.Fields()),
            dir::kEInvalidArg);
  EXPECT_EQ(Utf16ToUtf8(text), "{Subject}");
}

// A directory that fails, or none at all, never costs the message its disclaimer: the
// directory fields are empty, every other field is filled, and a failed search is counted and
// logged with its reason, once per message.
TEST(AddDirectoryUserData, FailedOrMissingDirectoryLeavesOnlyTheDirectoryFieldsEmpty) {
  struct Case {
    const char* name;
    bool configured;
    HResult result;
    uint32_t counted;
    const char* logged;
  };
  const Case cases[] = {
      {"server down", true, dir::kEDsServerDown, 1,
       "2 Failed to search for AD data for user 'ann@drelm.test' 8007203A (the directory server "
       "cannot be reached); the directory fields of the disclaimer are left empty"},
      {"logon refused", true, dir::kELogonFailure, 1,
       "2 Failed to search for AD data for user 'ann@drelm.test' 8007052E (the directory refused "
       "the logon)"},
      {"no directory", false, dir::kEDsServerDown, 0,
       "3 No directory is configured; the directory fields of the disclaimer are left empty"},
  };
  const auto failures = [] {
    return report::CurrentStatistics()
        .counters[static_cast<size_t>(report::StatCounter::kDirectoryFailures)];
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message message;
    message.lookup.configured = c.configured;
    message.lookup.result = c.result;
    const uint32_t before = failures();
    HResult hr = 0;
    EXPECT_EQ(message.Fill(u"[{First name}] {Subject}", DisclaimerBodyType::kPlainText, &hr),
              "[] Plan \"B\"");
    EXPECT_EQ(hr, dir::kSOk);
    EXPECT_EQ(message.Fill(u"<b>{Job title}</b>", DisclaimerBodyType::kHtml, &hr), "<b></b>");
    EXPECT_EQ(hr, dir::kSOk);
    EXPECT_EQ(message.lookup.calls, c.configured ? 1 : 0);
    EXPECT_EQ(failures() - before, c.counted) << "one search, one failure, per message";
    EXPECT_TRUE(message.sink.Has(c.logged));
  }
}

TEST(AddDirectoryUserData, NoSenderAddressIsNoUser) {
  Message message;
  message.details.from.clear();
  EXPECT_EQ(message.Fill(u"[{First name}]", DisclaimerBodyType::kPlainText), "[]");
  EXPECT_EQ(message.lookup.calls, 0);
  EXPECT_TRUE(message.sink.Has("3 No user data found in AD for "));
}

TEST(AddDirectoryUserData, PhotoThatCannotBeWrittenLeavesTheFieldEmpty) {
  Message message;
  message.folder = message.temp.path() + "/missing";
  message.lookup.bytes = {{u"jpegPhoto", {1, 2, 3}}};
  message.lookup.texts = {{u"thumbnailPhoto", u"not a picture"}};
  EXPECT_EQ(message.Fill(u"<img src=\"{Photo}\">{Thumbnail photo}", DisclaimerBodyType::kHtml),
            "<img src=\"\">not a picture");
  EXPECT_TRUE(message.details.directoryImages.empty());
  EXPECT_TRUE(message.sink.Has("2 Failed to create the AD image '" + message.folder + "/qe4bf5401"));
}

TEST(AddDirectoryUserData, BytesOfOtherAttributesNeverReachTheText) {
  Message message;
  message.lookup.bytes = {{u"objectGUID", {'<', 's', '>'}}};
  const config::FieldElementList list =
      config::CreateFieldElementList(u"[{objectGUID}]", {u"objectGUID"});
  std::u16string text;
  EXPECT_EQ(AddDirectoryUserData(text, DisclaimerBodyType::kHtml, &list, u"", message.Fields()),
            dir::kSOk);
  EXPECT_EQ(Utf16ToUtf8(text), "[]");
  EXPECT_TRUE(message.details.directoryImages.empty());
  EXPECT_TRUE(message.temp.Files().empty());
}

// FieldFillCallouts over a hand-made configuration.
struct Configured {
  Configured() {
    insert::DisclaimerRecord plain;
    plain.top = u"Hi {Sender}";
    settings.disclaimers.plainText = {plain};
    config::PreparedDisclaimer prepared;
    prepared.topFields = Fields(*plain.top);
    settings.preparedPlainText = {prepared};
  }
  config::EngineSettings settings;
  Message message;
  testing::FixedChoice choice;
};

TEST(FieldFillCallouts, FindsTheLoadedListOrKeepsTheTextWhenProcessingIsOff) {
  Configured c;
  FieldFillCallouts callouts(c.choice, c.settings, c.message.Fields());
  std::u16string text = u"Hi {Sender}";
  EXPECT_TRUE(callouts.FillDirectoryFields(text, DisclaimerBodyType::kPlainText, u"\r\n", c.message.details));
  EXPECT_EQ(Utf16ToUtf8(text), "Hi ann@drelm.test\r\n");

  text = u"not a loaded text {Sender}";
  EXPECT_FALSE(callouts.FillDirectoryFields(text, DisclaimerBodyType::kPlainText, u"\r\n", c.message.details));
  text = u"Hi {Sender}";
  EXPECT_FALSE(callouts.FillDirectoryFields(text, DisclaimerBodyType::kHtml, u"<br>", c.message.details))
      << "the HTML table has no such text";
  MailDetails other;
  EXPECT_FALSE(callouts.FillDirectoryFields(text, DisclaimerBodyType::kPlainText, u"\r\n", other));

  c.settings.processAdUserFields = 1;
  c.settings.preparedPlainText[0].topFields.reset();
  text = u"Hi {Sender}";
  EXPECT_TRUE(callouts.FillDirectoryFields(text, DisclaimerBodyType::kPlainText, u"\r\n", c.message.details));
  EXPECT_EQ(Utf16ToUtf8(text), "Hi {Sender}\r\n");
  EXPECT_EQ(callouts.SelectDisclaimer(c.message.details, DisclaimerBodyType::kPlainText), 0);
}

TEST(FieldFillCallouts, DirectoryNamesOfAllLoadedTextsOnce) {
  config::EngineSettings settings;
  insert::DisclaimerRecord a, b;
  a.top = u"{First name} {givenname}";
  a.bottom = u"{Photo}";
  b.signature = u"{Job title} {First name} {Subject}";
  settings.disclaimers.plainText = {a};
  settings.disclaimers.html = {b};
  config::PreparedDisclaimer pa, pb;
  pa.topFields = config::CreateFieldElementList(*a.top, {u"givenName"});
  pa.bottomFields = Fields(*a.bottom);
  pb.signatureFields = Fields(*b.signature);
  settings.preparedPlainText = {pa};
  settings.preparedHtml = {pb};
  std::vector<std::string> names;
  for (const auto& name : DirectoryFieldNames(settings)) names.push_back(Utf16ToUtf8(name));
  EXPECT_EQ(names, (std::vector<std::string>{"givenName", "jpegPhoto", "title"}));
}

}  // namespace
}  // namespace drelm::engine::fields
