// The message object: part texts in their charsets, rewrites that keep encodings and line
// breaks, related and alternative parts, the walk's bounds, damaged input left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <unicode/ucnv.h>

#include "engine/message/gmime_support.h"
#include "engine/mime/charset.h"
#include "engine/mime/parser_input.h"
#include "engine/mime/part_text.h"
#include "engine/mime/related_parts.h"
#include "platform/text/utf.h"

namespace drelm::engine::mime {
namespace {

using namespace std::string_literals;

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

std::string WithoutCr(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (c != '\r') out += c;
  return out;
}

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
        ReadCase{"UnknownLabelOverSevenBitIsAscii", "text/plain; charset=x-no-such-set", "7bit", "abc",
                 "abc", "us-ascii"},
        ReadCase{"LabelInsideTheLabel", "text/plain; charset=\"charset=us-ascii\"", "", "abc", "abc",
                 "us-ascii"},
        ReadCase{"UnknownLabelOverEightBitCannotBeRead", "text/plain; charset=us-askey", "8bit",
                 "caf\xE9", std::nullopt, ""},
        // Lines encoded one by one ("=" inside) and a last group without its padding.
        ReadCase{"Base64LinesEncodedOneByOne", "text/plain", "base64",
                 "SGVsbG8gQmVuLA0K\r\nQW5u\r\nYQ==\r\nIGFuZCBCZW4NCg", "Hello Ben,\r\nAnna and Ben", ""},
        ReadCase{"Base64StrayCharacterCannotBeRead", "text/plain", "base64", "SGVs*bG8=", std::nullopt,
                 ""},
        ReadCase{"Base64DataAfterPaddingCannotBeRead", "text/plain", "base64", "SG=VsbG8=", std::nullopt,
                 ""},
        ReadCase{"Base64LoneLastCharacterCannotBeRead", "text/plain", "base64", "SGVsbG8gB",
                 std::nullopt, ""}),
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
  // The text handed over for the part to keep writes the same message.
  std::optional<MimeMessage> taking = MimeMessage::Parse(OnePart(c.contentType, c.encoding, "x"));
  ASSERT_TRUE(taking);
  EXPECT_EQ(WritePartTextInPlace(*taking, RootPart(*taking), W(c.text), charset), written);
  EXPECT_EQ(taking->Serialise(), out);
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
                  "Content-Transfer-Encoding: 7bit"},
        WriteCase{"AsciiInLatin1", "text/plain; charset=iso-8859-1", "quoted-printable", "a = b\r\n",
                  "iso-8859-1", "a =3D b"},
        WriteCase{"AsciiInUtf7IsEncoded", "text/plain; charset=utf-7", "7bit", "a+b\r\n", "utf-7", "a+-b"}),
    [](const auto& info) { return std::string(info.param.name); });

// A large ASCII text taken into the part (its storage narrowed to bytes, the rest given back)
// writes the message a copy of it writes, in plain 7-bit and in quoted-printable; so does one
// with a letter outside ASCII far into it, which is not narrowed.
TEST(MimeMessage, LargeTextTakenInPlaceWritesWhatACopyWrites) {
  std::u16string ascii;
  ascii.reserve(300000 + 64 * 1024);
  for (int line = 0; ascii.size() < 300000; ++line) {
    ascii += u"Line " + W(std::to_string(line)) + u": the figures for May look right.\r\n";
    if (line % 997 == 0) ascii += std::u16string(1200, u'=') + u"\r\n";  // too long for 7 bits
  }
  std::u16string eightBit = ascii;
  eightBit[eightBit.find(u"figures", 200001)] = u'\u00FC';
  struct Row {
    const char* name;
    const std::u16string& text;
    const char* encoding;
  };
  const Row rows[] = {{"Ascii7Bit", ascii, "7bit"},
                      {"AsciiQuotedPrintable", ascii, "quoted-printable"},
                      {"EightBitQuotedPrintable", eightBit, "quoted-printable"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::u16string& text = row.text;
    std::optional<MimeMessage> copied = MimeMessage::Parse(OnePart("text/plain", row.encoding, "x"));
    std::optional<MimeMessage> taken = MimeMessage::Parse(OnePart("text/plain", row.encoding, "x"));
    ASSERT_TRUE(copied && taken);
    ASSERT_TRUE(WritePartText(*copied, RootPart(*copied), text, ""));
    std::u16string handed = text;
    handed.reserve(text.size() + 64 * 1024);
    ASSERT_TRUE(WritePartTextInPlace(*taken, RootPart(*taken), std::move(handed), ""));
    const std::string out = taken->Serialise();
    ASSERT_EQ(out.size(), copied->Serialise().size());
    EXPECT_TRUE(out == copied->Serialise());
  }
}

// A text its transfer encoding lengthens (quoted-printable escapes, soft line breaks, base64)
// is written into an output made once for it: a buffer that grew as it filled ends at twice
// what it holds.
TEST(MimeMessage, TextEncodedAnewIsWrittenIntoOneBuffer) {
  struct Row {
    const char* name;
    std::u16string line;
    const char* encoding;
  };
  const Row rows[] = {
      {"EqualsSigns", u"a=b; c=d, e=f, g=h", "7bit"},
      {"EightBit", u"\u00E9t\u00E9 \u00E0 Z\u00FCrich", "7bit"},
      {"TrailingSpaces", u"the figures \t", "7bit"},
      {"LongLines", std::u16string(500, u'x') + u"=" + std::u16string(300, u'\u00FC'), "7bit"},
      {"ShortLines", u"=", "quoted-printable"},
      {"Base64", u"the figures for May \u00E9", "base64"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::u16string text;
    while (text.size() < 400000) text.append(row.line).append(u"\r\n");
    std::optional<MimeMessage> message = MimeMessage::Parse(OnePart("text/plain", row.encoding, "x"));
    ASSERT_TRUE(message);
    ASSERT_TRUE(WritePartText(*message, RootPart(*message), text, ""));
    const std::string out = message->Serialise();
    EXPECT_GT(out.size(), text.size());
    EXPECT_LE(out.capacity(), out.size() + out.size() / 8 + 8192);
  }
}

// Written in pieces, a message is the bytes Serialise makes: pieces of the writer's own bytes
// stay near a megabyte, whatever the size of the part GMime writes, and a long stretch of the
// original goes on where it lies. A write that stops the writing stops it.
TEST(MimeMessage, WrittenInPiecesIsWhatSerialiseMakes) {
  std::string attachment;
  while (attachment.size() < (3u << 20)) attachment += std::string(76, 'Q') + "\r\n";
  const std::string multipart =
      "From: a@example.com\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
      "boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nfigures\r\n--b1\r\n"
      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      attachment + "--b1--\r\n";
  std::u16string text, ascii;
  while (text.size() < (3u << 20)) text += u"The figures = for May \u00E9t\u00E9 look right.\r\n";
  while (ascii.size() < (3u << 20)) ascii += u"The figures for May look right.\r\n";
  std::u16string bareLf = ascii;
  bareLf[bareLf.rfind(u"\r\n", 2u << 20)] = u' ';
  std::u16string lfOnly;
  for (char16_t c : ascii) {
    if (c != u'\r') lfOnly += c;
  }
  std::string lfMessage = OnePart("text/plain; charset=us-ascii", "7bit", "x");
  std::erase(lfMessage, '\r');
  struct Row {
    const char* name;
    std::string message;
    const std::u16string* text;  // the first text part's new text; null: unchanged
  };
  const std::u16string small = u"figures and more\r\n";
  const Row rows[] = {
      {"Unchanged", multipart, nullptr},
      {"LargeTextWrittenAnew", OnePart("text/plain; charset=utf-8", "quoted-printable", "x"), &text},
      {"SmallTextBesideLargeAttachment", multipart, &small},
      {"LargeTextAsHeld", OnePart("text/plain; charset=us-ascii", "7bit", "x"), &ascii},
      {"LargeTextWithABareLineFeed", OnePart("text/plain; charset=us-ascii", "7bit", "x"), &bareLf},
      {"LargeTextAsHeldInAnLfMessage", lfMessage, &lfOnly},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<MimeMessage> message = MimeMessage::ParseInPlace(row.message);
    ASSERT_TRUE(message);
    GMimeObject* first = GMIME_IS_MULTIPART(message->Root())
                             ? g_mime_multipart_get_part(GMIME_MULTIPART(message->Root()), 0)
                             : message->Root();
    if (row.text != nullptr) {
      ASSERT_TRUE(WritePartText(*message, GMIME_PART(first), *row.text, ""));
    }
    const std::string whole = message->Serialise();
    std::string pieces;
    size_t longest = 0;
    ASSERT_TRUE(message->SerialiseTo([&](std::string_view piece) {
      const bool original = piece.data() >= row.message.data() &&
                            piece.data() + piece.size() <= row.message.data() + row.message.size();
      if (!original) longest = std::max(longest, piece.size());
      pieces.append(piece);
      return true;
    }));
    EXPECT_TRUE(pieces == whole);
    EXPECT_LE(longest, (1u << 20) + (64u << 10));
    int calls = 0;
    EXPECT_FALSE(message->SerialiseTo([&](std::string_view) { return ++calls, false; }));
    EXPECT_EQ(calls, 1);
  }
}

TEST(MimeMessage, ATextWrittenInPlaceTakesTheMessagesLineBreaksWhereverItStrays) {
  struct Row {
    const char* name;
    const char* text;
    const char* body;  // as written into a CR LF message
  };
  const Row rows[] = {
      {"AllCrLf", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"BareLf", "a\r\nb\nc\r\n", "a\r\nb\r\nc\r\n"},
      {"BareCr", "a\rb\r\n", "a\r\nb\r\n"},
      {"CrBeforeCrLf", "a\r\r\nb", "a\r\n\r\nb"},
      {"LeadingLf", "\na\r\n", "\r\na\r\n"},
      {"TrailingCr", "a\r\nb\r", "a\r\nb\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<MimeMessage> message =
        MimeMessage::Parse(OnePart("text/plain; charset=us-ascii", "7bit", "x"));
    ASSERT_TRUE(message);
    ASSERT_TRUE(WritePartTextInPlace(*message, RootPart(*message), W(row.text), "us-ascii"));
    const std::string out = message->Serialise();
    EXPECT_TRUE(out.ends_with(std::string("\r\n\r\n") + row.body)) << out;
  }
}

// A changed part's content is written as GMime writes it (its transfer encoding and its
// line-break filter), whatever line breaks and encodings the content holds, in a memory stream
// or a stream of streams (as spliced texts are), large or small.
struct ContentCase {
  const char* name;
  std::string content;
  GMimeContentEncoding held;     // the encoding the content is held in
  GMimeContentEncoding written;  // the part's transfer encoding
  bool crlf;                     // the message's line breaks
};

class ContentWriteTable : public ::testing::TestWithParam<ContentCase> {};

TEST_P(ContentWriteTable, ContentIsWrittenAsGMimeWritesIt) {
  const ContentCase& c = GetParam();
  for (const bool inPieces : {false, true}) {
    SCOPED_TRACE(inPieces ? "stream of streams" : "memory stream");
    std::string original = OnePart("text/plain; charset=us-ascii", "", "old");
    if (!c.crlf) original = WithoutCr(original);
    std::optional<MimeMessage> message = MimeMessage::Parse(original);
    ASSERT_TRUE(message);
    GMimePart* part = RootPart(*message);
    GObjectPtr<GMimeStream> stream;
    if (inPieces) {
      stream.reset(g_mime_stream_cat_new());
      const size_t half = c.content.size() / 2;
      const std::string_view whole = c.content;
      for (const std::string_view piece : {whole.substr(0, half), whole.substr(half)}) {
        GObjectPtr<GMimeStream> mem(g_mime_stream_mem_new_with_buffer(piece.data(), piece.size()));
        g_mime_stream_cat_add_source(GMIME_STREAM_CAT(stream.get()), mem.get());
      }
    } else {
      stream.reset(g_mime_stream_mem_new_with_buffer(c.content.data(), c.content.size()));
    }
    GObjectPtr<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), c.held));
    g_mime_part_set_content(part, content.get());
    g_mime_part_set_content_encoding(part, c.written);
    message->MarkChanged();
    const std::string out = message->Serialise();
    // Written in pieces, as a host that writes it out takes it, the same bytes.
    std::string pieces;
    ASSERT_TRUE(message->SerialiseTo([&pieces](std::string_view piece) {
      pieces.append(piece);
      return true;
    }));
    EXPECT_TRUE(pieces == out);

    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, c.crlf ? GMIME_NEWLINE_FORMAT_DOS : GMIME_NEWLINE_FORMAT_UNIX);
    std::string gmime;
    GObjectPtr<GMimeStream> sink(message::StreamAppending(&gmime));
    ASSERT_GE(g_mime_object_write_content_to_stream(GMIME_OBJECT(part), options, sink.get()), 0);
    g_mime_stream_flush(sink.get());
    g_mime_format_options_free(options);
    const std::string blank = c.crlf ? "\r\n\r\n" : "\n\n";
    const size_t body = out.find(blank);
    ASSERT_NE(body, std::string::npos) << out;
    EXPECT_EQ(out.substr(body + blank.size()), gmime);
  }
}

std::string LargeLines(size_t size, std::string_view lineBreak) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i)
    text += "line " + std::to_string(i) + " of the text" + std::string(lineBreak);
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ContentWriteTable,
    ::testing::Values(
        ContentCase{"CrLfLines", "a\r\nb\r\n", GMIME_CONTENT_ENCODING_DEFAULT, GMIME_CONTENT_ENCODING_DEFAULT, true},
        ContentCase{"BareLf", "a\r\nb\nc\r\n", GMIME_CONTENT_ENCODING_DEFAULT, GMIME_CONTENT_ENCODING_DEFAULT, true},
        ContentCase{"LeadingLf", "\na\r\n", GMIME_CONTENT_ENCODING_DEFAULT, GMIME_CONTENT_ENCODING_DEFAULT, true},
        ContentCase{"LoneCr", "a\rb\r\n", GMIME_CONTENT_ENCODING_7BIT, GMIME_CONTENT_ENCODING_7BIT, true},
        ContentCase{"NoLastLineBreak", "a\r\nb", GMIME_CONTENT_ENCODING_DEFAULT, GMIME_CONTENT_ENCODING_DEFAULT, true},
        ContentCase{"Empty", "", GMIME_CONTENT_ENCODING_DEFAULT, GMIME_CONTENT_ENCODING_DEFAULT, true},
        ContentCase{"LfLinesInLfMessage", "a\nb\n", GMIME_CONTENT_ENCODING_DEFAULT, GMIME_CONTENT_ENCODING_DEFAULT,
                    false},
        ContentCase{"CrLfInLfMessage", "a\r\nb\n", GMIME_CONTENT_ENCODING_DEFAULT, GMIME_CONTENT_ENCODING_DEFAULT,
                    false},
        ContentCase{"LastCrInLfMessage", "a\nb\r", GMIME_CONTENT_ENCODING_DEFAULT, GMIME_CONTENT_ENCODING_DEFAULT,
                    false},
        ContentCase{"Binary", "a\nb\r\nc", GMIME_CONTENT_ENCODING_BINARY, GMIME_CONTENT_ENCODING_BINARY, true},
        ContentCase{"EncodedAnew", "a=b\r\n\xe9\r\n", GMIME_CONTENT_ENCODING_DEFAULT,
                    GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, true},
        ContentCase{"LargeCrLf", LargeLines(100000, "\r\n"), GMIME_CONTENT_ENCODING_DEFAULT,
                    GMIME_CONTENT_ENCODING_DEFAULT, true},
        ContentCase{"LargeWithABareLfNearItsEnd", LargeLines(100000, "\r\n") + "x\ny\r\n",
                    GMIME_CONTENT_ENCODING_DEFAULT, GMIME_CONTENT_ENCODING_DEFAULT, true},
        ContentCase{"LargeWithABareLfAfterTheFirstBlock", "0123456789abcdefgh\nij\r\n" + LargeLines(70000, "\r\n"),
                    GMIME_CONTENT_ENCODING_8BIT, GMIME_CONTENT_ENCODING_8BIT, true},
        // A line break across the edge of the 64 KiB blocks a content is read in when written out
        // in pieces: a CR LF, and an LF without its CR.
        ContentCase{"CrLfAcrossTheReadBlockEdge", std::string(65535, 'a') + "\r\ny\r\n",
                    GMIME_CONTENT_ENCODING_8BIT, GMIME_CONTENT_ENCODING_8BIT, true},
        ContentCase{"BareLfAtTheReadBlockEdge", std::string(65535, 'a') + "x\ny\r\n",
                    GMIME_CONTENT_ENCODING_8BIT, GMIME_CONTENT_ENCODING_8BIT, true}),
    [](const ::testing::TestParamInfo<ContentCase>& info) { return std::string(info.param.name); });

// Charset names compare as the converters ICU opens for them are named, and a name is known
// when ICU opens one, however many names a thread met before (the names are kept per thread).
TEST(Charsets, NamesCompareAsIcuOpensThem) {
  const auto icuName = [](const std::string& label) -> std::optional<std::string> {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(label.c_str(), &status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string name = ucnv_getName(converter, &status);
    ucnv_close(converter);
    return name;
  };
  const std::vector<std::string> labels = {
      "utf-8", "UTF8", "unicode-1-1-utf-8", "latin1", "l1", "ISO-8859-1", "ISO_8859-1:1987", "cp1252",
      "windows-1252", "us-ascii", "ASCII", "ANSI_X3.4-1968", "koi8-r", "KOI8-R", "gb2312", "GBK", "big5",
      "shift_jis", "sjis", "euc-jp", "iso-2022-jp", "iso-8859-15", "latin-9", "iso-8859-2", "windows-1250",
      "cp1250", "utf-16", "UTF-16LE", "utf-7", "macintosh", "ibm850", "cp850", "tis-620", "x-unknown-set",
      "bogus", "utf-9", "windows-1251", "cp1251", "iso-8859-5", "cyrillic"};
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < labels.size(); ++i) {
      const std::string& label = labels[i];
      SCOPED_TRACE(label);
      EXPECT_EQ(IsKnownCharset(label), icuName(label).has_value());
      for (const std::string& other : {labels[(i + 1) % labels.size()], std::string("utf-8"), std::string("l1")}) {
        const std::optional<std::string> a = icuName(label), b = icuName(other);
        const bool same = a && b ? *a == *b : ucnv_compareNames(label.c_str(), other.c_str()) == 0;
        EXPECT_EQ(SameCharset(label, other), same) << other;
      }
    }
  }
  EXPECT_TRUE(SameCharset("UTF8", "utf-8"));
  EXPECT_FALSE(SameCharset("latin1", "utf-8"));
}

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

// Replaced - text with its first from replaced by to.
std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// FirstText - the first text/plain leaf that is not left alone.
GMimePart* FirstText(const MimeMessage& message) {
  GMimePart* found = nullptr;
  WalkParts(message.Root(), [&](GMimeObject* part, GMimeMultipart*, size_t) {
    if (!GMIME_IS_PART(part) || MediaType(part) != "text/plain") return true;
    found = GMIME_PART(part);
    return false;
  });
  return found;
}

constexpr char kMixedHead[] =
    "From: a@example.com\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=T\r\n\r\n";

struct SpliceCase {
  const char* name;
  std::string raw;
  std::string text;      // what the first sound text part reads
  std::string expected;  // the message once that part holds text + "X\r\n"
};

class SpliceTable : public ::testing::TestWithParam<SpliceCase> {};

// WithRun - text with a run of header fields that GMime reads as one field after its first
// line: every offset GMime gives past it is an offset in a copy without it.
std::string WithRun(std::string_view text) {
  const size_t first = text.find('\n') + 1;
  std::string run;
  for (int i = 0; i < 100; ++i)
    run += "X-Hop-" + std::to_string(i) + ": relay " + std::to_string(i) + "\r\n";
  return std::string(text.substr(0, first)) + run + std::string(text.substr(first));
}

// A changed message is the original with the changed part's content (and the header fields
// that changed with it) written anew; every other byte stays, odd ones above all. So it is
// behind a run of header fields too, and the run is not in what GMime reads.
TEST_P(SpliceTable, OnlyTheRewrittenPartChanges) {
  const SpliceCase& c = GetParam();
  const auto splice = [&](const std::string& raw, const std::string& expected) {
    std::optional<MimeMessage> message = MimeMessage::Parse(raw);
    ASSERT_TRUE(message);
    ASSERT_FALSE(message->Damaged());
    GMimePart* part = FirstText(*message);
    ASSERT_TRUE(part);
    const std::optional<PartText> read = ReadPartText(part);
    ASSERT_TRUE(read);
    EXPECT_EQ(Utf16ToUtf8(read->text), c.text);
    ASSERT_TRUE(WritePartText(*message, part, read->text + u"X\r\n", read->charset));
    EXPECT_EQ(message->Serialise(), expected);
  };
  splice(c.raw, c.expected);
  SCOPED_TRACE("behind a run of header fields");
  const std::string raw = WithRun(c.raw);
  const detail::ParserInput input = detail::MakeParserInput(raw);
  ASSERT_TRUE(input.stream);
  EXPECT_LT(static_cast<size_t>(g_mime_stream_length(input.stream.get())), c.raw.size() + 30);
  splice(raw, WithRun(c.expected));
}

const std::string kBareLf = std::string(kMixedHead) +
    "--T\r\nContent-Type: text/plain\r\n\r\nHello\r\nAnna\n--T\r\n"
    "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nAQI=\n--T--\r\n";
const std::string kNul =
    "From: a@example.com\r\nSubject: n\0ul\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nHello\r\n"s;
const std::string kDamagedSibling = std::string(kMixedHead) +
    "--T\r\nContent-Type: text/plain\r\n\r\nHello\r\n--T\r\nContent-Type: application/octet-stream\r\n"
    "no header field here\r\nContent-Transfer-Encoding: base64\r\n\r\nAQI=\r\n--T--\r\n";
const std::string kMixedLineEnds = std::string(kMixedHead) +
    "--T\r\nContent-Type: text/plain\r\n\r\nHello\r\n--T\r\nContent-Type: text/plain\r\n"
    "Content-Disposition: attachment; filename=a.txt\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
    "a\nb\r\nc\rd\n\r\n--T--  \r\nepilogue\n";
const std::string kRemains = std::string(kMixedHead) +
    "--T\r\nContent-Type: text/plain\r\n\r\nHello\r\n--T\r\n\r\n";
const std::string kNeverClosed = std::string(kMixedHead) +
    "--T\r\nContent-Type: text/plain\r\n\r\nHello\r\n";
// Obsolete folding (RFC 5322 section 4.2): fold lines of nothing but white space, in the
// message's header block and in a part's.
const std::string kWhiteSpaceFolds =
    "From: a@example.com\r\nSubject: old\r\n \r\n  style\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed;\r\n\t\r\n boundary=T\r\n\r\n"
    "--T\r\nContent-Type: text/plain;\r\n \r\n charset=us-ascii\r\n\r\nHello\r\n--T--\r\n";
const std::string kLabel =
    "From: a@example.com\r\nMIME-Version: 1.0\r\nContent-Type: text/plain;\r\n charset=\"charset=us-ascii\"\r\n"
    "X-After: kept\r\n\r\nHello\r\n";

INSTANTIATE_TEST_SUITE_P(
    Odd, SpliceTable,
    ::testing::Values(
        SpliceCase{"BareLfBeforeDelimiters", kBareLf, "Hello\r\nAnna",
                   Replaced(kBareLf, "Anna\n--T", "AnnaX\r\n\n--T")},
        SpliceCase{"NulInHeaderField", kNul, "Hello\r\n", Replaced(kNul, "Hello\r\n", "Hello\r\nX\r\n")},
        SpliceCase{"NoBodyNoFinalLineEnd", "From: a@example.com\r\nSubject: no body", "",
                   "From: a@example.com\r\nSubject: no body\r\nMIME-Version: 1.0\r\n\r\nX\r\n"},
        SpliceCase{"DamagedSibling", kDamagedSibling, "Hello",
                   Replaced(kDamagedSibling, "Hello\r\n--T", "HelloX\r\n\r\n--T")},
        SpliceCase{"MixedLineEndsInAFile", kMixedLineEnds, "Hello",
                   Replaced(kMixedLineEnds, "Hello\r\n--T", "HelloX\r\n\r\n--T")},
        SpliceCase{"RemainsAfterTheLastDelimiter", kRemains, "Hello",
                   Replaced(kRemains, "Hello\r\n--T", "HelloX\r\n\r\n--T")},
        SpliceCase{"NeverClosed", kNeverClosed, "Hello\r\n",
                   Replaced(kNeverClosed, "Hello\r\n", "Hello\r\nX\r\n")},
        SpliceCase{"WhiteSpaceOnlyFoldLines", kWhiteSpaceFolds, "Hello",
                   Replaced(kWhiteSpaceFolds, "Hello\r\n--T", "HelloX\r\n\r\n--T")},
        SpliceCase{"UnknownCharsetLabelIsReplacedInPlace", kLabel, "Hello\r\n",
                   "From: a@example.com\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n"
                   "X-After: kept\r\n\r\nHello\r\nX\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A part whose header GMime had to guess at is left as it came; the parts beside it are not.
TEST(MimeMessage, DamagedPartRefusesEveryEditAndItsSiblingsDoNot) {
  std::optional<MimeMessage> message = MimeMessage::Parse(kDamagedSibling);
  ASSERT_TRUE(message);
  EXPECT_FALSE(message->Damaged());
  GMimeObject* damaged = g_mime_multipart_get_part(GMIME_MULTIPART(message->Root()), 1);
  ASSERT_TRUE(IsLeftAlone(damaged));
  EXPECT_EQ(StateOf(damaged), PartState::kDamaged);
  EXPECT_FALSE(WritePartText(*message, GMIME_PART(damaged), u"new", "utf-8"));
  EXPECT_FALSE(AddRelatedPart(*message, damaged, {"x", "image/gif", "id", "a.gif"}));
  EXPECT_FALSE(RemovePart(*message, damaged));
  EXPECT_EQ(message->Serialise(), kDamagedSibling);
  size_t visited = 0;
  WalkParts(message->Root(), [&](GMimeObject*, GMimeMultipart*, size_t) { return ++visited > 0; });
  EXPECT_EQ(visited, 2u) << "the walk passes the damaged part over";
}

TEST(MimeMessage, StructureGMimeReadsOtherwiseLeavesTheMessageAlone) {
  // A multipart nested in one with the same boundary: by the MIME rules the inner delimiters
  // are the outer's, GMime nests them.
  const std::string raw = std::string(kMixedHead) +
      "--T\r\nContent-Type: multipart/alternative; boundary=T\r\n\r\n--T\r\nContent-Type: text/plain\r\n\r\n"
      "Hello\r\n--T--\r\n\r\n--T\r\nContent-Type: image/gif\r\n\r\nGIF\r\n--T--\r\n";
  std::optional<MimeMessage> message = MimeMessage::Parse(raw);
  ASSERT_TRUE(message);
  EXPECT_TRUE(message->Damaged());
  EXPECT_FALSE(FirstText(*message));
  EXPECT_EQ(message->Serialise(), raw);
}

// After a fold line of white space, a line that is no header field is no body either: no
// empty line ended the header block, and the message stays as it came.
TEST(MimeMessage, LineThatIsNoFieldAfterAWhiteSpaceFoldLeavesTheMessageAlone) {
  const std::string raw = "From: a@example.com\r\nSubject: x\r\n \r\nHello\r\n";
  std::optional<MimeMessage> message = MimeMessage::Parse(raw);
  ASSERT_TRUE(message);
  EXPECT_TRUE(message->Damaged());
  EXPECT_EQ(message->Serialise(), raw);
}

TEST(MimeMessage, RemainsAfterTheLastDelimiterAreNoPart) {
  std::optional<MimeMessage> message = MimeMessage::Parse(kRemains);
  ASSERT_TRUE(message);
  GMimeMultipart* root = GMIME_MULTIPART(message->Root());
  ASSERT_EQ(g_mime_multipart_get_count(root), 2) << "GMime makes a part of the remains";
  EXPECT_EQ(StateOf(g_mime_multipart_get_part(root, 1)), PartState::kNotThere);
  EXPECT_EQ(StateOf(g_mime_multipart_get_part(root, 0)), PartState::kSound);
}

TEST(MimeMessage, ContentTypeWithoutSubtypeIsPlainTextInAscii) {
  std::optional<MimeMessage> message = MimeMessage::Parse(OnePart("text", "", "Hello"));
  ASSERT_TRUE(message);
  EXPECT_EQ(MediaType(message->Root()), "text/plain");
  EXPECT_EQ(ContentTypeParameter(message->Root(), "charset"), "us-ascii");
}

// The message's content fields changed on its root part: a name whose values changed loses its
// old fields (wherever they stood, among fields that did not change too) and gets its new ones
// where the first stood; a new name goes at the end; every other field keeps its bytes.
struct FieldEditCase {
  const char* name;
  void (*edit)(GMimeObject* root);
  std::string expected;
};

class FieldEditTable : public ::testing::TestWithParam<FieldEditCase> {};

constexpr char kFieldsHead[] =
    "From: a@example.com\r\nContent-Description: one\r\nMIME-Version: 1.0\r\n";
constexpr char kFieldsTail[] = "X-After:  kept \r\nContent-Language: en\r\n\r\nHello\r\n";
const std::string kFieldEdits = std::string(kFieldsHead) +
    "Content-Type: text/plain\r\nContent-Description: two\r\n" + kFieldsTail;

TEST_P(FieldEditTable, OnlyTheChangedNamesAreWrittenAnew) {
  std::optional<MimeMessage> message = MimeMessage::Parse(kFieldEdits);
  ASSERT_TRUE(message);
  GetParam().edit(message->Root());
  message->MarkChanged();
  EXPECT_EQ(message->Serialise(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, FieldEditTable,
    ::testing::Values(
        FieldEditCase{"AddedToANameOfTheFirstField",
                      [](GMimeObject* root) {
                        g_mime_object_append_header(root, "Content-Description", "three", nullptr);
                      },
                      "From: a@example.com\r\nContent-Description: one\r\nContent-Description: two\r\n"
                      "Content-Description: three\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n" +
                          std::string(kFieldsTail)},
        FieldEditCase{"LastFieldChanged",
                      [](GMimeObject* root) {
                        g_mime_object_set_header(root, "Content-Language", "de", nullptr);
                      },
                      Replaced(kFieldEdits, "Content-Language: en", "Content-Language: de")},
        FieldEditCase{"FirstOfANameRemoved",
                      [](GMimeObject* root) { g_mime_object_remove_header(root, "Content-Description"); },
                      "From: a@example.com\r\nContent-Description: two\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: text/plain\r\n" + std::string(kFieldsTail)},
        FieldEditCase{"NewNameAtTheEnd",
                      [](GMimeObject* root) {
                        g_mime_object_append_header(root, "Content-Base", "x", nullptr);
                      },
                      Replaced(kFieldEdits, "\r\n\r\n", "\r\nContent-Base: x\r\n\r\n")},
        FieldEditCase{"NothingChanged", [](GMimeObject*) {}, kFieldEdits}),
    [](const auto& info) { return std::string(info.param.name); });


// Hostile shapes: GMime reads a copy in which what the engine does not use is cheap to read;
// the message must read and write as the original does.

// ManyParts - a multipart/mixed entity (header fields and body) of count small attached parts,
// first a part with the given header fields.
std::string ManyParts(const std::string& boundary, int count, const std::string& firstFields) {
  std::string out = "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    out += "--" + boundary + "\r\n" +
           (i == 0 ? firstFields
                   : "Content-Type: text/plain; name=\"n" + n + ".txt\"\r\n"
                     "Content-Disposition: attachment; filename=\"n" + n + ".txt\"\r\n") +
           "\r\nattached " + n + "\r\n";
  }
  return out + "--" + boundary + "--\r\n";
}

struct ManyPartsCase {
  const char* name;
  bool nested;  // under a root multipart, after a text part the body steps may change
  std::string firstFields;
  int count;  // the parts GMime reads, which the body pass counts
};

class ManyPartsTable : public ::testing::TestWithParam<ManyPartsCase> {};

// So behind a run of header fields too: the multipart is hidden in a copy without the run.
TEST_P(ManyPartsTable, TooManyPartsAreLeftAloneAndWrittenAsTheyCame) {
  const ManyPartsCase& c = GetParam();
  constexpr int kParts = 300;
  const std::string many = ManyParts("b1", kParts, c.firstFields);
  const std::string plain = "From: a@example.com\r\nMIME-Version: 1.0\r\n" +
                            (c.nested ? "Content-Type: multipart/mixed; boundary=b0\r\n\r\n--b0\r\n"
                                        "Content-Type: text/plain\r\n\r\nHello\r\n--b0\r\n" + many +
                                            "--b0--\r\n"
                                      : many);
  for (const std::string& raw : {plain, WithRun(plain)}) {
    SCOPED_TRACE(raw.size() == plain.size() ? "as it is" : "behind a run of header fields");
    ASSERT_TRUE(detail::MakeParserInput(raw).stream) << "GMime reads the original";
    std::optional<MimeMessage> message = MimeMessage::Parse(raw);
    ASSERT_TRUE(message);
    ASSERT_FALSE(message->Damaged());
    GMimeObject* root = message->Root();
    GMimeObject* crowded = c.nested ? g_mime_multipart_get_part(GMIME_MULTIPART(root), 1) : root;
    ASSERT_TRUE(GMIME_IS_MULTIPART(crowded));
    // The body pass counts the parts to find too many.
    ASSERT_EQ(g_mime_multipart_get_count(GMIME_MULTIPART(crowded)), c.count);
    for (int i = 0; i < c.count; ++i)
      ASSERT_TRUE(IsLeftAlone(g_mime_multipart_get_part(GMIME_MULTIPART(crowded), i))) << i;
    // GMime read the copy as planned (not the original, part by part): one placeholder stands
    // for every part.
    if (c.count > 1) {
      EXPECT_EQ(g_mime_multipart_get_part(GMIME_MULTIPART(crowded), 0),
                g_mime_multipart_get_part(GMIME_MULTIPART(crowded), c.count - 1));
    }
    size_t visited = 0;
    EXPECT_TRUE(WalkParts(root, [&](GMimeObject*, GMimeMultipart*, size_t) {
      ++visited;
      return true;
    }));
    EXPECT_EQ(visited, c.nested ? 3u : 1u);
    EXPECT_EQ(message->Serialise(), raw);
    if (!c.nested) continue;
    GMimeObject* text = g_mime_multipart_get_part(GMIME_MULTIPART(root), 0);
    ASSERT_TRUE(WritePartText(*message, GMIME_PART(text), u"Hello\nBye\n", "us-ascii"));
    EXPECT_EQ(message->Serialise(), Replaced(raw, "Hello\r\n", "Hello\r\nBye\r\n\r\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ManyPartsTable,
    ::testing::Values(
        ManyPartsCase{"AtTheRoot", false, "Content-Type: text/plain\r\n", 300},
        ManyPartsCase{"UnderTheRoot", true, "Content-Type: text/plain\r\n", 300},
        ManyPartsCase{"FirstPartWithoutFields", false, "", 300},
        ManyPartsCase{"FirstPartFieldsFolded", true,
                      "Content-Type: multipart/alternative;\r\n boundary=b2\r\nX-Note: one\r\n",
                      300},
        ManyPartsCase{"FirstPartAMultipart", false,
                      "Content-Type: multipart/alternative; boundary=b2\r\n\r\n--b2\r\n"
                      "Content-Type: text/plain\r\n\r\nx\r\n--b2--\r\n",
                      300},
        // Where GMime reads the copy otherwise than planned, the original is parsed: here the
        // first part is a message to GMime alone (a space before the colon of its field), and
        // that message takes every delimiter after it, leaving GMime one part to count.
        ManyPartsCase{"FirstPartAMessageToGMimeAlone", true,
                      "X-Note: first\r\nContent-Type : message/rfc822\r\n\r\n"
                      "Content-Type: multipart/mixed; boundary=b1\r\n",
                      1}),
    [](const auto& info) { return std::string(info.param.name); });

struct BodyCutCase {
  const char* name;
  std::string raw;
  bool cut;  // GMime reads a copy without the message's body
};

class BodyCutTable : public ::testing::TestWithParam<BodyCutCase> {};

// DecodedContent - the part's content as its transfer encoding decodes it.
std::string DecodedContent(GMimeObject* object) {
  if (!GMIME_IS_PART(object)) return "(no part)";
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
  if (!content) return "(no content)";
  message::GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, out.get());
  const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// A large body of a message that is one part is left out of what GMime reads: the message
// object reads the part as GMime reads the whole original, writes it back unchanged, and a
// rewrite of its text keeps every header field.
TEST_P(BodyCutTable, ALargeOnePartBodyIsReadAsGMimeReadsTheOriginal) {
  const BodyCutCase& c = GetParam();
  ASSERT_EQ(detail::MakeParserInput(c.raw).bodyCut, c.cut);
  std::optional<MimeMessage> message = MimeMessage::Parse(c.raw);
  ASSERT_TRUE(message);
  ASSERT_FALSE(message->Damaged());

  message::GObjectPtr<GMimeStream> stream(message::StreamOver(c.raw));
  message::GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  message::GObjectPtr<GMimeMessage> oracle(g_mime_parser_construct_message(parser.get(), nullptr));
  ASSERT_TRUE(oracle);
  GMimeObject* expected = g_mime_message_get_mime_part(oracle.get());
  EXPECT_EQ(G_OBJECT_TYPE_NAME(message->Root()), std::string(G_OBJECT_TYPE_NAME(expected)));
  EXPECT_EQ(MediaType(message->Root()), MediaType(expected));
  EXPECT_TRUE(DecodedContent(message->Root()) == DecodedContent(expected));
  EXPECT_TRUE(message->Serialise() == c.raw);

  if (!GMIME_IS_PART(message->Root())) return;
  const std::optional<PartText> read = ReadPartText(RootPart(*message));
  ASSERT_TRUE(read);
  ASSERT_TRUE(WritePartText(*message, RootPart(*message), read->text + u"Bye\n", read->charset));
  const std::string written = message->Serialise();
  const size_t body = c.raw.size() - DecodedContent(expected).size();
  EXPECT_EQ(written.substr(0, body), c.raw.substr(0, body)) << "the header fields as they came";
  EXPECT_NE(written.find("Bye", body), std::string::npos);
}

// BigBody - lines of text past the size from which a body is cut out.
std::string BigBody(std::string_view lineEnd) {
  std::string body;
  for (int i = 0; body.size() < 20000; ++i)
    body += "Line " + std::to_string(i) + " of the figures for May." + std::string(lineEnd);
  return body;
}

const std::string kFields = "From: a@example.com\r\nTo: b@y.test\r\nSubject: May\r\nMIME-Version: 1.0\r\n";

INSTANTIATE_TEST_SUITE_P(
    Shapes, BodyCutTable,
    ::testing::Values(
        BodyCutCase{"PlainText", kFields + "Content-Type: text/plain\r\n\r\n" + BigBody("\r\n"), true},
        BodyCutCase{"NoContentType", kFields + "\r\n" + BigBody("\r\n"), true},
        BodyCutCase{"BareLineFeeds", "From: a@example.com\nMIME-Version: 1.0\nContent-Type: text/html\n\n" + BigBody("\n"), true},
        BodyCutCase{"QuotedPrintableLatin1",
                    kFields + "Content-Type: text/plain; charset=iso-8859-1\r\n"
                              "Content-Transfer-Encoding: quoted-printable\r\n\r\nCaf=E9\r\n" +
                        BigBody("\r\n"),
                    true},
        BodyCutCase{"MailboxFromLine",
                    "From a@example.com Sat Dec 12 10:00:00 2026\r\n" + kFields + "\r\n" + BigBody("\r\n"),
                    true},
        BodyCutCase{"SmallBody", kFields + "\r\nHello\r\n", false},
        BodyCutCase{"FoldedMultipart",
                    kFields + "Content-Type:\r\n multipart/mixed; boundary=b1\r\n\r\n--b1\r\n\r\n" +
                        BigBody("\r\n") + "--b1--\r\n",
                    false},
        BodyCutCase{"MessageInside",
                    kFields + "Content-Type: message/rfc822\r\n\r\n" + kFields + "\r\n" + BigBody("\r\n"),
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

struct ManyFieldsCase {
  const char* name;
  std::string mimeVersion;  // the field among the many, or none
  std::string expectedVersion;  // added at the end of the header block when changed
};

class ManyFieldsTable : public ::testing::TestWithParam<ManyFieldsCase> {};

TEST_P(ManyFieldsTable, ContentFieldsAmongManyOthersAreReadAndTheRestKeptByteForByte) {
  const ManyFieldsCase& c = GetParam();
  std::string head = "From: a@example.com\r\n";
  for (int i = 0; i < 400; ++i) {
    head += "X-Trace-" + std::to_string(i) + ": hop " + std::to_string(i) + "\r\n\tfolded\r\n";
    if (i == 100) head += "Content-Type: text/plain;\r\n charset=iso-8859-1\r\n";
    if (i == 180) head += c.mimeVersion;
    if (i == 260) head += "Subject: figures\r\nContent-Transfer-Encoding: quoted-printable\r\n";
  }
  const std::string raw = head + "\r\nCaf=E9\r\n";
  ASSERT_TRUE(detail::MakeParserInput(raw).stream) << "GMime reads the original";
  std::optional<MimeMessage> message = MimeMessage::Parse(raw);
  ASSERT_TRUE(message);
  ASSERT_FALSE(message->Damaged());
  GMimePart* text = RootPart(*message);
  EXPECT_EQ(MediaType(GMIME_OBJECT(text)), "text/plain");
  const std::optional<PartText> read = ReadPartText(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(Utf16ToUtf8(read->text), "Café\r\n");
  ASSERT_TRUE(WritePartText(*message, text, u"Café\nBye\n", "iso-8859-1"));
  EXPECT_EQ(message->Serialise(), head + c.expectedVersion + "\r\nCaf=E9\r\nBye\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ManyFieldsTable,
    ::testing::Values(ManyFieldsCase{"MimeVersionAmongThem", "MIME-Version: 1.0\r\n", ""},
                      ManyFieldsCase{"NoMimeVersion", "", "MIME-Version: 1.0\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drelm::engine::mime
