// last_error.cpp - the thread's last-error code, the errno mapping and the system texts.
//
// The code is thread-local, as GetLastError's is on Windows: one thread's failure never shows in
// another's GetLastError. The texts are Windows' own wording for each code, so the log lines and
// messages built from them read the same whichever system wrote them.
#include "platform/text/last_error.h"

#include <cerrno>

namespace drelm::platform::text {
namespace {

thread_local uint32_t t_last_error = kErrorSuccess;

// Codes with a text but no name in the header.
constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorNotSameDevice = 17;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorDirNotEmpty = 145;
constexpr uint32_t kErrorBusy = 170;
constexpr uint32_t kErrorFilenameTooLong = 206;
constexpr uint32_t kErrorNoUnicodeTranslation = 1113;
constexpr uint32_t kErrorIoDevice = 1117;

struct ErrorText {
  uint32_t code;
  const char16_t* text;
};

constexpr ErrorText kTexts[] = {
    {kErrorSuccess, u"The operation completed successfully."},
    {kErrorFileNotFound, u"The system cannot find the file specified."},
    {kErrorPathNotFound, u"The system cannot find the path specified."},
    {kErrorTooManyOpenFiles, u"The system cannot open the file."},
    {kErrorAccessDenied, u"Access is denied."},
    {kErrorInvalidHandle, u"The handle is invalid."},
    {kErrorNotEnoughMemory, u"Not enough memory resources are available to process this command."},
    {kErrorInvalidData, u"The data is invalid."},
    {kErrorOutOfMemory, u"Not enough memory resources are available to complete this operation."},
    {kErrorNotSameDevice, u"The system cannot move the file to a different disk drive."},
    {kErrorNoMoreFiles, u"There are no more files."},
    {kErrorWriteFault, u"The system cannot write to the specified device."},
    {kErrorReadFault, u"The system cannot read from the specified device."},
    {kErrorGenFailure, u"A device attached to the system is not functioning."},
    {kErrorSharingViolation,
     u"The process cannot access the file because it is being used by another process."},
    {kErrorHandleEof, u"Reached the end of the file."},
    {kErrorNotSupported, u"The request is not supported."},
    {kErrorBadNetPath, u"The network path was not found."},
    {kErrorFileExists, u"The file exists."},
    {kErrorInvalidParameter, u"The parameter is incorrect."},
    {kErrorBrokenPipe, u"The pipe has been ended."},
    {kErrorDiskFull, u"There is not enough space on the disk."},
    {kErrorInsufficientBuffer, u"The data area passed to a system call is too small."},
    {kErrorInvalidName, u"The filename, directory name, or volume label syntax is incorrect."},
    {kErrorDirNotEmpty, u"The directory is not empty."},
    {kErrorBusy, u"The requested resource is in use."},
    {kErrorAlreadyExists, u"Cannot create a file when that file already exists."},
    {kErrorFilenameTooLong, u"The filename or extension is too long."},
    {kErrorPipeBusy, u"All pipe instances are busy."},
    {kErrorNoData, u"The pipe is being closed."},
    {kErrorPipeNotConnected, u"No process is on the other end of the pipe."},
    {kErrorMoreData, u"More data is available."},
    {kErrorWaitTimeout, u"The wait operation timed out."},
    {kErrorNoMoreItems, u"No more data is available."},
    {kErrorOperationAborted,
     u"The I/O operation has been aborted because of either a thread exit or an application "
     u"request."},
    {kErrorIoPending, u"Overlapped I/O operation is in progress."},
    {kErrorBadlyFormedHive, u"The configuration registry database is corrupt."},
    {kErrorKeyDeleted,
     u"Illegal operation attempted on a registry key that has been marked for deletion."},
    {kErrorServiceRequestTimeout,
     u"The service did not respond to the start or control request in a timely fashion."},
    {kErrorServiceAlreadyRunning, u"An instance of the service is already running."},
    {kErrorServiceDoesNotExist, u"The specified service does not exist as an installed service."},
    {kErrorServiceNotActive, u"The service has not been started."},
    {kErrorServiceExists, u"The specified service already exists."},
    {kErrorLogonFailure, u"Logon failure: unknown user name or bad password."},
    {kErrorNoUnicodeTranslation,
     u"No mapping for the Unicode character exists in the target multi-byte code page."},
    {kErrorIoDevice, u"The request could not be performed because of an I/O device error."},
    {kErrorPrivilegeNotHeld, u"A required privilege is not held by the client."},
    {kErrorTimeout, u"This operation returned because the timeout period expired."},
};

}  // namespace

uint32_t GetLastError() noexcept { return t_last_error; }

void SetLastError(uint32_t code) noexcept { t_last_error = code; }

uint32_t Win32FromErrno(int err) noexcept {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EXDEV: return kErrorNotSameDevice;
    case EEXIST: return kErrorFileExists;
    case EINVAL: return kErrorInvalidParameter;
    case EPIPE:
    case ECONNRESET: return kErrorBrokenPipe;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case ERANGE: return kErrorInsufficientBuffer;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EBUSY: return kErrorBusy;
    case ETXTBSY: return kErrorSharingViolation;
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    case ENOTCONN: return kErrorPipeNotConnected;
    // A socket with no listener is a pipe with no server instance: "not found" there too.
    case ECONNREFUSED: return kErrorFileNotFound;
    case ETIMEDOUT: return kErrorTimeout;
    case ECANCELED:
    case EINTR: return kErrorOperationAborted;
    case ENOSYS:
    case ENOTSUP: return kErrorNotSupported;
    case EILSEQ: return kErrorNoUnicodeTranslation;
    case EIO: return kErrorIoDevice;
    case EAGAIN: return kErrorNoData;
    default: return kErrorGenFailure;
  }
}

void SetLastErrorFromErrno(int err) noexcept { SetLastError(Win32FromErrno(err)); }

std::u16string SystemErrorText(uint32_t code) {
  for (const ErrorText& e : kTexts) {
    if (e.code == code) return e.text;
  }
  return {};
}

}  // namespace drelm::platform::text
