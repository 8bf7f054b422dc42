// The membership test over member lists, and the member hash.
#include <gtest/gtest.h>

#include "common/directory/directory.h"

namespace drelm::common {
namespace {

TEST(HashWideString, EmptyIsZeroAndCaseMatters) {
  EXPECT_EQ(HashWideString(u""), 0u);
  EXPECT_NE(HashWideString(u"a"), 0u);
  EXPECT_NE(HashWideString(u"alice@x"), HashWideString(u"Alice@x"));
  // One unit 0x0001: h = 1 << 24 reaches the top bit after seven shifts, so the eighth
  // shift feeds back the polynomial alone.
  EXPECT_EQ(HashWideString(u"\x0001"), 0x488781EDu);
}

TEST(FindGroupMember, MatchingRules) {
  const GroupMemberList list{
      MakeGroupMemberRecord(u"Alice", u"alice@drelm.test"),
      MakeGroupMemberRecord(u"Bob", std::nullopt),
      MakeGroupMemberRecord(std::nullopt, u"list@drelm.test"),
  };
  struct {
    const char* label;
    const char16_t* name;
    const char16_t* mail;
    bool found;
  } cases[] = {
      {"mail in other case, whatever the name", u"Someone", u"ALICE@Drelm.Test", true},
      {"same name, other mail", u"Alice", u"other@drelm.test", false},
      {"same name, no mail given", u"alice", nullptr, true},
      {"same name, record without mail", u"BOB", u"bob@drelm.test", true},
      {"mail of a list record", nullptr, u"list@drelm.test", true},
      {"part of a mail is no match", nullptr, u"alice@drelm", false},
      {"neither given", nullptr, nullptr, false},
      {"unknown", u"Carol", u"carol@drelm.test", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FindGroupMember(list, c.name, c.mail), c.found) << c.label;
  EXPECT_FALSE(FindGroupMember({}, u"Alice", u"alice@drelm.test")) << "empty list";
}

}  // namespace
}  // namespace drelm::common
