// Which parts get a disclaimer: media types without case, attachments by file name, single-part
// multiparts, the walk's bounds, failures that leave a part alone, and plain text made HTML.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bodies_fixture.h"
#include "engine/archive/plain_text_html.h"
#include "engine/mime/part_text.h"
#include "platform/text/utf.h"

// GMime's new data wrapper for this test program: the n-th call from the moment it is armed
// fails, every other call is GMime's own. A part's new text is swapped in as a new data
// wrapper, so this makes that write fail on a message GMime read without fault.
namespace {
int g_failing_wrapper = 0;  // 1: the next call fails; 0: none does
using NewWrapperFn = GMimeDataWrapper* (*)(GMimeStream*, GMimeContentEncoding);
NewWrapperFn NextNewWrapper() {
  static const auto next =
      reinterpret_cast<NewWrapperFn>(dlsym(RTLD_NEXT, "g_mime_data_wrapper_new_with_stream"));
  return next;
}
}  // namespace
extern "C" GMimeDataWrapper* g_mime_data_wrapper_new_with_stream(GMimeStream* stream,
                                                                 GMimeContentEncoding encoding) {
  if (g_failing_wrapper > 0 && --g_failing_wrapper == 0) return nullptr;
  return NextNewWrapper()(stream, encoding);
}

namespace drelm::engine::bodies {
namespace {

using testing::BodyEnv;
using testing::Mail;
using platform::text::Utf16ToUtf8;

const std::string kMarker(testing::kDisclaimer);

// Texts - the decoded text of every leaf text part of bytes, in order.
std::vector<std::string> Texts(std::string_view bytes) {
  std::optional<MimeMessage> message = MimeMessage::Parse(bytes);
  std::vector<std::string> out;
  if (!message) return out;
  mime::WalkParts(message->Root(), [&](GMimeObject* part, GMimeMultipart*, size_t) {
    if (GMIME_IS_PART(part) && mime::MediaType(part).rfind("text/", 0) == 0) {
      const std::optional<mime::PartText> read = mime::ReadPartText(GMIME_PART(part));
      out.push_back(read ? Utf16ToUtf8(read->text) : "<unreadable>");
    }
    return true;
  });
  return out;
}

std::string Single(std::string_view headers, std::string_view body = "Hello") {
  return Mail({"From: a@example.com", "MIME-Version: 1.0", headers, "", body});
}

struct DispatchCase {
  const char* name;
  std::string message;
  bool gets;  // the (first) text part carries the disclaimer afterwards
};

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, DecidesByMediaTypeAndDisposition) {
  BodyEnv env;
  const std::string out = env.Run(GetParam().message);
  const std::vector<std::string> texts = Texts(out);
  ASSERT_FALSE(texts.empty()) << out;
  EXPECT_EQ(texts[0].find(kMarker) != std::string::npos, GetParam().gets) << out;
  if (!GetParam().gets) {
    EXPECT_EQ(out, GetParam().message);
  }
  // A message that had no MIME headers declares MIME once its body names a charset.
  if (GetParam().gets) {
    EXPECT_NE(out.find("MIME-Version: 1.0"), std::string::npos) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Parts, Dispatch,
    ::testing::Values(
        DispatchCase{"PlainText", Single("Content-Type: text/plain"), true},
        DispatchCase{"MediaTypeInCapitals", Single("Content-Type: TEXT/Plain; charset=us-ascii"), true},
        DispatchCase{"NoContentType", Mail({"From: a@example.com", "", "Hello"}), true},
        DispatchCase{"InlineWithoutFileNameIsABody",
                     Single("Content-Type: text/plain\r\nContent-Disposition: inline"), true},
        DispatchCase{"InlineWithFileNameIsAFile",
                     Single("Content-Type: text/plain\r\nContent-Disposition: inline; filename=a.txt"),
                     false},
        DispatchCase{"Attachment", Single("Content-Type: text/plain\r\nContent-Disposition: attachment"),
                     false},
        DispatchCase{"NameOnTheContentTypeIsAFile", Single("Content-Type: text/plain; name=a.txt"),
                     false},
        DispatchCase{"TextWithoutSubtypeIsPlainText", Single("Content-Type: text"), true},
        DispatchCase{"UnknownCharsetLabelOverSevenBitText",
                     Single("Content-Type: text/plain; charset=us-askey"), true},
        DispatchCase{"UnknownCharsetLabelOverEightBitText",
                     Single("Content-Type: text/plain; charset=fakescii", "caf\xE9"), false},
        DispatchCase{"Enriched", Single("Content-Type: text/enriched"), true},
        DispatchCase{"RichTextIsLeftAlone", Single("Content-Type: text/richtext"), false},
        DispatchCase{"CsvIsLeftAlone", Single("Content-Type: text/csv"), false},
        DispatchCase{"MultipartWithOnePart",
                     Mail({"From: a@example.com", "MIME-Version: 1.0",
                           "Content-Type: multipart/mixed; boundary=b", "", "--b",
                           "Content-Type: text/plain", "", "Hello", "--b--"}),
                     true},
        DispatchCase{"NestedDigestIsNotWalked",
                     Mail({"From: a@example.com", "MIME-Version: 1.0",
                           "Content-Type: multipart/mixed; boundary=a", "", "--a",
                           "Content-Type: multipart/digest; boundary=b", "", "--b",
                           "Content-Type: text/plain", "", "Hello", "--b--", "--a--"}),
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

// Whichever of its fields names a file, the part is a file (GMime takes the first
// Content-Disposition, other readers the last).
TEST(BodyParts, AnyFieldThatNamesAFileMakesAnAttachment) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> fields;
    bool attachment;
  };
  const Case cases[] = {
      {"inline alone", {{"Content-Disposition", "inline"}}, false},
      {"a second disposition names the file",
       {{"Content-Disposition", "inline"}, {"Content-Disposition", "attachment; filename=a.txt"}}, true},
      {"the first disposition says attachment",
       {{"Content-Disposition", "attachment"}, {"Content-Disposition", "inline"}}, true},
      {"a name on the content type", {{"Content-Type", "text/plain; name=\"a.txt\""}}, true},
      {"an encoded name on the content type", {{"Content-Type", "text/plain; name*=utf-8''a.txt"}}, true},
  };
  message::EnsureGMime();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mime::GObjectPtr<GMimePart> part(g_mime_part_new_with_type("text", "plain"));
    for (const auto& [field, value] : c.fields)
      g_mime_object_append_header(GMIME_OBJECT(part.get()), field, value, nullptr);
    insert::testing::RecordingSink sink;
    EXPECT_EQ(IsAttachmentPart(GMIME_OBJECT(part.get()), sink), c.attachment);
  }
}

TEST(BodyParts, AnUnreadablePartStaysAsItWasAndTheWalkGoesOn) {
  BodyEnv env;
  const std::string in = Mail({"From: a@example.com", "MIME-Version: 1.0",
                               "Content-Type: multipart/mixed; boundary=b", "", "--b",
                               "Content-Type: text/plain; charset=utf-8", "", "bad \xFF bytes",
                               "--b", "Content-Type: text/html", "", "<p>Hi</p>", "--b--"});
  const std::string out = env.Run(in);
  EXPECT_NE(out.find("bad \xFF bytes"), std::string::npos);
  const std::vector<std::string> texts = Texts(out);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[1].find(kMarker), std::string::npos);
}

// A sound message whose new text cannot be written: the failing part keeps every byte, the
// failure is logged, and a message with nothing else to change is serialised as it came.
TEST(BodyParts, APartWhoseNewTextCannotBeWrittenStaysAsItWas) {
  const std::string plain =
      "\r\n--b\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nHello\r\n--b";
  const std::string html =
      "\r\n--b\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<p>Hi</p>\r\n--b";
  const std::string both = Mail({"From: a@example.com", "MIME-Version: 1.0",
                                 "Content-Type: multipart/alternative; boundary=b", "", "--b",
                                 "Content-Type: text/plain; charset=us-ascii", "", "Hello", "--b",
                                 "Content-Type: text/html; charset=us-ascii", "", "<p>Hi</p>",
                                 "--b--"});
  ASSERT_NE(both.find(plain), std::string::npos);
  ASSERT_NE(both.find(html), std::string::npos);
  struct Case {
    const char* name;
    std::string message;
    int failingWrite;              // 1: the first part written, 2: the second
    std::vector<bool> disclaimed;  // per text part afterwards
    std::string keptSection;       // the failing part, byte for byte in the result
  };
  const Case cases[] = {
      {"the only part", Single("Content-Type: text/plain; charset=us-ascii"), 1, {false}, ""},
      {"plain of two", both, 1, {false, true}, plain},
      {"HTML of two", both, 2, {true, false}, html},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BodyEnv env;
    std::optional<MimeMessage> message = MimeMessage::Parse(c.message);
    ASSERT_TRUE(message);
    ASSERT_FALSE(message->Damaged());
    BodyPass pass;
    g_failing_wrapper = c.failingWrite;  // armed after GMime's parser made its own wrappers
    (void)ProcessBodyParts(*message, message->Root(), env.details, 0, pass, env.context);
    const bool armed = g_failing_wrapper != 0;
    g_failing_wrapper = 0;
    ASSERT_FALSE(armed) << "the failing write was never reached";
    const std::string out = message->Serialise();
    EXPECT_TRUE(env.insertEnv.sink.Logged("Failed to write the new body"));
    if (c.keptSection.empty()) {
      EXPECT_EQ(out, c.message);
    } else {
      EXPECT_NE(out.find(c.keptSection), std::string::npos) << out;
    }
    const std::vector<std::string> texts = Texts(out);
    ASSERT_EQ(texts.size(), c.disclaimed.size()) << out;
    for (size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(texts[i].find(kMarker) != std::string::npos, c.disclaimed[i]) << i << ": " << out;
    }
    EXPECT_EQ(testing::CheckBodies(c.message, out, false), "");
  }
}

TEST(BodyParts, WalkBounds) {
  // A leaf below 30 nested multiparts aborts the walk; 251 parts are not processed at all.
  std::string nested = "From: a@example.com\r\nMIME-Version: 1.0\r\n";
  for (int i = 0; i < 31; ++i)
    nested += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
              std::to_string(i) + "\r\n";
  nested += "Content-Type: text/plain\r\n\r\ndeep\r\n";
  BodyEnv env;
  std::optional<MimeMessage> message = MimeMessage::Parse(nested);
  ASSERT_TRUE(message);
  BodyPass pass;
  EXPECT_EQ(ProcessBodyParts(*message, message->Root(), env.details, 0, pass, env.context),
            static_cast<HResult>(0x80004004u));
  EXPECT_TRUE(env.insertEnv.sink.Logged("Too many nested parts (invalid MIME)"));

  std::string wide = "From: a@example.com\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
  for (int i = 0; i < 251; ++i) wide += "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n";
  wide += "--b--\r\n";
  BodyEnv many;
  EXPECT_EQ(many.Run(wide), wide);
  EXPECT_TRUE(many.insertEnv.sink.Logged("Too many body parts (invalid MIME)"));
}

TEST(BodyParts, CreateHtmlFromPlainTextEscapesAndBreaksEveryLine) {
  const std::u16string html = archive::CreateHTMLFromPlainText(u"a<b> & c\r\nd\ne");
  const std::string text = Utf16ToUtf8(html);
  EXPECT_NE(text.find("a&lt;b&gt; &amp; c<BR>\r\nd<BR>\ne</FONT>"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("<!DOCTYPE HTML PUBLIC", 0), 0u);
  // A long body grows the output; nothing is cut at any fixed size.
  const std::u16string big(100000, u'x');
  EXPECT_NE(archive::CreateHTMLFromPlainText(big).find(big), std::u16string::npos);
}

TEST(BodyParts, ConvertPlainTextToHtmlAddsAnAlternativeOnce) {
  BodyEnv env;
  std::optional<MimeMessage> message = MimeMessage::Parse(Single("Content-Type: text/plain", "1 < 2"));
  ASSERT_TRUE(message);
  ASSERT_EQ(ConvertPlainTextToHtml(*message, env.context), 0);
  ASSERT_EQ(mime::MediaType(message->Root()), "multipart/alternative");
  EXPECT_EQ(ConvertPlainTextToHtml(*message, env.context), insert::kNothingAdded);
  const std::vector<std::string> texts = Texts(message->Serialise());
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "1 < 2\r\n");
  EXPECT_NE(texts[1].find("1 &lt; 2<BR>"), std::string::npos) << texts[1];
}

}  // namespace
}  // namespace drelm::engine::bodies

namespace drelm::engine::bodies {
namespace {

struct ForceCase {
  const char* name;
  const char* charset;  // of the part; "" for none
  uint32_t force;
  const char* disclaimer;
  const char* expected;  // the charset declared afterwards
};

class ForceTable : public ::testing::TestWithParam<ForceCase> {};

// "Force character set" only relabels US-ASCII and unlabelled parts, and only as far as the
// text fits; anything else is decided by what the text needs.
TEST_P(ForceTable, ChoosesTheCharsetTheTextIsWrittenIn) {
  const ForceCase& c = GetParam();
  BodyEnv env;
  env.insertEnv.tables.plainText[0].bottom = platform::text::W(std::string("\r\n") + c.disclaimer);
  env.insertEnv.tables.plainText[0].forceCharacterSet = c.force;
  const std::string type = std::string("Content-Type: text/plain") +
                           (*c.charset ? std::string("; charset=") + c.charset : "");
  const std::string out = env.Run(Single(type));
  EXPECT_NE(out.find(std::string("charset=") + c.expected), std::string::npos) << out;
  const std::vector<std::string> texts = Texts(out);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find(c.disclaimer), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, ForceTable,
    ::testing::Values(ForceCase{"AsciiForcedLatin1", "us-ascii", 2, "Grüße", "iso-8859-1"},
                      ForceCase{"UnlabelledForcedUtf8", "", 3, "plain", "utf-8"},
                      ForceCase{"CapitalAsciiForcedLatin1", "US-ASCII", 2, "Grüße", "iso-8859-1"},
                      ForceCase{"AsciiAutoNeedsUtf8", "us-ascii", 0, "Grüße", "utf-8"},
                      ForceCase{"AsciiAutoStays", "us-ascii", 0, "plain", "us-ascii"},
                      ForceCase{"Latin1NotRelabelled", "iso-8859-1", 3, "Grüße", "iso-8859-1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drelm::engine::bodies

namespace drelm::engine::bodies {
namespace {

struct NarrowPartCase {
  const char* name;
  std::string message;
  uint32_t force = 0;
  const char* disclaimer = "\r\nPlease consider the environment.";
  uint32_t positioning = 0;  // with a signature "-- Anna" where it is placed
};

class NarrowParts : public ::testing::TestWithParam<NarrowPartCase> {
 protected:
  void TearDown() override { (void)SetNarrowReading(true); }
};

// A plain-text part read as 8-bit bytes comes out byte for byte as when it is widened to
// UTF-16: charsets, labels, transfer encodings, line breaks, forced charsets and texts the
// part's charset cannot hold.
TEST_P(NarrowParts, WriteWhatTheUtf16PathWrites) {
  const NarrowPartCase& c = GetParam();
  std::string outputs[2];
  std::vector<std::string> logs[2];
  for (const bool narrow : {false, true}) {
    BodyEnv env;
    env.insertEnv.tables.plainText[0].bottom = platform::text::W(c.disclaimer);
    env.insertEnv.tables.plainText[0].forceCharacterSet = c.force;
    env.insertEnv.tables.plainText[0].signature = u"\r\n-- \r\nAnna\r\n";
    env.insertEnv.tables.plainText[0].positioning = c.positioning;
    env.insertEnv.tables.html[0].bottom = u"<p>" + platform::text::W(c.disclaimer) + u"</p>";
    env.insertEnv.tables.html[0].forceCharacterSet = c.force;
    env.insertEnv.tables.html[0].signature = u"<p>-- Anna</p>";
    env.insertEnv.tables.html[0].positioning = c.positioning;
    (void)SetNarrowReading(narrow);
    outputs[narrow] = env.Run(c.message);
    logs[narrow] = env.insertEnv.sink.lines;
  }
  EXPECT_EQ(outputs[1], outputs[0]);
  EXPECT_EQ(logs[1], logs[0]);
  EXPECT_NE(outputs[0], c.message);
}

std::string Lines(std::string_view line, size_t count, std::string_view lineBreak = "\r\n");
std::string Part(std::string_view fields, std::string_view body, std::string_view lineBreak = "\r\n");

// A 7-bit text with a line longer than 998 characters and its CR LF is written quoted-printable
// (the longest line RFC 5322 allows), by either reading; one at that length is not.
TEST(NarrowPartLines, LinesPastTheLongestTurnQuotedPrintable) {
  for (const size_t length : {size_t{998}, size_t{999}}) {
    for (const bool narrow : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (narrow ? " narrow" : " widened"));
      BodyEnv env;
      env.insertEnv.tables.plainText[0].bottom = u"\r\nPlease consider the environment.";
      (void)SetNarrowReading(narrow);
      const std::string out = env.Run(Part("Content-Type: text/plain; charset=us-ascii",
                                           Lines("Hi", 2) + Lines(std::string(length, 'x'), 1)));
      EXPECT_EQ(out.find("quoted-printable") != std::string::npos, length > 998) << out;
    }
  }
  (void)SetNarrowReading(true);
}

std::string Lines(std::string_view line, size_t count, std::string_view lineBreak) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out.append(line).append(lineBreak);
  return out;
}

std::string Part(std::string_view fields, std::string_view body, std::string_view lineBreak) {
  std::string out;
  for (const std::string_view line : {std::string_view("From: a@example.com"), std::string_view("MIME-Version: 1.0")})
    out.append(line).append(lineBreak);
  out.append(fields);
  return out.append(lineBreak).append(lineBreak).append(body);
}

// HtmlDocument - an HTML document of three paragraphs of text.
std::string HtmlDocument(std::string_view text, std::string_view lineBreak = "\r\n") {
  std::string out = "<html><head><title>May</title></head>" + std::string(lineBreak) + "<body bgcolor=white>";
  out.append(lineBreak);
  for (int i = 0; i < 3; ++i) out.append("<p>").append(text).append("</p>").append(lineBreak);
  return out.append("</body></html>").append(lineBreak);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, NarrowParts,
    ::testing::Values(
        NarrowPartCase{"UsAscii", Part("Content-Type: text/plain; charset=us-ascii", Lines("Hello there", 3))},
        NarrowPartCase{"Unlabelled", Part("Content-Type: text/plain", Lines("Hello there", 3))},
        NarrowPartCase{"UnknownLabel", Part("Content-Type: text/plain; charset=x-nobody", Lines("Hello", 3))},
        NarrowPartCase{"NoContentType", Part("Subject: plain", Lines("Hello", 3))},
        NarrowPartCase{"LfOnly", Part("Content-Type: text/plain", Lines("Hello", 3, "\n"), "\n")},
        NarrowPartCase{"NoClosingLineBreak", Part("Content-Type: text/plain", "Hello")},
        NarrowPartCase{"MixedLineBreaks", Part("Content-Type: text/plain", "one\r\ntwo\nthree\r\n")},
        NarrowPartCase{"Latin1EightBit",
                       Part("Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit",
                            Lines("Z\xFCrich, den 1. M\xE4rz", 3)),
                       0, "\r\nGr\xC3\xBC\xC3\x9F" "e"},
        NarrowPartCase{"Latin1QuotedPrintable",
                       Part("Content-Type: text/plain; charset=iso-8859-1\r\n"
                            "Content-Transfer-Encoding: quoted-printable",
                            Lines("Gr=FC=DFe aus Z=FCrich", 3))},
        NarrowPartCase{"AsciiBase64", Part("Content-Type: text/plain\r\nContent-Transfer-Encoding: base64",
                                           "SGVsbG8gdGhlcmUNCkhvdyBhcmUgeW91Pw0K\r\n")},
        NarrowPartCase{"Utf8LabelAsciiText", Part("Content-Type: text/plain; charset=utf-8", Lines("Hi", 3)),
                       0, "\r\nGr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
        NarrowPartCase{"Utf8EightBit",
                       Part("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit",
                            Lines("Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9D\x84\x9E \xE4\xBD\xA0\xE5\xA5\xBD", 3)),
                       0, "\r\nGr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
        NarrowPartCase{"Utf8Unlabelled", Part("Content-Type: text/plain", Lines("Z\xC3\xBCrich", 3))},
        NarrowPartCase{"Utf8WithByteOrderMark",
                       Part("Content-Type: text/plain; charset=utf-8", "\xEF\xBB\xBFZ\xC3\xBCrich\r\n")},
        NarrowPartCase{"Utf8Base64", Part("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64",
                                          "WsO8cmljaCDigqwNCg==\r\n")},
        NarrowPartCase{"Utf8SeparatorAfterWideText",
                       Part("Content-Type: text/plain; charset=utf-8",
                            Lines("\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9D\x84\x9E", 2) + "-----Original Message-----\r\n> old\r\n"),
                       0, "\r\nPlease consider the environment.", 5},
        NarrowPartCase{"EightBitNotUtf8Unlabelled", Part("Content-Type: text/plain", Lines("Z\xFCrich", 3))},
        NarrowPartCase{"Windows1252AsciiText", Part("Content-Type: text/plain; charset=windows-1252", Lines("Hi", 2))},
        NarrowPartCase{"DisclaimerBeyondAscii", Part("Content-Type: text/plain; charset=us-ascii", Lines("Hi", 2)),
                       0, "\r\nGr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
        NarrowPartCase{"UnlabelledDisclaimerBeyondAscii", Part("Content-Type: text/plain", Lines("a=b; c=d", 2)),
                       0, "\r\n\xC3\xA9t\xC3\xA9"},
        NarrowPartCase{"UnknownLabelDisclaimerBeyondAscii",
                       Part("Content-Type: text/plain; charset=x-nobody", Lines("Hi", 2)), 0, "\r\n\xC3\xA9t\xC3\xA9"},
        NarrowPartCase{"LfOnlyDisclaimerBeyondAscii",
                       Part("Content-Type: text/plain; charset=us-ascii", Lines("Hi", 2, "\n"), "\n"), 0,
                       "\r\n\xC3\xA9t\xC3\xA9\r\nand more"},
        NarrowPartCase{"Base64DisclaimerBeyondAscii",
                       Part("Content-Type: text/plain\r\nContent-Transfer-Encoding: base64",
                            "SGVsbG8gdGhlcmUNCkhvdyBhcmUgeW91Pw0K\r\n"),
                       0, "\r\n\xC3\xA9t\xC3\xA9"},
        NarrowPartCase{"ForcedLatin1DisclaimerBeyondLatin1",
                       Part("Content-Type: text/plain; charset=us-ascii", Lines("Hi", 2)), 2, "\r\n\xE2\x82\xAC"},
        NarrowPartCase{"SignatureAndDisclaimerBeyondAscii",
                       Part("Content-Type: text/plain; charset=us-ascii", Lines("Hello", 2) + "-----Original Message-----\r\n> old\r\n"),
                       0, "\r\n\xC3\xA9t\xC3\xA9", 5},
        NarrowPartCase{"ForcedLatin1", Part("Content-Type: text/plain; charset=us-ascii", Lines("Hi", 2)), 2,
                       "\r\nGr\xC3\xBC\xC3\x9F" "e"},
        NarrowPartCase{"ForcedUtf8", Part("Content-Type: text/plain", Lines("Hi", 2)), 3},
        NarrowPartCase{"LongLineTurnsQuotedPrintable",
                       Part("Content-Type: text/plain; charset=us-ascii", Lines("Hi", 2)), 0,
                       "\r\n" "Please consider the environment before printing. Please consider the "
                       "environment before printing. Please consider the environment before printing. "
                       "Please consider the environment before printing. Please consider the environment "
                       "before printing. Please consider the environment before printing. Please consider "
                       "the environment before printing. Please consider the environment before printing. "
                       "Please consider the environment before printing. Please consider the environment "
                       "before printing. Please consider the environment before printing. Please consider "
                       "the environment before printing. Please consider the environment before printing. "
                       "Please consider the environment before printing. Please consider the environment "
                       "before printing."},
        NarrowPartCase{"LineOfTheLongestLength",
                       Part("Content-Type: text/plain; charset=us-ascii", Lines("Hi", 2) + Lines(std::string(998, 'x'), 1))},
        NarrowPartCase{"LineOneLongerThanTheLongest",
                       Part("Content-Type: text/plain; charset=us-ascii", Lines("Hi", 2) + Lines(std::string(999, 'x'), 1))},
        NarrowPartCase{"LongLineMadeByTheDisclaimer",
                       Part("Content-Type: text/plain; charset=us-ascii", Lines("Hi", 2) + std::string(990, 'x')), 0,
                       "yyyyyyyyyyyyyyyy"},
        NarrowPartCase{"ShortLineUpToTheDisclaimer",
                       Part("Content-Type: text/plain; charset=us-ascii", Lines("Hi", 2) + std::string(900, 'x')), 0,
                       "yyyyyyyyyyyyyyyy"},
        NarrowPartCase{"DisclaimerBeginsWithLf", Part("Content-Type: text/plain", "Hello\r\n"), 0, "\nBye"},
        NarrowPartCase{"OldDisclaimerPresent",
                       Part("Content-Type: text/plain",
                            Lines("Hello", 2) + "Please consider\r\nthe environment.\r\n")},
        NarrowPartCase{"ReplySeparator",
                       Part("Content-Type: text/plain", Lines("Hello", 2) + "-----Original Message-----\r\n> old\r\n"),
                       0, "\r\nPlease consider the environment.", 5},
        NarrowPartCase{"InMultipart",
                       Part("Content-Type: multipart/mixed; boundary=b",
                            "--b\r\nContent-Type: text/plain\r\n\r\nHello\r\n--b\r\nContent-Type: text/plain; "
                            "name=a.txt\r\n\r\nfile\r\n--b--\r\n")},
        NarrowPartCase{"HtmlUsAscii", Part("Content-Type: text/html; charset=us-ascii", HtmlDocument("Hello <b>there</b>"))},
        NarrowPartCase{"HtmlLfOnly", Part("Content-Type: text/html", HtmlDocument("Hello", "\n"), "\n")},
        NarrowPartCase{"HtmlFragment", Part("Content-Type: text/html", Lines("Hello <i>there</i><br>", 3))},
        NarrowPartCase{"HtmlLatin1QuotedPrintable",
                       Part("Content-Type: text/html; charset=iso-8859-1\r\n"
                            "Content-Transfer-Encoding: quoted-printable",
                            HtmlDocument("Gr=FC=DFe aus Z=FCrich")),
                       0, "\r\nGr\xC3\xBC\xC3\x9F" "e"},
        NarrowPartCase{"HtmlUtf8EightBit",
                       Part("Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit",
                            HtmlDocument("Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9D\x84\x9E \xE4\xBD\xA0")),
                       0, "\r\nGr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
        NarrowPartCase{"HtmlWindows1252EightBit",
                       Part("Content-Type: text/html; charset=windows-1252\r\nContent-Transfer-Encoding: 8bit",
                            HtmlDocument("\x93Z\xFCrich\x94 \x80"))},
        NarrowPartCase{"HtmlDisclaimerBeyondAscii", Part("Content-Type: text/html; charset=us-ascii", HtmlDocument("Hi")),
                       0, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
        NarrowPartCase{"HtmlUnlabelledDisclaimerBeyondAscii", Part("Content-Type: text/html", HtmlDocument("a=b")),
                       0, "\xC3\xA9t\xC3\xA9"},
        NarrowPartCase{"HtmlForcedUtf8", Part("Content-Type: text/html; charset=us-ascii", HtmlDocument("Hi")), 3},
        NarrowPartCase{"HtmlReplySeparator",
                       Part("Content-Type: text/html; charset=utf-8",
                            HtmlDocument("Hello</p>\r\n<div>On Monday, Anna wrote:</div><blockquote>old")),
                       0, "\r\nPlease consider the environment.", 5},
        NarrowPartCase{"HtmlOldTaggedDisclaimer",
                       Part("Content-Type: text/html",
                            HtmlDocument("Hello</p>\r\n<div id=\"kesttag\">\r\n\r\n<p>Old words</p>\r\n</div>\r\n\r\n<p>")),
                       0, "\r\nPlease consider the environment.", 5},
        NarrowPartCase{"HtmlOldPlainDisclaimer",
                       Part("Content-Type: text/html", HtmlDocument("Hello</p>\r\n<p>Please consider<br>\r\nthe environment."))},
        NarrowPartCase{"HtmlInAlternative",
                       Part("Content-Type: multipart/alternative; boundary=b",
                            "--b\r\nContent-Type: text/plain\r\n\r\nHello\r\n--b\r\nContent-Type: text/html\r\n\r\n" +
                                HtmlDocument("Hello") + "--b--\r\n")},
        // Texts too large to copy: the new text lies over windows of the old bytes.
        NarrowPartCase{"LargeUtf8Separator",
                       Part("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit",
                            Lines("Z\xC3\xBCrich \xE2\x82\xAC, den 1. M\xC3\xA4rz", 3000) +
                                "-----Original Message-----\r\n> old\r\n"),
                       0, "\r\nPlease consider the environment.", 5},
        NarrowPartCase{"LargeHtml", Part("Content-Type: text/html; charset=us-ascii",
                                         HtmlDocument(Lines("Hello <b>there</b>", 4000)))}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drelm::engine::bodies
