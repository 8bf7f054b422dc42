// Hidden address headers and the comma scan of the address headers before a resend.
#include <gtest/gtest.h>

#include <string>

#include "engine/resend/hidden_headers.h"
#include "engine/resend/im_addresses.h"
#include "engine/util/tests/recording_sink.h"

namespace drelm::engine::resend {
namespace {

using engine::testing::RecordingSink;

// Holds each of the eight headers that get a hidden copy, with To folded over two lines; Subject
// is not one of them.
constexpr char kAllEight[] =
    "From: a@b.c\r\nTo: d@e.f,\r\n g@h.i\r\nCc: j@k.l\r\nBcc: m@n.o\r\nReply-To: p@q.r\r\n"
    "X-Mailer: M\r\nDisposition-Notification-To: s@t.u\r\nReturn-Receipt-To: v@w.x\r\n"
    "Subject: s\r\n\r\nFrom: body@not.a.header\r\n";

TEST(HiddenHeaders, CopiesStandInReverseOrderAheadOfTheHeaders) {
  const std::string hidden = HideHeaders(kAllEight);
  // rfind from position 0 is a starts-with test: Return-Receipt-To, the last of the eight, is
  // copied to the very top.
  EXPECT_EQ(hidden.rfind("Qeturn-Receipt-To: v@w.x\r\n", 0), 0u);
  // The From copy closes the hidden block, directly before the original From, which stays visible.
  const size_t from = hidden.find("Qrom: a@b.c\r\nFrom: a@b.c\r\n");
  EXPECT_NE(from, std::string::npos) << hidden;
  // A folded header is hidden unfolded.
  EXPECT_NE(hidden.find("Qo: d@e.f, g@h.i\r\n"), std::string::npos);
  EXPECT_TRUE(HasHiddenHeaders(hidden));
  EXPECT_FALSE(HasHiddenHeaders(kAllEight));
}

TEST(HiddenHeaders, RestoreGivesBackTheHeadersAndLeavesTheBody) {
  RecordingSink sink;
  // The resend changed the visible To; the hidden copy wins.
  std::string content = HideHeaders("From: a@b.c\r\nTo: d@e.f\r\nSubject: s\r\n\r\nQo: body\r\n");
  content.replace(content.find("To: d@e.f"), 9, "To: 3b9e27c4d8a14f6fb05c9e1a7d2f4e81");
  RestoreHiddenHeaders(content, sink);
  // To now precedes From because the restored lines keep the reversed order of their copies.
  EXPECT_EQ(content, "To: d@e.f\r\nFrom: a@b.c\r\nSubject: s\r\n\r\nQo: body\r\n");
  // A header without a hidden copy is only logged; the others are still restored.
  EXPECT_TRUE(sink.Has("Failed to find the special IM header Bcc:"));
}

TEST(ImAddresses, CommaScanTable) {
  struct Case {
    const char* name;
    const char* value;
    const char* altered;  // null: left as it is
  };
  // Where a comma is neutralised the length stays the same: "=2C" becomes "=20", and a raw comma
  // becomes one blank, hence the two blanks before Ann.
  const Case cases[] = {
      {"encoded word with =2C outside brackets", " =?utf-8?Q?Smith=2C_Ann?= <a@b.c>",
       " =?utf-8?Q?Smith=20_Ann?= <a@b.c>"},
      {"plain ASCII with =2C and a quoted comma", " \"Smith, Ann\" <a=2Cb@c.d>", nullptr},
      {"quoted non-ASCII name with a comma", " \"Sm\xC3\xAFth, Ann\" <a@b.c>",
       " \"Sm\xC3\xAFth  Ann\" <a@b.c>"},
      {"=2C inside angle brackets stays", " =?ISO-8859-1?Q?x?= <a=2Cb@c.d>", nullptr},
      {"comma between addresses stays", " =?utf-8?Q?A?= <a@b.c>, b@c.d", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> altered = AlterImAddress(c.value);
    // Both nullopt and an unchanged copy count as left alone.
    if (c.altered == nullptr) {
      EXPECT_TRUE(!altered || *altered == c.value);
    } else {
      ASSERT_TRUE(altered);
      EXPECT_EQ(*altered, c.altered);
    }
  }
}

TEST(ImAddresses, OnlyTheAddressHeadersAreRewritten) {
  RecordingSink sink;
  std::string content =
      "From: =?utf-8?Q?A=2CB?= <a@b.c>\r\nSubject: =?utf-8?Q?A=2CB?=\r\n"
      "Return-Receipt-To: =?utf-8?Q?R=2CS?= <r@s.t>\r\n\r\n=?utf-8?Q?A=2CB?=\r\n";
  AlterImAddresses(content, sink);
  // The same encoded word stands in From, Subject and the body, and only the one in From loses its
  // "=2C".
  EXPECT_EQ(content,
            "From: =?utf-8?Q?A=20B?= <a@b.c>\r\nSubject: =?utf-8?Q?A=2CB?=\r\n"
            "Return-Receipt-To: =?utf-8?Q?R=20S?= <r@s.t>\r\n\r\n=?utf-8?Q?A=2CB?=\r\n");
  EXPECT_TRUE(sink.events.empty());
}

}  // namespace
}  // namespace drelm::engine::resend
