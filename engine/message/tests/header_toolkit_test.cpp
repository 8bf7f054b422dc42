// Tests of the raw header toolkit: line ends, lookup, unfolding, removal, parameters,
// addresses and the part walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/message/header_address.h"
#include "engine/message/header_lines.h"
#include "engine/message/header_params.h"
#include "engine/message/mime_parts.h"

namespace drelm::engine::message {
namespace {

TEST(HeaderLookup, EveryLineEndKindEndsLinesAndTheBlankLineEndsTheBlock) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"crlf", "From: a@x\r\nsubject: Hi\r\n\r\nTo: body@x\r\n"},
      {"lf", "From: a@x\nsubject: Hi\n\nTo: body@x\n"},
      {"cr", "From: a@x\rsubject: Hi\r\rTo: body@x\r"},
      {"lfcr", "From: a@x\n\rsubject: Hi\n\r\n\rTo: body@x\n\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetHeaderValue(c.text, "Subject:"), "Hi");  // any case of the name
    EXPECT_EQ(GetHeaderValue(c.text, "To:"), std::nullopt);  // only in the body
    const std::string_view body = std::string_view(c.text).substr(FindBody(c.text));
    EXPECT_EQ(body.substr(0, 3), "To:");
  }
}

// Each line end at every offset from the line's start, long lines included.
TEST(HeaderLookup, LineEndsAreFoundWhereverTheyStand) {
  for (const std::string_view end : {"\r\n", "\n", "\r", "\n\r", ""}) {
    for (size_t length = 0; length < 70; ++length) {
      for (size_t from = 0; from <= std::min<size_t>(length, 3); ++from) {
        const std::string text = std::string(length, 'x') + std::string(end) + "next\r\n";
        SCOPED_TRACE(::testing::Message() << "length " << length << ", from " << from << ", end of "
                                          << end.size());
        EXPECT_EQ(NextLineStart(text, from), length + end.size() + (end.empty() ? 6 : 0));
      }
    }
  }
}

TEST(HeaderLookup, FoldsAreUnfoldedWithTheirWhiteSpaceKept) {
  const std::string text =
      "Subject: one\r\n two\r\n\tthree\r\nX-Subject: no\r\nX: y\r\n\r\n";
  EXPECT_EQ(GetHeaderValue(text, "Subject:"), "one two\tthree");
  EXPECT_EQ(GetHeaderValueEx(text, "Subject:", true, true), "Subject: one two\tthree\r\n");
  EXPECT_EQ(GetHeaderValue(text, "X:"), "y");  // "X-Subject:" is not "X:"
  EXPECT_EQ(FindHeaderOffset(text, "X-Subject:"), 28u);
  EXPECT_EQ(GetFoldedHeaderLength(text), 28u);
  EXPECT_EQ(FindHeaderEnd(text), text.size() - 2);
}

TEST(HeaderLookup, LongValuesAreNotCut) {
  std::string to = "To: ";
  for (int i = 0; i < 400; ++i) to += "user" + std::to_string(i) + "@example.com,\r\n ";
  to += "last@example.com";
  const std::string text = to + "\r\n\r\n";
  const std::optional<std::string> list = GetHeaderAddressList(text, "To:");
  ASSERT_TRUE(list);
  EXPECT_GT(list->size(), 2047u);
  EXPECT_TRUE(list->ends_with(",last@example.com"));
}

TEST(HeaderLookup, RemoveHeaderTakesItsContinuationLines) {
  std::string text = "A: 1\r\nX-Remove: a\r\n b\r\n\tc\r\nB: 2\r\n\r\nbody";
  size_t size = text.size();
  EXPECT_EQ(RemoveHeader(text.data(), size, "x-remove:"), 21u);
  EXPECT_EQ(text.substr(0, size), "A: 1\r\nB: 2\r\n\r\nbody");
  EXPECT_EQ(RemoveHeader(text.data(), size, "X-Remove:"), std::nullopt);

  // A lone LF before and the lone CR of the blank line after would read as one line end: the
  // header's last character stays, and the headers still end where they did.
  text = "A: 1\nX-Remove: a\r\n\rbody";
  size = text.size();
  EXPECT_EQ(RemoveHeader(text.data(), size, "X-Remove:"), 12u);
  EXPECT_EQ(text.substr(0, size), "A: 1\n\n\rbody");
  EXPECT_EQ(FindBody(std::string_view(text.data(), size)), 7u);
}

TEST(HeaderList, LinesInOrderWithFoldsAndTheEndPosition) {
  const std::string text = "A: 1\r\nB: two\r\n  parts\r\nC: 3\r\n\r\nD: body";
  size_t end = 0;
  const HeaderList list = ParseHeaderList(text, &end);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].line, "B: two\r\n  parts");
  EXPECT_EQ(end, text.find("\r\n\r\n") + 2);
  EXPECT_EQ(FindHeaderInList(list, "b:"), "two\r\n  parts");
  EXPECT_EQ(GetHeaderFromList(list, "B:"), "two  parts");
  EXPECT_EQ(GetHeaderFromList(list, "D:"), std::nullopt);
}

TEST(HeaderParams, BoundaryAndFileNameAreParsedAsParameters) {
  struct Case {
    const char* name;
    std::string contentType;
    std::optional<std::string> boundary;
  };
  const std::string longBoundary(1500, 'b');
  std::vector<Case> cases = {
      {"quoted after another", "Multipart/Mixed; charset=x;\r\n boundary=\"a b;c\"", "a b;c"},
      {"token", "multipart/alternative; boundary=abc", "abc"},
      {"text type", "text/plain; boundary=abc", std::nullopt},
      {"lookalike name", "multipart/mixed; xboundary=no", std::nullopt},
      {"rfc 2231 pieces", "multipart/mixed; boundary*0=ab; boundary*1=cd", "abcd"},
      {"long", "multipart/mixed; boundary=" + longBoundary, longBoundary},
  };
  // A thread keeps the values it parsed last: values that come back, in another order and
  // past the number and the length kept, each get their own boundary.
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
      EXPECT_EQ(GetContentTypeBoundary(c.contentType, false), c.boundary);
      EXPECT_EQ(GetContentTypeBoundary("Content-Type: " + c.contentType + "\r\n\r\n", true), c.boundary);
    }
    std::reverse(cases.begin(), cases.end());
  }

  const struct {
    const char* name;
    std::string header;
    std::optional<std::string> file;
  } files[] = {
      {"quoted", "Content-Disposition: attachment; filename=\"a b.pdf\"", "a b.pdf"},
      {"after size", "Content-Disposition: attachment; size=3; FileName=x.txt", "x.txt"},
      {"rfc 2231 charset", "Content-Disposition: attachment; filename*=utf-8''%C3%A9t%C3%A9.txt",
       "\xC3\xA9t\xC3\xA9.txt"},
      {"encoded word", "Content-Disposition: attachment; filename=\"=?utf-8?q?caf=C3=A9.txt?=\"",
       "caf\xC3\xA9.txt"},
      {"none", "Content-Disposition: inline", std::nullopt},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string text = f.header + "\r\n\r\n";
    EXPECT_EQ(GetContentDispositionFileName(ParseHeaderList(text)), f.file);
  }
}

TEST(HeaderAddress, AddressesFollowTheAddressGrammar) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> addresses;
  };
  const Case cases[] = {
      {"display name in quotes", "\"Smith, John\" <john@example.com>, b@example.com",
       {"john@example.com", "b@example.com"}},
      {"display name with at", "\"boss@evil.example\" <real@example.com>", {"real@example.com"}},
      {"comment", "real@example.com (Fake <x@evil.example>)", {"real@example.com"}},
      {"group", "Team: a@example.com, b@example.com;, c@example.com",
       {"a@example.com", "b@example.com", "c@example.com"}},
      {"no address", "undisclosed-recipients:;", {}},
      {"bare", "a@example.com", {"a@example.com"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseAddressList(c.text, false), c.addresses);
  }
  EXPECT_EQ(GetAddress(std::string_view("\"A B\" <a@x.example>"), true), "<a@x.example>");
  EXPECT_EQ(GetAddress(std::u16string_view(u"\"A B\" <a@x.example>"), false), u"a@x.example");
  EXPECT_EQ(GetAddress(std::string_view("nobody"), false), std::nullopt);
  EXPECT_EQ(GetHeaderAddress("From: \"Q\" <q@x.example>\r\n\r\n", "From:"), "q@x.example");
}

// A thread keeps the lists it parsed last: texts that come back, in another order, with and
// without brackets, past the number kept and past the length kept, each get their own addresses.
TEST(HeaderAddress, TextsParsedAgainGetTheirOwnAddresses) {
  std::string longList;
  std::vector<std::string> longAddresses;
  for (int i = 0; longList.size() < 3000; ++i) {
    const std::string address = "member" + std::to_string(i) + "@example.com";
    longList += (i == 0 ? "" : ", ") + ("\"Member " + std::to_string(i) + "\" <" + address + ">");
    longAddresses.push_back(address);
  }
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> addresses;
  };
  std::vector<Case> cases = {
      {"from", "Anna <a@x.example>", {"a@x.example"}},
      {"to", "b@y.example, c@y.example", {"b@y.example", "c@y.example"}},
      {"folded to", "b@y.example,\r\n c@y.example", {"b@y.example", "c@y.example"}},
      {"cc", "Team: d@z.example;", {"d@z.example"}},
      {"sender", "e@x.example", {"e@x.example"}},
      {"reply-to", "\"f@evil.example\" <f@x.example>", {"f@x.example"}},
      {"long", longList, longAddresses},
  };
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
      std::vector<std::string> bracketed;
      for (const std::string& address : c.addresses) bracketed.push_back("<" + address + ">");
      EXPECT_EQ(ParseAddressList(c.text, round == 1), round == 1 ? bracketed : c.addresses);
    }
    std::reverse(cases.begin(), cases.end());
  }
}

TEST(HeaderAddress, DomainTest) {
  EXPECT_EQ(IsAddressInDomain("a@Example.COM", "@example.com"), 0);
  EXPECT_EQ(IsAddressInDomain("a@example.com.au", "example.com"), 0);  // prefix, as configured
  EXPECT_EQ(IsAddressInDomain("a@other.com", "example.com"), -1);
  EXPECT_EQ(IsAddressInDomain("postmaster", "example.com"), 1);
}

TEST(MimeWalk, DelimitersOnlyAtLineStartAndWithCase) {
  const std::string body =
      "preamble --b not here\r\n"
      "--b\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "one --b\r\n"
      "--bx is text\r\n"
      "--B is text\r\n"
      "--b  \r\n"
      "\r\n"
      "two\r\n"
      "--b--\r\n"
      "epilogue\r\n";
  const MimeWalk walk = WalkMimeParts(body, "b", true, false);
  EXPECT_FALSE(walk.limited);
  ASSERT_EQ(walk.parts.size(), 2u);
  EXPECT_EQ(walk.parts[0].copy, "one --b\r\n--bx is text\r\n--B is text");
  EXPECT_EQ(walk.parts[0].headers.size(), 1u);
  EXPECT_EQ(walk.parts[1].copy, "two");
  EXPECT_TRUE(walk.parts[1].headers.empty());
  EXPECT_EQ(body.substr(walk.parts[1].bodyStart, walk.parts[1].length), "two");
}

// Delimiter lines after every kind of line end (LF, CR LF, a lone CR, LF CR), beside dashes
// within lines and lines that begin with a dash but are no delimiter.
TEST(MimeWalk, DelimitersAfterEveryLineEndAndBesideDashesWithinLines) {
  const std::string body =
      "pre-amble - --b\r"
      "--b\r"
      "\r"
      "one-two --b\n"
      "--b\n\r"
      "three\n"
      "-- no delimiter, -b\r\n"
      "-b\r\n"
      "--b\r\n"
      "\r\n"
      "four-\n"
      "--b--\n"
      "epi-logue\n";
  const MimeWalk walk = WalkMimeParts(body, "b", true, false);
  EXPECT_FALSE(walk.limited);
  ASSERT_EQ(walk.parts.size(), 3u);
  EXPECT_EQ(walk.parts[0].copy, "one-two --b");
  EXPECT_EQ(walk.parts[1].copy, "three\n-- no delimiter, -b\r\n-b");
  EXPECT_EQ(walk.parts[2].copy, "four-");
  const MimeDelimiters found = FindMimeDelimiters(body, 0, body.size(), "b");
  EXPECT_EQ(found.parts, 3u);
  EXPECT_EQ(found.lines.size(), 4u);
  ASSERT_TRUE(found.close.has_value());
  EXPECT_EQ(body.substr(*found.close, 5), "--b--");
}

// Nested - a multipart nested depth levels deep, each level one part around the next.
std::string Nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=b" +
            std::to_string(i + 1) + "\r\n\r\n";
    close = "\r\n--b" + std::to_string(i) + "--" + close;
  }
  return open + "--b" + std::to_string(depth) + "\r\n\r\nleaf\r\n--b" + std::to_string(depth) +
         "--" + close;
}

TEST(MimeWalk, RecursionIsBoundedInDepthAndParts) {
  MimeWalk walk = WalkMimeParts(Nested(3), "b0", false, true);
  EXPECT_FALSE(walk.limited);
  ASSERT_EQ(walk.parts.size(), 1u);
  EXPECT_EQ(walk.parts[0].parts.at(0).parts.at(0).parts.size(), 1u);

  walk = WalkMimeParts(Nested(40), "b0", false, true);
  EXPECT_TRUE(walk.limited);
  size_t depth = 0;
  for (const std::vector<MimePart>* level = &walk.parts; !level->empty(); level = &level->front().parts)
    ++depth;
  EXPECT_EQ(depth, kMaxMimeDepth);

  std::string many;
  for (int i = 0; i < 300; ++i) many += "--m\r\n\r\npart\r\n";
  walk = WalkMimeParts(many + "--m--\r\n", "m", false, false);
  EXPECT_TRUE(walk.limited);
  EXPECT_EQ(walk.parts.size(), kMaxMimeParts);
}

}  // namespace
}  // namespace drelm::engine::message
