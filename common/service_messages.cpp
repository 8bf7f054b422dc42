// service_messages.cpp - printing and keeping the framework's messages.
#include "common/service_messages.h"

#include <cstdio>
#include <mutex>

namespace drelm::common {
namespace {

// The framework's message state (process-wide, see the header).
struct MessageState {
  std::mutex lock;
  std::string last;
  int last_level = 0;
  ServiceMessageCallback callback;
  bool quiet = false;
  bool console_mode = false;
  ServiceEventReporter reporter;
};

MessageState& State() {
  static MessageState state;
  return state;
}

}  // namespace

void ServiceMessage(int level, std::string_view text) {
  std::string kept(text.substr(0, 255));
  ServiceMessageCallback callback;
  bool quiet;
  {
    MessageState& s = State();
    std::lock_guard guard(s.lock);
    s.last = kept;
    s.last_level = level;
    callback = s.callback;
    quiet = s.quiet;
  }
  if (!quiet) {
    std::fwrite(kept.data(), 1, kept.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  if (callback) callback(level, kept);
}

ServiceMessageCallback SetServiceMessageCallback(ServiceMessageCallback callback) {
  std::lock_guard guard(State().lock);
  std::swap(State().callback, callback);
  return callback;
}

void SetServiceMessagesQuiet(bool quiet) {
  std::lock_guard guard(State().lock);
  State().quiet = quiet;
}

std::string LastServiceMessage() {
  std::lock_guard guard(State().lock);
  return State().last;
}

int LastServiceMessageLevel() {
  std::lock_guard guard(State().lock);
  return State().last_level;
}

void SetConsoleMode(bool on) {
  std::lock_guard guard(State().lock);
  State().console_mode = on;
}

bool IsConsoleMode() {
  std::lock_guard guard(State().lock);
  return State().console_mode;
}

void SetServiceEventReporter(ServiceEventReporter reporter) {
  std::lock_guard guard(State().lock);
  State().reporter = std::move(reporter);
}

void ReportFrameworkEvent(uint32_t event_id, const std::string& text) {
  ServiceEventReporter reporter;
  {
    std::lock_guard guard(State().lock);
    if (State().console_mode) return;
    reporter = State().reporter;
  }
  if (reporter) reporter(event_id, text);
}

std::string ErrorText(uint32_t code) {
  const char* meaning = "Unknown error.";
  switch (code) {
    case 0: meaning = "The operation completed successfully."; break;
    case 2: meaning = "The system cannot find the file specified."; break;
    case 5: meaning = "Access is denied."; break;
    case 13: meaning = "The data is invalid."; break;
    case 31: meaning = "A device attached to the system is not functioning."; break;
    case 87: meaning = "The parameter is incorrect."; break;
    case 109: meaning = "The pipe has been ended."; break;
    case 123: meaning = "The filename, directory name, or volume label syntax is incorrect."; break;
    case 183: meaning = "Cannot create a file when that file already exists."; break;
    case 231: meaning = "All pipe instances are busy."; break;
    case 232: meaning = "The pipe is being closed."; break;
    case 234: meaning = "More data is available."; break;
    case 258: meaning = "The wait operation timed out."; break;
    case 995: meaning = "The I/O operation has been aborted because of either a thread exit or an application request."; break;
    case 1053: meaning = "The service did not respond to the start or control request in a timely fashion."; break;
    case 1056: meaning = "An instance of the service is already running."; break;
    case 1060: meaning = "The specified service does not exist as an installed service."; break;
    case 1062: meaning = "The service has not been started."; break;
    case 1073: meaning = "The specified service already exists."; break;
    case 1460: meaning = "This operation returned because the timeout period expired."; break;
    default: break;
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, " (%X)", code);
  return std::string(meaning) + hex;
}

}  // namespace drelm::common
