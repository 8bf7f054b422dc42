// service_client.h - the engine's state asked for and changed over the service's pipe.
//
// "ESTATUS" answers with the engine's state (EngineState, 0 to 4) or a negative status; the
// state changes "ESTART", "ESTOP", "EPAUSE" and "ERESTART" answer with their outcome, and the
// state is asked for again afterwards. When the service of this computer does not answer, a
// state change is made with the server helpers directly.
//
// Report modes: 0 logs a failure and shows nothing; 1 shows a failure with the offer to try
// again; 2 and above also show the service's answer text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/service/pipe_client.h"
#include "common/service/pipe_reply.h"
#include "console/core/console_module.h"

namespace drelm::console {

// The engine state before anything was learnt.
inline constexpr int32_t kEngineStateUnknown = 5;
// The engine state of a service that answered with a failure.
inline constexpr int32_t kEngineStateFailed = 4;

// CallService - one request of length bytes to pipe and its reply: 0, or the Win32 code of the
// failed call.
[[nodiscard]] uint32_t CallService(std::string_view pipe, const void* request, size_t length,
                                   common::PipeReply* reply, uint32_t timeout_ms = common::kPipeClientTimeoutMs);

// RequestServiceStatus - "ESTATUS" to pipe ("" = the administered computer). 0 with *state the
// engine's state; the service's negative status (state 4); E_FAIL when the pipe call failed.
// text (when given) receives the service's answer text.
int32_t RequestServiceStatus(ConsoleModule& module, int32_t* state, std::string_view pipe, bool local,
                             int report_mode, bool progress, std::u16string* text);

// RequestServiceStateChange - operation 0 start, 1 stop, 2 pause, 3 restart; the state read
// afterwards. status (when given) receives the outcome of the change itself: the service's (or,
// locally without it, the helpers') status, or E_FAIL when nobody answered.
int32_t RequestServiceStateChange(ConsoleModule& module, std::string_view pipe, bool local, int operation,
                                  int report_mode, int32_t* status = nullptr);

// RequestServiceCount - "EVSCOUNT" to pipe: true with the reply's status (the number of virtual
// servers, or a negative status) and text; false when the pipe call failed (*error the Win32
// code).
[[nodiscard]] bool RequestServiceCount(std::string_view pipe, int32_t* status, std::u16string* text,
                                       uint32_t* error);

// ProbeServiceStatus - "ESTATUS" for a poll that must not wait long: no box, no progress, no
// host at all (it may run on any thread); a failure is logged. The result and *state as for
// RequestServiceStatus.
int32_t ProbeServiceStatus(std::string_view pipe, uint32_t timeout_ms, int32_t* state);

// RequestSmtpTest - the three-byte "T" (the letter and two zero bytes) to the administered
// computer's service, which tries the local SMTP service: true with the reply's status (0: the
// SMTP service answered), false when no reply came.
[[nodiscard]] bool RequestSmtpTest(int32_t* status);
// ServiceAnswers - whether the service of pipe answers a version request within timeout_ms.
[[nodiscard]] bool ServiceAnswers(std::string_view pipe, uint32_t timeout_ms);

// ServiceDownText - the box text for a service that does not answer on a computer.
[[nodiscard]] std::u16string ServiceDownText(std::u16string_view computer);

// QueryServiceState / ChangeServiceState - the administered computer with report mode 1.
int32_t QueryServiceState(ConsoleModule& module);
int32_t ChangeServiceState(ConsoleModule& module, int operation);

}  // namespace drelm::console
