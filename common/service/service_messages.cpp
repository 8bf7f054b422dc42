// service_messages.cpp - printing and keeping the framework's messages.
#include "common/service/service_messages.h"

#include <cstdio>
#include <mutex>

#include "platform/text/last_error.h"
#include "platform/text/utf.h"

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
  // Built on first use, with thread-safe initialisation, so code running before main can already
  // send messages.
  static MessageState state;
  return state;
}

}  // namespace

void ServiceMessage(int level, std::string_view text) {
  // The limit counts bytes of text; the kept, printed and forwarded copies are all this same cut
  // string.
  std::string kept(text.substr(0, 255));
  ServiceMessageCallback callback;
  bool quiet;
  {
    MessageState& s = State();
    std::lock_guard guard(s.lock);
    s.last = kept;
    s.last_level = level;
    // Copied under the lock and called after its release: the mutex isn't recursive, so a callback
    // that calls ServiceMessage or LastServiceMessage would otherwise deadlock. A callback just
    // replaced may therefore still run once.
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
  // The swap leaves the old callback in the parameter, so the caller can put it back later.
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
    // Same copy-then-call pattern as in ServiceMessage, so the reporter may call IsConsoleMode,
    // which takes this lock.
    reporter = State().reporter;
  }
  if (reporter) reporter(event_id, text);
}

std::string ErrorText(uint32_t code) {
  std::string meaning = platform::text::Utf16ToUtf8(platform::text::SystemErrorText(code));
  if (meaning.empty()) meaning = "Unknown error.";
  char hex[16];
  // At most eight hex digits, so the 16-byte buffer suffices; 1460 ends in " (5B4)".
  std::snprintf(hex, sizeof hex, " (%X)", code);
  return meaning + hex;
}

}  // namespace drelm::common
