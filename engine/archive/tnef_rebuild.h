// tnef_rebuild.h - a TNEF message rebuilt as plain MIME for the archive.
//
// The rebuilt message keeps the original's header lines (as they stand; the ones that describe
// the TNEF body are replaced) and holds a multipart/mixed body: the RTF, plain and HTML bodies
// of the TNEF stream, each quoted-printable in its own charset, then every attachment with data
// in base64. The stream is trusted only when its correlation key matches the message's
// "X-MS-TNEF-Correlator:", and only a stream that decodes whole is rebuilt: anything less, and
// the archive keeps the raw message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/insert/insert_types.h"

namespace drelm::engine::archive {

// RebuildTnefMessageAsMime - the rebuilt message text; nullopt (logged) when it cannot be made.
[[nodiscard]] std::optional<std::string> RebuildTnefMessageAsMime(const insert::MailDetails& details);

// QuotedPrintable - bytes in the quoted-printable encoding (RFC 2045) with CR LF line breaks;
// CR LF pairs of the text stay hard line breaks.
[[nodiscard]] std::string QuotedPrintable(std::string_view bytes);

}  // namespace drelm::engine::archive
