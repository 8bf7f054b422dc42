// postfix_applier.h - makes a Postfix instance call the milter host, or stop calling it.
//
// The binding records say whether an instance's mail goes through the engine; Postfix learns
// it here: the instance's milter socket is put into (or taken out of) both smtpd_milters and
// non_smtpd_milters. It goes first, so that a milter after it - a DKIM signer - signs the
// message with its disclaimer; where it already stands it stays (the administrator may have
// moved it), and every other milter stays where it is. With the socket in place
// milter_default_action is tempfail, so mail waits rather than pass unprocessed when the milter
// host is down. A running Postfix then reloads. postconf and postfix are run by argv, never
// through a shell; nothing is written or reloaded when the lists are already right.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace drelm::setup::binding {

// SplitMilterList - the entries of a milter list (separated by commas or white space; an entry
// in braces stays whole).
[[nodiscard]] std::vector<std::string> SplitMilterList(std::string_view list);

// WithMilter - the list with socket in it once (present: at the front when it was missing,
// else where it first stood) or without any copy of it.
[[nodiscard]] std::string WithMilter(std::string_view list, std::string_view socket, bool present);

// ApplyMilter - brings the Postfix at configuration to the wanted state; 0, or an HRESULT
// with the reason in *error.
int32_t ApplyMilter(const std::string& configuration, const std::string& socket, bool present,
                    std::string* error);

}  // namespace drelm::setup::binding
