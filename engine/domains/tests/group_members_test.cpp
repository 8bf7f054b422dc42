// Member lists: the matching rule, case folding beyond ASCII, address lists, domain names, and
// a refresh that swaps lists while readers test membership.
#include "engine/domains/group_members.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "common/directory/directory.h"
#include "engine/domains/domain_match.h"
#include "engine/domains/group_loader.h"

namespace drelm::engine::domains {
namespace {

TEST(FindGroupMember, MatchesMailWhateverTheNameAndNameOnlyWithoutMail) {
  GroupMemberList list;
  list.Add({u"Ann Smith", u"Ann.Smith@Example.com"});
  list.Add({u"Bob Jones", std::nullopt});
  list.Add({u"Jörg Müller", u"joerg@example.com"});
  list.Add({std::nullopt, std::nullopt});  // nothing to match: not kept
  EXPECT_EQ(list.Size(), 3u);
  struct Case {
    const char* name;
    std::u16string_view name16;
    std::u16string_view mail;
    bool expected;
  };
  const Case cases[] = {
      {"mail_other_case", u"", u"ann.smith@EXAMPLE.COM", true},
      {"mail_matches_whatever_the_name", u"Someone Else", u"ann.smith@example.com", true},
      {"name_alone", u"ANN SMITH", u"", true},
      {"name_with_other_mail_does_not_match", u"Ann Smith", u"ann@other.org", false},
      {"name_of_member_without_mail_with_any_mail", u"bob jones", u"bob@other.org", true},
      {"name_beyond_ascii_folded", u"JÖRG MÜLLER", u"", true},
      {"part_of_a_mail", u"", u"smith@example.com", false},
      {"mail_with_blank", u"", u" ann.smith@example.com", false},
      {"neither_given", u"", u"", false},
  };
  // The directory helpers' form of the test over the same members must agree (ASCII rows; the
  // engine's form also folds letters beyond ASCII).
  common::GroupMemberList records;
  for (const GroupMember& member : list.Members())
    records.push_back(common::MakeGroupMemberRecord(member.name, member.mail));
  const auto given = [](std::u16string_view text) -> std::optional<std::u16string> {
    if (text.empty()) return std::nullopt;
    return std::u16string(text);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindGroupMember(&list, c.name16, c.mail), c.expected);
    const bool ascii = std::all_of(c.name16.begin(), c.name16.end(), [](char16_t u) { return u < 0x80; });
    if (!ascii) continue;
    const auto name = given(c.name16);
    const auto mail = given(c.mail);
    EXPECT_EQ(common::FindGroupMember(records, name ? name->c_str() : nullptr,
                                      mail ? mail->c_str() : nullptr),
              c.expected)
        << "the directory helpers' form";
  }
  EXPECT_FALSE(FindGroupMember(nullptr, u"Ann Smith", u"ann.smith@example.com"));
}

TEST(ParseAddressList, CutsAtCommasAndTrimsEachPiece) {
  const GroupMemberList list = ParseAddressList(u"a@example.com,b@example.com, c@example.com ,,\t,d@example.com");
  ASSERT_EQ(list.Size(), 4u);
  EXPECT_EQ(*list.Members()[2].mail, u"c@example.com");
  EXPECT_FALSE(list.Members()[2].name.has_value());
  // A blank after the comma no longer makes the member unmatchable.
  EXPECT_TRUE(list.Contains(u"", u"C@example.com"));
  EXPECT_TRUE(list.Contains(u"", u"d@example.com"));
  EXPECT_EQ(ParseAddressList(u" , ,").Size(), 0u);
}

TEST(DomainNameMatches, ExactSubdomainOrFirstLabel) {
  struct Case {
    const char* name;
    std::u16string_view configured;
    std::u16string_view sender;
    bool expected;
  };
  const Case cases[] = {
      {"exact", u"example.com", u"example.com", true},
      {"other_case", u"example.com", u"EXAMPLE.Com", true},
      {"leading_at_ignored", u"@example.com", u"example.com", true},
      {"subdomain", u"example.com", u"mail.example.com", true},
      {"deep_subdomain", u"@Example.com", u"a.b.example.com", true},
      {"suffix_without_dot", u"example.com", u"badexample.com", false},
      {"configured_as_prefix", u"example.com", u"example.com.evil.net", false},
      {"parent_of_configured", u"mail.example.com", u"example.com", false},
      {"first_label", u"example", u"example.org", true},
      {"first_label_with_at", u"@EXAMPLE", u"example.co.uk", true},
      {"first_label_is_whole", u"example", u"example", true},
      {"first_label_prefix_only", u"example", u"examples.org", false},
      {"first_label_not_first", u"example", u"mail.example.org", false},
      {"empty_configured", u"", u"example.com", false},
      {"only_at_configured", u"@", u"example.com", false},
      {"empty_sender", u"example.com", u"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DomainNameMatches(c.configured, c.sender), c.expected);
  }
}

// Readers that hold a list keep it alive while a refresh swaps in new lists; every reader sees
// a whole list (the sender is in all of them).
TEST(GroupSlot, ReadersSeeWholeListsWhileRefreshesSwapThem) {
  GroupSlot slot(0);
  auto makeList = [](int generation) {
    auto list = std::make_shared<GroupMemberList>();
    for (int i = 0; i < 200; ++i) {
      list->Add({std::nullopt, u"user" + std::u16string(1, u'a' + i % 26) + u"@example.com"});
    }
    list->Add({std::nullopt, u"sender@example.com"});
    list->Add({std::nullopt, u"gen" + std::u16string(1, u'0' + generation % 10) + u"@example.com"});
    return list;
  };
  slot.Publish(makeList(0));
  std::atomic<bool> stop{false};
  std::atomic<int> misses{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const auto list = slot.Members();
        if (!FindGroupMember(list.get(), u"", u"SENDER@example.com")) ++misses;
      }
    });
  }
  for (int generation = 1; generation <= 200; ++generation) slot.Publish(makeList(generation));
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(misses.load(), 0);
  EXPECT_TRUE(FindGroupMember(slot.Members().get(), u"", u"gen0@example.com"));
}

}  // namespace
}  // namespace drelm::engine::domains
