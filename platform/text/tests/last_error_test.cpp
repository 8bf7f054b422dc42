// The thread's last error: per-thread storage, the errno mapping and the system's wording.
#include "platform/text/last_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace drelm::platform::text {
namespace {

TEST(LastError, IsPerThread) {
  SetLastError(kErrorAccessDenied);
  uint32_t seen_in_other = 99;
  std::thread other([&] {
    seen_in_other = GetLastError();
    SetLastError(kErrorTimeout);
  });
  other.join();
  EXPECT_EQ(seen_in_other, kErrorSuccess);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

TEST(LastError, MapsErrno) {
  const std::pair<int, uint32_t> cases[] = {
      {0, kErrorSuccess},           {ENOENT, kErrorFileNotFound},
      {ENOTDIR, kErrorPathNotFound}, {EACCES, kErrorAccessDenied},
      {EPERM, kErrorAccessDenied},  {ENOMEM, kErrorNotEnoughMemory},
      {EEXIST, kErrorFileExists},   {EINVAL, kErrorInvalidParameter},
      {EPIPE, kErrorBrokenPipe},    {ETIMEDOUT, kErrorTimeout},
      {EBADF, kErrorInvalidHandle},
  };
  for (const auto& [err, code] : cases) EXPECT_EQ(Win32FromErrno(err), code) << err;
  SetLastErrorFromErrno(ENOENT);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  // Anything unmapped still reports a failure, never success.
  EXPECT_NE(Win32FromErrno(EHWPOISON), kErrorSuccess);
}

TEST(LastError, SystemTextsUseTheOriginalWording) {
  EXPECT_EQ(SystemErrorText(kErrorAccessDenied), u"Access is denied.");
  EXPECT_EQ(SystemErrorText(kErrorFileNotFound), u"The system cannot find the file specified.");
  EXPECT_EQ(SystemErrorText(kErrorInvalidParameter), u"The parameter is incorrect.");
  EXPECT_EQ(SystemErrorText(kErrorMoreData), u"More data is available.");
  EXPECT_EQ(SystemErrorText(123456), u"");
  // Every code the header names has a text.
  for (uint32_t code : {kErrorSuccess, kErrorPathNotFound, kErrorInvalidHandle, kErrorInvalidData,
                        kErrorOutOfMemory, kErrorNoMoreFiles, kErrorWriteFault, kErrorReadFault,
                        kErrorSharingViolation, kErrorHandleEof, kErrorNotSupported,
                        kErrorFileExists, kErrorBrokenPipe, kErrorInsufficientBuffer,
                        kErrorInvalidName, kErrorAlreadyExists, kErrorPipeBusy, kErrorNoData,
                        kErrorPipeNotConnected, kErrorWaitTimeout, kErrorNoMoreItems,
                        kErrorOperationAborted, kErrorIoPending, kErrorKeyDeleted,
                        kErrorBadlyFormedHive, kErrorServiceRequestTimeout,
                        kErrorServiceAlreadyRunning, kErrorServiceNotActive,
                        kErrorServiceDoesNotExist, kErrorServiceExists, kErrorPrivilegeNotHeld,
                        kErrorTimeout, kErrorNotEnoughMemory}) {
    EXPECT_FALSE(SystemErrorText(code).empty()) << code;
  }
}

}  // namespace
}  // namespace drelm::platform::text
