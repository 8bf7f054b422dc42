// pipe_peer.cpp - the peer rule of the pipe servers.
#include "platform/pipe/pipe_peer.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <vector>

namespace drelm::platform::pipe {

std::optional<gid_t> LookupGroupId(const std::string& name) {
  std::vector<char> buffer(1024);
  for (;;) {
    group entry{};
    group* found = nullptr;
    int rc = getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    return entry.gr_gid;
  }
}

bool UserInGroup(uid_t uid, gid_t primary, gid_t gid) {
  if (primary == gid) return true;
  std::vector<char> buffer(1024);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    int rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return false;  // no account: only its primary group counts
    break;
  }
  std::vector<gid_t> groups(32);
  for (;;) {
    int count = static_cast<int>(groups.size());
    if (getgrouplist(entry.pw_name, primary, groups.data(), &count) >= 0) {
      groups.resize(static_cast<size_t>(count));
      break;
    }
    if (static_cast<size_t>(count) <= groups.size()) groups.resize(groups.size() * 2);
    else groups.resize(static_cast<size_t>(count));
    if (groups.size() > 65536) return false;
  }
  for (gid_t g : groups) {
    if (g == gid) return true;
  }
  return false;
}

bool IsPeerAllowed(const PeerCredentials& peer, uid_t server_uid, std::optional<gid_t> pipe_group) {
  if (peer.uid == 0 || peer.uid == server_uid) return true;
  return pipe_group && UserInGroup(peer.uid, peer.gid, *pipe_group);
}

}  // namespace drelm::platform::pipe
