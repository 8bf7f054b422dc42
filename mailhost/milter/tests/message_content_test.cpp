// message_content_test.cpp - header parsing and the net change handed to the MTA.
#include "mailhost/milter/message_content.h"

#include <gtest/gtest.h>

namespace drelm::mailhost {
namespace {

// A value starts right after the colon and keeps its spaces and folds; only the first empty line
// divides, so the second one belongs to the body. FindHeader finds "B" by "b".
TEST(ParseMessage, KeepsFoldsLeadingSpaceAndBody) {
  const ParsedMessage m = ParseMessage("A: 1\r\nB:  x\r\n\ty\r\nc:\r\n\r\nbody\r\n\r\nmore");
  ASSERT_EQ(m.headers.size(), 3u);
  EXPECT_EQ(m.headers[0], (HeaderField{"A", " 1"}));
  EXPECT_EQ(m.headers[1], (HeaderField{"B", "  x\r\n\ty"}));
  EXPECT_EQ(m.headers[2], (HeaderField{"c", ""}));
  EXPECT_EQ(m.body, "body\r\n\r\nmore");
  EXPECT_EQ(FindHeader(m, "b").value_or("-"), "  x\r\n\ty");
}

// A line without a colon ends the fields even with no empty line before it. It stays in the body,
// and "B: 2" after it is no longer a field.
TEST(ParseMessage, NonFieldLineStartsTheBody) {
  const ParsedMessage m = ParseMessage("A: 1\r\nno colon here\r\nB: 2\r\n");
  ASSERT_EQ(m.headers.size(), 1u);
  EXPECT_EQ(m.body, "no colon here\r\nB: 2\r\n");
}

// An edit holds a name, the occurrence among that name's fields counted from 1, and the value;
// occurrence 0 adds a field and nullopt deletes one. Surplus fields go from the last, so the lower
// numbers still hold. Removing the first of two X fields therefore shows as X 1 rewritten to " 2"
// and X 2 deleted.
TEST(NetChange, HeaderEditsByNameAndOccurrence) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    std::vector<HeaderEdit> edits;
  };
  const Case cases[] = {
      {"unchanged", "A: 1\r\n\r\n", "A: 1\r\n\r\n", {}},
      {"changed in place", "A: 1\r\nA: 2\r\n\r\n", "A: 1\r\nA: 3\r\n\r\n", {{"A", 2, " 3"}}},
      {"name case ignored", "Subject: x\r\n\r\n", "SUBJECT: x\r\n\r\n", {}},
      {"surplus deleted from the last", "X: 1\r\nX: 2\r\nX: 3\r\n\r\n", "X: 1\r\n\r\n",
       {{"X", 3, std::nullopt}, {"X", 2, std::nullopt}}},
      {"new added at the end", "A: 1\r\n\r\n", "N: n\r\nA: 1\r\nA: 2\r\n\r\n",
       {{"A", 0, " 2"}, {"N", 0, " n"}}},
      // A name whose first field stands among the unchanged ones is still edited by occurrence.
      {"later occurrence changed", "X: 1\r\nB: b\r\nX: 2\r\n\r\n", "X: 1\r\nB: b\r\nX: 3\r\nC: c\r\n\r\n",
       {{"X", 2, " 3"}, {"C", 0, " c"}}},
      {"earlier occurrence removed", "A: 1\r\nX: 1\r\nB: 2\r\nX: 2\r\n\r\n", "A: 1\r\nB: 2\r\nX: 2\r\n\r\n",
       {{"X", 1, " 2"}, {"X", 2, std::nullopt}}},
  };
  for (const auto& c : cases) {
    const MessageChange change = NetChange(ParseMessage(c.before), ParseMessage(c.after), {}, {});
    EXPECT_EQ(change.headers, c.edits) << c.name;
    EXPECT_FALSE(change.body) << c.name;
  }
}

// Recipients are compared by count, not order: b@x goes from two to one, so it is removed once,
// while a@x only moved and yields nothing.
TEST(NetChange, BodyAndRecipientsAsMultisets) {
  const ParsedMessage after = ParseMessage("A: 1\r\n\r\nnew\r\n");
  const MessageChange change =
      NetChange(ParseMessage("A: 1\r\n\r\nold\r\n"), after, {"a@x", "b@x", "b@x"}, {"b@x", "c@x", "a@x"});
  EXPECT_EQ(change.body.value_or("-"), "new\r\n");
  EXPECT_EQ(change.addedRecipients, std::vector<std::string>{"c@x"});
  EXPECT_EQ(change.removedRecipients, std::vector<std::string>{"b@x"});
  EXPECT_TRUE(NetChange(ParseMessage("A: 1\r\n\r\nx"), ParseMessage("A: 1\r\n\r\nx"), {"a"}, {"a"}).Empty());
}

}  // namespace
}  // namespace drelm::mailhost
