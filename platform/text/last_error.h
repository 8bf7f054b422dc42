// last_error.h - the calling thread's "last error", holding Win32 error codes.
//
// The engine and its helpers report many failures as Win32 codes (2 file not found, 5 access
// denied, 87 bad parameter, 234 more data, 1018 key deleted, 1460 time-out, ...). Platform
// stand-ins set the code with SetLastError; errno values are mapped with Win32FromErrno.
#pragma once

#include <cstdint>
#include <string>

namespace drelm::platform::text {

// Win32 codes used across the system.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorInvalidData = 13;
inline constexpr uint32_t kErrorOutOfMemory = 14;
inline constexpr uint32_t kErrorNoMoreFiles = 18;
inline constexpr uint32_t kErrorWriteFault = 29;
inline constexpr uint32_t kErrorReadFault = 30;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorHandleEof = 38;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorBadNetPath = 53;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorBrokenPipe = 109;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorInvalidName = 123;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorPipeBusy = 231;
inline constexpr uint32_t kErrorNoData = 232;
inline constexpr uint32_t kErrorPipeNotConnected = 233;
inline constexpr uint32_t kErrorMoreData = 234;
inline constexpr uint32_t kErrorWaitTimeout = 258;
inline constexpr uint32_t kErrorNoMoreItems = 259;
inline constexpr uint32_t kErrorOperationAborted = 995;
inline constexpr uint32_t kErrorIoPending = 997;
inline constexpr uint32_t kErrorKeyDeleted = 1018;
inline constexpr uint32_t kErrorBadlyFormedHive = 1009;  // ERROR_BADDB
inline constexpr uint32_t kErrorServiceRequestTimeout = 1053;
inline constexpr uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr uint32_t kErrorServiceNotActive = 1062;
inline constexpr uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr uint32_t kErrorServiceExists = 1073;
inline constexpr uint32_t kErrorPrivilegeNotHeld = 1314;
inline constexpr uint32_t kErrorLogonFailure = 1326;
inline constexpr uint32_t kErrorTimeout = 1460;

// GetLastError / SetLastError - the calling thread's code.
[[nodiscard]] uint32_t GetLastError() noexcept;
void SetLastError(uint32_t code) noexcept;

// Win32FromErrno - the Win32 code closest to an errno value (ENOENT 2, EACCES/EPERM 5, ...).
[[nodiscard]] uint32_t Win32FromErrno(int err) noexcept;

// SetLastErrorFromErrno - SetLastError(Win32FromErrno(err)).
void SetLastErrorFromErrno(int err) noexcept;

// SystemErrorText - the system's text for a Win32 code, in the wording Windows uses (e.g.
// 5 -> "Access is denied."); empty when the code has no text.
[[nodiscard]] std::u16string SystemErrorText(uint32_t code);

}  // namespace drelm::platform::text
