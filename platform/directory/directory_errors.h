// directory_errors.h - directory results as the HRESULTs ADSI gives for the same events, so
// callers, logs and the console see the numbers administrators know.
#pragma once

#include <cstdint>

namespace drelm::platform::directory {

using HResult = int32_t;

inline constexpr HResult kSOk = 0;
inline constexpr HResult kSFalse = 1;
inline constexpr HResult kENotImpl = static_cast<HResult>(0x80004001u);
inline constexpr HResult kENoInterface = static_cast<HResult>(0x80004002u);
inline constexpr HResult kEPointer = static_cast<HResult>(0x80004003u);
inline constexpr HResult kEFail = static_cast<HResult>(0x80004005u);
inline constexpr HResult kEAccessDenied = static_cast<HResult>(0x80070005u);
inline constexpr HResult kEOutOfMemory = static_cast<HResult>(0x8007000Eu);
inline constexpr HResult kEInvalidArg = static_cast<HResult>(0x80070057u);
inline constexpr HResult kEInsufficientBuffer = static_cast<HResult>(0x8007007Au);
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
