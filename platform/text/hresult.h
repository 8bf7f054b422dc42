// hresult.h - the COM result codes (HRESULTs) that several modules return, in one place.
//
// The engine and its helpers report many results as HRESULTs: 0 S_OK, 1 S_FALSE, negative values
// failures, and Win32 codes carried as 0x8007xxxx. Modules with codes of their own (the
// directory's ADSI codes, the disclaimer steps' results) declare those beside their code and take
// the shared ones from here.
#pragma once

#include <cstdint>

namespace drelm::platform::text {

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

// HResultFromWin32 - a positive Win32 code e as the HRESULT 0x80070000 | (e & 0xFFFF); 0 and
// negative values (already HRESULTs) pass unchanged.
[[nodiscard]] constexpr HResult HResultFromWin32(int32_t e) noexcept {
  return e <= 0 ? e : static_cast<HResult>(0x80070000u | (static_cast<uint32_t>(e) & 0xFFFFu));
}

}  // namespace drelm::platform::text
