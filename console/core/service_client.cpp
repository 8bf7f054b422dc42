// service_client.cpp - ESTATUS and the E state changes.
#include "console/core/service_client.h"

#include <array>
#include <cstring>
#include <memory>

#include "common/log/daily_log.h"
#include "common/strings/message_format.h"
#include "common/service/pipe_client.h"
#include "common/service/pipe_reply.h"
#include "common/service/service_messages.h"
#include "platform/text/hresult.h"
#include "platform/text/utf.h"

namespace drelm::console {
namespace pt = platform::text;

namespace {

// Sends short commands over the service's named pipe and turns the replies into engine states.
// Most requests go through Call, which pads the command, and CallService, which checks and decodes
// the reply. ServiceAnswers uses the pipe directly, since it needs no decoded reply. The status
// functions set the state to unknown first, so a failed call cannot leave an old value behind. A
// state change ends with a status request, so it returns what the service then reports, not what
// the operation should have led to.
constexpr int kStatusProgressType = 8;
constexpr int kStatusProgressDelayMs = 500;
constexpr uint32_t kLogonFailure = 1326;
constexpr size_t kStateTextSize = 1020;  // 1,019 characters and the terminator

// Call - one short request and its reply; 0 or the Win32 code of the failed call.
uint32_t Call(std::string_view pipe, std::string_view command, size_t length, common::PipeReply* reply,
              uint32_t timeout_ms = common::kPipeClientTimeoutMs) {
  // At most 15 characters are copied, so a zero always follows. The length counts the padding and
  // must not exceed 16: ESTOP with length 10 goes out as five letters and five zeros.
  std::array<char, 16> request{};
  std::memcpy(request.data(), command.data(), std::min(command.size(), request.size() - 1));
  return CallService(pipe, request.data(), length, reply, timeout_ms);
}

// ShowFailure - the failure of an unanswered call: logged only in report mode 0, else shown with
// the offer to try again; true when the administrator wants another try.
bool ShowFailure(ConsoleModule& module, std::u16string_view templ, uint32_t error, int report_mode) {
  // Only code 1326 is worded as a logon error; other codes count as a connection error.
  std::u16string word = error == kLogonFailure ? u"logon" : u"connection";
  std::u16string reason = pt::Utf8ToUtf16(common::ErrorText(error));
  std::u16string text = common::FormatMessageText<char16_t>(templ, word, reason).value_or(std::u16string(templ));
  // Mode 0 opens no window and answers false, which ends the caller's retry loop after one try.
  if (report_mode == 0) {
    common::LogPrintf(1, "%s", pt::Utf16ToUtf8(text).c_str());
    return false;
  }
  text += u"\nWould you like to try again?";
  return ConsoleMessageBoxAndLog(module.Host(), text, kConsoleCaption, mb::kYesNo | mb::kIconError) == mb::kIdYes;
}

}  // namespace

uint32_t CallService(std::string_view pipe, const void* request, size_t length, common::PipeReply* reply,
                     uint32_t timeout_ms) {
  std::array<char, common::kPipeMessageSize> answer{};
  size_t got = 0;
  uint32_t error = common::CallNamedPipe(pipe, request, length, answer.data(), answer.size(), &got, timeout_ms);
  // 234 (ERROR_MORE_DATA) means the reply was longer than the buffer; the part that fitted is
  // still decoded.
  if (error != 0 && error != 234) return error;
  // Fewer than four bytes are not decoded. If the call itself succeeded, 109 (ERROR_BROKEN_PIPE)
  // is returned, so 0 always means that the reply was filled in.
  if (got < 4) return error != 0 ? error : 109;
  *reply = common::DecodePipeReply(answer.data(), got);
  return 0;
}

// Gives 0 with the state, the service's own negative status with kEngineStateFailed, or kEFail
// with the state unknown when no answer came. Mode 0 only logs a failed call, other modes offer a
// retry, and from 2 on the reply's text is shown too.
int32_t RequestServiceStatus(ConsoleModule& module, int32_t* state, std::string_view pipe, bool local,
                             int report_mode, bool progress, std::u16string* text) {
  (void)local;
  *state = kEngineStateUnknown;
  std::string administered;
  if (pipe.empty()) {
    (void)BuildServicePipeName(&administered);
    // The view points into administered, which is therefore declared outside this block and lives
    // until the function returns.
    pipe = administered;
  }
  for (;;) {
    std::unique_ptr<ProgressWindow> window;
    if (progress) window = module.Host().OpenProgress(kStatusProgressType, kStatusProgressDelayMs);
    common::PipeReply reply;
    uint32_t error = Call(pipe, "ESTATUS", 9, &reply);
    // Closes the progress window before a message box can open.
    window.reset();
    if (error == 0) {
      std::u16string answer = pt::Utf8ToUtf16(reply.text);
      if (report_mode >= 2 && !answer.empty()) {
        unsigned icon = reply.status < 0                          ? mb::kIconError
                        : (reply.status == 2 || reply.status == 3) ? mb::kIconInformation
                                                                   : mb::kIconWarning;
        module.Host().MessageBox(answer, kConsoleCaption, mb::kOk | icon);
      }
      if (text) *text = answer;
      // A status of 2 is stored as state 2 and gives 0; a negative one is returned and never
      // stored as a state.
      if (reply.status >= 0) {
        *state = reply.status;
        return 0;
      }
      *state = kEngineStateFailed;
      return reply.status;
    }
    // There is no limit on tries: the loop ends with an answer or when the administrator declines.
    if (!ShowFailure(module, u"Failed to get the service state (%1 error). %2", error, report_mode)) {
      return pt::kEFail;
    }
  }
}

int32_t RequestServiceStateChange(ConsoleModule& module, std::string_view pipe, bool local, int operation,
                                  int report_mode, int32_t* status) {
  static constexpr const char* kRequests[] = {"ESTART", "ESTOP", "EPAUSE", "ERESTART"};
  int32_t outcome = pt::kEFail;
  if (status) *status = outcome;
  // A bad operation ends here, before it can index the table and before the pipe is used; the
  // status is already kEFail.
  if (operation < 0 || operation > 3) return kEngineStateUnknown;
  std::string administered;
  if (pipe.empty()) {
    (void)BuildServicePipeName(&administered);
    pipe = administered;
  }
  for (;;) {
    common::PipeReply reply;
    // Length 10 covers the longest command, the eight letters of ERESTART, and two zeros.
    uint32_t error = Call(pipe, kRequests[operation], 10, &reply);
    if (error == 0) {
      outcome = reply.status;
      if (report_mode >= 2 && !reply.text.empty()) {
        module.Host().MessageBox(pt::Utf8ToUtf16(reply.text), kConsoleCaption,
                                 mb::kOk | (reply.status < 0 ? mb::kIconError : mb::kIconInformation));
      }
      // The service has answered, so the status request below may log a failure but opens no
      // further window.
      report_mode = 0;
      break;
    }
    // On this computer an unanswered pipe leads to the helper instead of a retry. Without a helper
    // the outcome is kENotImpl.
    if (local) {
      char text[kStateTextSize] = {};
      int32_t result = module.Helpers().set_service_state
                           ? module.Helpers().set_service_state(operation, text, sizeof text)
                           : pt::kENotImpl;
      // Keeps the text terminated even if the helper filled the whole buffer.
      text[sizeof text - 1] = '\0';
      outcome = result;
      if (report_mode >= 0 && text[0] != '\0') {
        module.Host().MessageBox(pt::Utf8ToUtf16(text), kConsoleCaption,
                                 mb::kOk | (result == pt::kEFail ? mb::kIconError : mb::kIconInformation));
        // Set only when a text was shown; otherwise the status request below may still report its
        // own failure.
        report_mode = 0;
      }
      break;
    }
    if (!ShowFailure(module, u"Failed to change the service state (%1 error). %2", error, report_mode)) break;
  }
  if (status) *status = outcome;
  int32_t state = kEngineStateUnknown;
  (void)RequestServiceStatus(module, &state, pipe, local, report_mode, false, nullptr);
  return state;
}

// On false only the error is set; status and text keep what the caller had in them.
bool RequestServiceCount(std::string_view pipe, int32_t* status, std::u16string* text, uint32_t* error) {
  common::PipeReply reply;
  *error = Call(pipe, "EVSCOUNT", 10, &reply);
  if (*error != 0) return false;
  *status = reply.status;
  *text = pt::Utf8ToUtf16(reply.text);
  return true;
}

bool RequestSmtpTest(int32_t* status) {
  std::string pipe;
  (void)BuildServicePipeName(&pipe);
  common::PipeReply reply;
  if (Call(pipe, "T", 3, &reply) != 0) return false;
  *status = reply.status;
  return true;
}

// A single try with the caller's timeout. It needs no module because a failure goes to the log and
// not to a window.
int32_t ProbeServiceStatus(std::string_view pipe, uint32_t timeout_ms, int32_t* state) {
  *state = kEngineStateUnknown;
  common::PipeReply reply;
  if (uint32_t error = Call(pipe, "ESTATUS", 9, &reply, timeout_ms); error != 0) {
    common::LogPrintf(1, "Failed to get the service state (%s error). %s", error == kLogonFailure ? "logon" : "connection",
                      common::ErrorText(error).c_str());
    return pt::kEFail;
  }
  if (reply.status >= 0) {
    *state = reply.status;
    return 0;
  }
  *state = kEngineStateFailed;
  return reply.status;
}

bool ServiceAnswers(std::string_view pipe, uint32_t timeout_ms) {
  const char request[] = "V";
  std::array<char, common::kPipeMessageSize> reply{};
  size_t length = 0;
  uint32_t error = common::CallNamedPipe(pipe, request, sizeof request, reply.data(), reply.size(), &length, timeout_ms);
  // Any bytes received prove that something answered, so they count even when the call reports an
  // error such as a reply too long for the buffer.
  return error == 0 || length > 0;
}

std::u16string ServiceDownText(std::u16string_view computer) {
  return common::FormatMessageText<char16_t>(
             std::u16string_view(u"Failed to get the service state. Is the Drelm Disclaimer Com (HARNWICK) service "
                                 u"running on the computer %1?"),
             std::u16string(computer))
      .value_or(u"");
}

// Mode 1 offers a retry when the call fails but does not show the text of a reply.
int32_t QueryServiceState(ConsoleModule& module) {
  std::string pipe;
  bool local = BuildServicePipeName(&pipe);
  int32_t state = kEngineStateUnknown;
  (void)RequestServiceStatus(module, &state, pipe, local, 1, false, nullptr);
  return state;
}

// Returns the state read after the change; the outcome of the change itself is not passed on.
int32_t ChangeServiceState(ConsoleModule& module, int operation) {
  std::string pipe;
  bool local = BuildServicePipeName(&pipe);
  return RequestServiceStateChange(module, pipe, local, operation, 1);
}

}  // namespace drelm::console
