// report_paths.h - where the engine's report files live and the computer's names they carry.
//
// Machine paths follow DRELM_ROOT (unset: "/"), so tests and demos run in a temporary tree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace drelm::engine::report {

// RootPath - $DRELM_ROOT followed by relative ("var/log/drelm" gives "$DRELM_ROOT/var/log/drelm").
[[nodiscard]] std::string RootPath(std::string_view relative);

// SystemLogFolder - $DRELM_ROOT/var/log/drelm, the engine's log folder when none is set.
[[nodiscard]] std::u16string SystemLogFolder();

// JoinPath - folder and name with one "/" between them.
[[nodiscard]] std::u16string JoinPath(std::u16string_view folder, std::u16string_view name);

// Utf8Prefix - the longest start of text of at most bytes bytes that ends on a character
// boundary.
[[nodiscard]] std::string_view Utf8Prefix(std::string_view text, size_t bytes) noexcept;

// ComputerShortName - the host name up to its first dot; empty when it cannot be read.
[[nodiscard]] std::string ComputerShortName();

// ComputerDnsDomain - the resolver's canonical name of this host after its first dot (empty
// when the name has no domain); nullopt when the host name cannot be read. May block for the
// resolver's time-out.
[[nodiscard]] std::optional<std::u16string> ComputerDnsDomain();

}  // namespace drelm::engine::report
