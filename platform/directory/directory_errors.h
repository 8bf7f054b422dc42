// directory_errors.h - directory results as the HRESULTs ADSI gives for the same events, so
// callers, logs and the console see the numbers administrators know.
#pragma once

#include <cstdint>

#include "platform/text/hresult.h"

namespace drelm::platform::directory {

// The shared codes (platform/text/hresult.h), then the directory's own.
using text::HResult;
using text::kEAccessDenied;
using text::kEFail;
using text::kEInsufficientBuffer;
using text::kEInvalidArg;
using text::kENoInterface;
using text::kENotImpl;
using text::kEOutOfMemory;
using text::kEPointer;
using text::kSFalse;
using text::kSOk;
inline constexpr HResult kELogonFailure = static_cast<HResult>(0x8007052Eu);   // bad user/password
inline constexpr HResult kETimeout = static_cast<HResult>(0x800705B4u);
inline constexpr HResult kEDsOperationsError = static_cast<HResult>(0x80072020u);
inline constexpr HResult kEDsProtocolError = static_cast<HResult>(0x80072021u);
inline constexpr HResult kEDsTimeLimitExceeded = static_cast<HResult>(0x80072022u);
inline constexpr HResult kEDsSizeLimitExceeded = static_cast<HResult>(0x80072023u);
inline constexpr HResult kEDsNoSuchObject = static_cast<HResult>(0x80072030u);
inline constexpr HResult kEDsInvalidDnSyntax = static_cast<HResult>(0x80072032u);
inline constexpr HResult kEDsServerDown = static_cast<HResult>(0x8007203Au);
inline constexpr HResult kEDsFilterUnknown = static_cast<HResult>(0x8007203Eu);
inline constexpr HResult kEDsBusy = static_cast<HResult>(0x8007200Eu);
inline constexpr HResult kEDsUnavailable = static_cast<HResult>(0x8007200Fu);
inline constexpr HResult kEAdsBadPathname = static_cast<HResult>(0x80005000u);
inline constexpr HResult kEAdsPropertyNotFound = static_cast<HResult>(0x8000500Du);
inline constexpr HResult kSAdsNoMoreRows = 0x00005012;

// HResultFromLdap - the HRESULT of an LDAP result code (0 is S_OK).
[[nodiscard]] HResult HResultFromLdap(int ldap_code) noexcept;

}  // namespace drelm::platform::directory
