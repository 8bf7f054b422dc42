// pipe_peer.h - who may talk to a pipe server.
//
// A local client is served when the kernel's SO_PEERCRED says it runs as root, as the server's
// own user, or as a user whose groups (primary group, or any group getgrouplist reports for
// the account) include the pipe group "drelm". Everyone else is refused before a byte of the
// request is read.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/pipe/pipe_connection.h"

namespace drelm::platform::pipe {

// The group that may use the product's pipes.
inline constexpr const char* kPipeGroupName = "drelm";

// LookupGroupId - the id of a group name; nullopt when it does not exist.
[[nodiscard]] std::optional<gid_t> LookupGroupId(const std::string& name);

// UserInGroup - the account of uid has gid among its groups (primary gid included).
[[nodiscard]] bool UserInGroup(uid_t uid, gid_t primary, gid_t gid);

// IsPeerAllowed - the rule above; pipe_group nullopt allows only root and the server's user.
[[nodiscard]] bool IsPeerAllowed(const PeerCredentials& peer, uid_t server_uid, std::optional<gid_t> pipe_group);

}  // namespace drelm::platform::pipe
