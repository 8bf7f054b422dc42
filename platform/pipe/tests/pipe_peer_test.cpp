// Who may use a pipe: root, the server's user, members of the pipe group.
#include "platform/pipe/pipe_peer.h"

#include <gtest/gtest.h>

namespace drelm::platform::pipe {
namespace {

TEST(PipePeerTest, PeerRule) {
  const uid_t server = 1234;
  const gid_t group = 995;
  struct Case {
    const char* name;
    PeerCredentials peer;
    std::optional<gid_t> pipe_group;
    bool allowed;
  };
  const Case cases[] = {
      {"root", {1, 0, 0}, group, true},
      {"the server's own user", {1, server, 4321}, group, true},
      {"primary group is the pipe group", {1, 54321, group}, group, true},
      {"stranger", {1, 65534, 65534}, group, false},
      {"stranger without a pipe group", {1, 65534, 65534}, std::nullopt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPeerAllowed(c.peer, server, c.pipe_group), c.allowed) << c.name;
}

TEST(PipePeerTest, SupplementaryGroupsComeFromTheAccount) {
  EXPECT_FALSE(UserInGroup(65534, 65534, 54321));
  EXPECT_FALSE(UserInGroup(424242, 424242, 54321));  // no such account: only its primary group
  EXPECT_TRUE(UserInGroup(424242, 54321, 54321));
  EXPECT_TRUE(LookupGroupId("root").has_value());
  EXPECT_FALSE(LookupGroupId("no-such-group-here").has_value());
}

}  // namespace
}  // namespace drelm::platform::pipe
