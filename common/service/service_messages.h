// service_messages.h - the text channel of the service and pipe framework.
//
// Every message of the framework (service control, pipe server and clients) goes through
// ServiceMessage: at most 256 characters are kept, the text and a line feed are printed to
// standard output, the text and level are kept as the last message, and the message callback,
// when one is set, sees it too. Levels: 1 error, 2 warning, 3 information. Console mode (the
// "server" option) is kept here as well because replies are echoed to the console in it.
//
// The state is process-wide and guarded by a mutex, so client calls on several threads may
// print at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace drelm::common {

inline constexpr int kMessageError = 1;
inline constexpr int kMessageWarning = 2;
inline constexpr int kMessageInformation = 3;

// The message callback: level and text of each message.
using ServiceMessageCallback = std::function<void(int level, const std::string& text)>;

// ServiceMessage - print, keep and forward one message.
void ServiceMessage(int level, std::string_view text);

// SetServiceMessageCallback - install a callback (empty = none); returns the previous one.
ServiceMessageCallback SetServiceMessageCallback(ServiceMessageCallback callback);

// SetServiceMessagesQuiet - stop (or resume) printing to standard output; the callback still runs.
void SetServiceMessagesQuiet(bool quiet);

// LastServiceMessage / LastServiceMessageLevel - the latest message and its level.
[[nodiscard]] std::string LastServiceMessage();
[[nodiscard]] int LastServiceMessageLevel();

// SetConsoleMode / IsConsoleMode - the "server" option's console mode.
void SetConsoleMode(bool on);
[[nodiscard]] bool IsConsoleMode();

// The event reporter: event id and insertion text of the framework's events (started,
// stopped, and the failures 0xC0000065/66/67 and 0xC0000132). None by default;
// ServiceProgramMain attaches the event log (common/service/service_events.h) under the service's name.
using ServiceEventReporter = std::function<void(uint32_t event_id, const std::string& text)>;

// SetServiceEventReporter - install the reporter (empty = none).
void SetServiceEventReporter(ServiceEventReporter reporter);

// ReportFrameworkEvent - hand an event to the reporter, unless in console mode.
void ReportFrameworkEvent(uint32_t event_id, const std::string& text);

// ErrorText - a short text for a Win32 code, "<meaning> (<hex code>)".
[[nodiscard]] std::string ErrorText(uint32_t code);

}  // namespace drelm::common
