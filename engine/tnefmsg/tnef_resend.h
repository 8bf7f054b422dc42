// tnef_resend.h - the check a message gets when it comes to the server again: a TNEF message the
// engine already rewrote carries its processed marker and is left alone; one whose TNEF data
// holds a line that a mail transport would alter needs converting first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/insert/insert_types.h"

namespace drelm::engine::tnefmsg {

// Results of CheckTnefResend.
inline constexpr int kTnefNotProcessed = 0;
inline constexpr int kTnefProcessed = 1;
inline constexpr int kTnefNeedsConversion = -1;

// TnefResendCheck - the result and, for a processed message, the recipient list text of its
// marker (for the resend code to restore the recipients from, when it trusts the message).
struct TnefResendCheck {
  int result = kTnefNotProcessed;
  std::optional<std::string> recipients;
};

// CheckTnefResend - the check over a message's content. With conversionCheck, TNEF data holding
// CR LF "." or CR LF "begin  " gives kTnefNeedsConversion; the data is never altered here.
[[nodiscard]] TnefResendCheck CheckTnefResend(std::string_view content, bool conversionCheck,
                                              insert::InsertSink& sink);

}  // namespace drelm::engine::tnefmsg
