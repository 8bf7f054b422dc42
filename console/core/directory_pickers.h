// directory_pickers.h - choosing a user, group or computer from the directory.
//
// The host shows the picker (a search of the directory by kind); these functions keep what the
// callers rely on: which kinds each wrapper offers, the text handed back by result kind (0 the
// name, 1 the class, 2 the path, 3 the principal name or else the mail), one more try with the
// target computer added when the first failed, and a cancelled picker as S_FALSE with an empty
// text, never tried again.
#pragma once

#include <cstdint>
#include <string>

#include "console/core/console_host.h"

namespace drelm::console {

// The filters of the wrappers (the uplevel and downlevel object kinds).
inline constexpr uint32_t kPickUsersUplevel = 0x2;
inline constexpr uint32_t kPickUsersDownlevel = 0x80000001u;
inline constexpr uint32_t kPickGroupsUplevel = 0x3C4;
inline constexpr uint32_t kPickGroupsDownlevel = 0x80000006u;
inline constexpr uint32_t kPickComputersUplevel = 0x800;
inline constexpr uint32_t kPickComputersDownlevel = 0x80000008u;
// The extra scope of the second try: the target computer.
inline constexpr uint32_t kPickTargetComputerScope = 0x1;

// PickDirectoryObjects - the picker for the objects the filters name; *out the first chosen
// object's text by result kind. S_OK (possibly with an empty text), S_FALSE when cancelled, or
// the failure.
int32_t PickDirectoryObjects(ConsoleHost& host, int result_kind, uint32_t extra_scope, uint32_t uplevel,
                             uint32_t downlevel, std::u16string* out);

int32_t PickDirectoryUsers(ConsoleHost& host, std::u16string* out);
int32_t PickDirectoryGroups(ConsoleHost& host, std::u16string* out, int result_kind);
int32_t PickDirectoryComputers(ConsoleHost& host, std::u16string* out, int result_kind);
int32_t PickDomainComputers(ConsoleHost& host, std::u16string* out);

// GetDnsHostName - the computer picker, then the chosen computer's "dNSHostName"; true when a
// name was found (*name set).
bool GetDnsHostName(ConsoleHost& host, std::u16string* name);

}  // namespace drelm::console
