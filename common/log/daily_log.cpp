// daily_log.cpp - DailyLogFile: process-wide state, line building and the one-write output.
//
// State lives in one LogState record guarded by a recursive mutex (callbacks may log). In the
// engine build the cross-process named mutex is taken first and the local lock second, and
// nothing takes them the other way round.
#include "common/log/daily_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "platform/sync/named_mutex.h"

namespace drelm::common {

namespace text = drelm::platform::text;
namespace sync = drelm::platform::sync;

namespace {

constexpr char kLevelLetters[] = "XEWSNVD";
constexpr size_t kMaxLastLine = 1023;
constexpr size_t kMaxDebugLine = 255;

#if defined(DRELM_LOG_BUILD_ENGINE)
constexpr LogBuild kDefaultBuild = LogBuild::kEngine;
#elif defined(DRELM_LOG_BUILD_SERVICE)
constexpr LogBuild kDefaultBuild = LogBuild::kService;
#else
constexpr LogBuild kDefaultBuild = LogBuild::kPlain;
#endif

// LocalDate - the broken-down local time of a clock reading with its milliseconds.
struct LocalDate {
  std::tm tm{};
  int millis = 0;
};

// ExitCallback - one registered (function, argument) pair.
struct ExitCallback {
  LogExitCallback function;
  void* argument;
};

// LogState - the process-wide log: every field of the log's documented state.
struct LogState {
  std::recursive_mutex lock;
  std::atomic<int> threshold{3};
  std::atomic<LogBuild> build{kDefaultBuild};
  std::atomic<LogClock> clock{nullptr};
  int fd = -1;  // -1: standard error
  std::atomic<int> fd_mirror{-1};  // fd for readers that cannot lock (LogOutputDescriptor)
  std::string folder;
  std::string prefix;
  int stored_year = 0;  // both 0 when no daily file is open
  int stored_yday = 0;
  int milliseconds = 0;
  int letter_mode = 0;
  std::string context = ": ";
  std::string context_name;
  int context_number = 0;
  int echo = 0;
  LogLineCallback line_callback = nullptr;
  std::atomic<LogWriteFaultCallback> fault_callback{nullptr};
  bool write_failing = false;  // the last line could not be written
  std::string last_line;
  std::vector<ExitCallback> exit_callbacks;  // newest last
  std::optional<sync::NamedMutex> line_mutex;
  // WriteLogLine's own settings.
  int debug_level = 2;
  int debug_threshold = 0;
  int debug_mode = 1;
};

// State - the one LogState of the process.
LogState& State() {
  static LogState state;
  return state;
}

// Pending - the start of a LogAndPrint line of this thread, written when the line ends.
thread_local std::string t_pending;

// Now - the log clock's reading as local date and milliseconds.
LocalDate Now() {
  const LogClock clock = State().clock.load();
  const auto now = clock != nullptr ? clock() : std::chrono::system_clock::now();
  const auto since = now.time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  LocalDate date;
  date.millis = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since - secs).count());
  const std::time_t t = static_cast<std::time_t>(secs.count());
  localtime_r(&t, &date.tm);
  return date;
}

// CutText - cuts text longer than limit to fit with the marker, never splitting a UTF-8
// sequence.
void CutText(std::string& text, size_t limit) {
  if (text.size() <= limit) return;
  size_t keep = limit - kLogCutMarker.size();
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  text.resize(keep);
  text += kLogCutMarker;
}

// FormatText - the formatted text; a format the engine refuses is kept as written.
std::string FormatText(const char* format, text::FormatArgs args) {
  if (format == nullptr) return {};
  bool ok = false;
  std::string out = text::FormatArgsToString(format, args, &ok);
  return ok ? out : std::string(format);
}

// IsBanner - a format written without the stamp part.
bool IsBanner(const char* format) {
  return format != nullptr && (format[0] == '#' || format[0] == '\n');
}

// EndsLine - whether text already ends in a carriage return or a line feed.
bool EndsLine(std::string_view text) {
  return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

// WriteAll - one write of the whole buffer (retried only for the unwritten rest after a
// signal or a short write, which regular files do not produce); false on failure.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// OutputFd - where lines go now.
int OutputFd(const LogState& s) { return s.fd >= 0 ? s.fd : STDERR_FILENO; }

// ContextColumn - the column text for a name and number.
std::string ContextColumn(std::string_view name, int number) {
  char buf[96];
  if (!name.empty() && number == 0) {
    std::snprintf(buf, sizeof buf, " [%.*s] ", static_cast<int>(std::min<size_t>(name.size(), 64)), name.data());
  } else if (!name.empty()) {
    std::snprintf(buf, sizeof buf, " [%.*s][%d] ", static_cast<int>(std::min<size_t>(name.size(), 56)), name.data(), number);
  } else if (number != 0) {
    std::snprintf(buf, sizeof buf, " [%d] ", number);
  } else {
    return ": ";
  }
  return buf;
}

// Stamp - the stamp part of a line at a level.
std::string Stamp(const LogState& s, const LocalDate& d, int level) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.tm.tm_year + 1900,
                        d.tm.tm_mon + 1, d.tm.tm_mday, d.tm.tm_hour, d.tm.tm_min, d.tm.tm_sec);
  if (s.milliseconds != 0) n += std::snprintf(buf + n, sizeof buf - n, ".%03d", d.millis);
  const bool letter = level >= 0 && level <= 6 &&
                      ((s.letter_mode == 1 && level == 1) ||
                       (s.letter_mode == 2 && (level == 1 || level == 2)) || s.letter_mode == 3);
  if (letter) std::snprintf(buf + n, sizeof buf - n, " [%c]", kLevelLetters[level]);
  return std::string(buf) + s.context;
}

// SetContextLocked - stores the context name, number and column.
void SetContextLocked(LogState& s, std::string_view name, int number) {
  s.context_name = std::string(name);
  s.context_number = number;
  s.context = ContextColumn(name, number);
}

// CloseLocked - closes the file unless it is a standard stream; forgets it and its date.
void CloseLocked(LogState& s) {
  s.fd_mirror.store(-1);
  if (s.fd > STDERR_FILENO) ::close(s.fd);
  s.fd = -1;
  s.stored_year = 0;
  s.stored_yday = 0;
}

// OpenLocked - opens the daily file of the current date with the stored folder and prefix.
bool OpenLocked(LogState& s) {
  CloseLocked(s);
  if (s.build.load() == LogBuild::kService) return false;
  const LocalDate d = Now();
  std::string path = s.folder;
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  char name[32];
  std::snprintf(name, sizeof name, "%02d%02d%02d.log", d.tm.tm_year % 100, d.tm.tm_mon + 1, d.tm.tm_mday);
  path += s.prefix;
  path += name;
  s.fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (s.fd < 0) return false;
  s.fd_mirror.store(s.fd);
  s.stored_year = d.tm.tm_year + 1900;
  s.stored_yday = d.tm.tm_yday + 1;
  return true;
}

// RollOverLocked - at the first line of a later day, moves to that day's file (the context
// column is kept, so every line of a process keeps the same form).
void RollOverLocked(LogState& s) {
  if (s.stored_year == 0) return;
  const LocalDate d = Now();
  const int year = d.tm.tm_year + 1900;
  const int yday = d.tm.tm_yday + 1;
  if (year > s.stored_year || (year <= s.stored_year && yday > s.stored_yday)) OpenLocked(s);
}

// EngineLineLock - in the engine build, ownership of "MutexToProtectLog" for one line.
class EngineLineLock {
 public:
  explicit EngineLineLock(LogState& s) {
    if (s.build.load() != LogBuild::kEngine) return;
    sync::NamedMutex* mutex = nullptr;
    {
      std::lock_guard<std::recursive_mutex> guard(s.lock);
      if (!s.line_mutex) {
        sync::NamedMutex m;
        if (m.Open(kLogMutexName)) s.line_mutex.emplace(std::move(m));
      }
      if (s.line_mutex) mutex = &*s.line_mutex;
    }
    if (mutex == nullptr) return;  // no lock to be had: the single write still keeps lines whole
    result_ = mutex->Wait(kLogMutexWaitMs);
    if (result_ == sync::WaitResult::kAcquired || result_ == sync::WaitResult::kAbandoned)
      mutex_ = mutex;
  }
  ~EngineLineLock() {
    if (mutex_ != nullptr) mutex_->Release();
  }
  EngineLineLock(const EngineLineLock&) = delete;
  EngineLineLock& operator=(const EngineLineLock&) = delete;

  [[nodiscard]] sync::WaitResult Result() const noexcept { return result_; }

 private:
  sync::NamedMutex* mutex_ = nullptr;
  sync::WaitResult result_ = sync::WaitResult::kAcquired;
};

// PrepareText - cuts an over-long text and adds the line feed when the line ends here.
void PrepareText(std::string& text, bool end_line) {
  CutText(text, kMaxLogText);
  if (end_line && !EndsLine(text)) text += '\n';
}

// WriteLineLocked - writes one complete line (head, then the stamp unless banner, then text)
// under both locks and runs the line callback; the result is the text's length, or -1 when the
// line could not be written. fault receives the errno of a failed write that follows written
// lines, 0 for a written line that follows a failed one, and stays -1 otherwise.
int WriteLineLocked(int tag, int level, bool banner, std::string_view head, std::string_view text,
                    int& fault) {
  LogState& s = State();
  EngineLineLock line_lock(s);
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  switch (line_lock.Result()) {
    case sync::WaitResult::kTimeout:
      WriteAll(OutputFd(s), "Timed out waiting for the previous log message to finish\n");
      return -1;
    case sync::WaitResult::kAbandoned:
      WriteAll(OutputFd(s), "The previous log message was cut short by a writer that ended\n");
      break;
    case sync::WaitResult::kFailed:  // the mutex is broken: the single write still keeps
    case sync::WaitResult::kAcquired:  // the line whole
      break;
  }
  RollOverLocked(s);
  std::string line(head);
  if (!banner) line += Stamp(s, Now(), level);
  line += text;
  if (s.echo != 0 && s.fd >= 0 && !text.empty()) WriteAll(STDOUT_FILENO, text);
  const bool written = WriteAll(OutputFd(s), line);
  const int error = errno;
  if (written == s.write_failing) fault = written ? 0 : error;
  s.write_failing = !written;
  if (!written) return -1;
  s.last_line.assign(std::string_view(line).substr(0, kMaxLastLine));
  if (s.line_callback != nullptr) s.line_callback(tag, s.last_line.c_str());
  return static_cast<int>(text.size());
}

// WriteLine - WriteLineLocked, then the fault callback (outside the locks) when the line
// changed whether lines can be written.
int WriteLine(int tag, int level, bool banner, std::string_view head, std::string_view text) {
  int fault = -1;
  const int result = WriteLineLocked(tag, level, banner, head, text, fault);
  if (fault >= 0) {
    if (const LogWriteFaultCallback callback = State().fault_callback.load()) callback(fault);
  }
  return result;
}

}  // namespace

void SetLogBuild(LogBuild build) noexcept { State().build.store(build); }

LogBuild GetLogBuild() noexcept { return State().build.load(); }

void SetLogClock(LogClock clock) noexcept { State().clock.store(clock); }

bool OpenDailyLogFile(int level, std::string_view folder, std::string_view prefix,
                      std::string_view context_name, int milliseconds, int letter_mode,
                      int context_number) {
  LogState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.threshold.store(level);
  s.folder = std::string(folder);
  s.prefix = std::string(prefix);
  s.milliseconds = milliseconds;
  s.letter_mode = letter_mode;
  SetContextLocked(s, context_name, context_number);
  if (s.build.load() == LogBuild::kEngine) {
    // Created unowned by the first process to open its log and shared by all of them;
    // opened again at each opening so it follows the installation root.
    sync::NamedMutex m;
    if (m.Open(kLogMutexName)) s.line_mutex.emplace(std::move(m));
  }
  return OpenLocked(s);
}

bool ReopenDailyLogFile() {
  LogState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  SetContextLocked(s, {}, 0);
  return OpenLocked(s);
}

bool SetLogOutput(int level, int fd, std::string_view context_name, int milliseconds,
                  int letter_mode, int context_number) {
  LogState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  CloseLocked(s);
  s.threshold.store(level);
  s.milliseconds = milliseconds;
  s.letter_mode = letter_mode;
  SetContextLocked(s, context_name, context_number);
  if (fd < 0) return false;
  if (s.build.load() == LogBuild::kService) {
    if (fd > STDERR_FILENO) ::close(fd);
    return false;
  }
  s.fd = fd;  // no date stored: a fixed file is never rolled over
  s.fd_mirror.store(fd);
  return true;
}

void CloseLogFile() noexcept {
  LogState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  CloseLocked(s);
}

void SetLogLevel(int level) noexcept { State().threshold.store(level); }

int QueryLogLevel() noexcept { return State().threshold.load(); }

int LogOutputDescriptor() noexcept {
  const int fd = State().fd_mirror.load();
  return fd >= 0 ? fd : STDERR_FILENO;
}

void SetLogContext(std::string_view name, int number) {
  LogState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  SetContextLocked(s, name, number);
}

void SetLogEcho(int flag) noexcept {
  LogState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.echo = flag;
}

int GetLogEcho() noexcept {
  LogState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return s.echo;
}

void SetLogWriteFaultCallback(LogWriteFaultCallback callback) noexcept {
  State().fault_callback.store(callback);
}

void SetLogLineCallback(LogLineCallback callback) noexcept {
  LogState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.line_callback = callback;
}

std::string GetLastLogLine() {
  LogState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return s.last_line;
}

int LogArgs(int level, int tag, const char* format, text::FormatArgs args) {
  if (level > State().threshold.load()) return 0;
  std::string body = FormatText(format, args);
  PrepareText(body, true);
  return WriteLine(tag, level, IsBanner(format), {}, body);
}

int LogV(int level, const char* format, va_list ap) { return LogVWithTag(level, 0, format, ap); }

int LogVWithTag(int level, int tag, const char* format, va_list ap) {
  if (level > State().threshold.load()) return 0;
  bool ok = false;
  std::string body = format != nullptr ? text::FormatVToString(format, ap, &ok) : std::string();
  if (!ok && format != nullptr) body = format;
  PrepareText(body, true);
  return WriteLine(tag, level, IsBanner(format), {}, body);
}

int LogAndPrintArgs(int level, int mode, const char* format, text::FormatArgs args) {
  if (mode < 1 || mode > 3 || level > State().threshold.load()) return 0;
  std::string body = FormatText(format, args);
  if (mode != 1) {
    // Mode 2 ends the line this thread started; mode 3 is a whole line of its own.
    PrepareText(body, true);
    const std::string head = mode == 2 ? std::exchange(t_pending, {}) : std::string();
    return WriteLine(0, level, mode == 2 || IsBanner(format), head, body);
  }
  if (!t_pending.empty()) {  // this thread left a line open: end it before starting another
    std::string open = std::exchange(t_pending, {});
    PrepareText(open, true);
    WriteLine(0, level, true, {}, open);
  }
  PrepareText(body, false);
  LogState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  t_pending = IsBanner(format) ? body : Stamp(s, Now(), level) + body;
  if (s.echo != 0 && s.fd >= 0) WriteAll(STDOUT_FILENO, body);
  s.last_line.assign(std::string_view(t_pending).substr(0, kMaxLastLine));
  return static_cast<int>(body.size());
}

int LogFailureArgs(int tag, const char* format, text::FormatArgs args) {
  LogArgs(1, tag, format, args);
  RunLogExitCallbacks(tag);
  return -1;
}

int AddLogExitCallback(LogExitCallback function, void* argument) noexcept {
  LogState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  try {
    s.exit_callbacks.push_back({function, argument});
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

void RunLogExitCallbacks(int tag) {
  LogState& s = State();
  for (;;) {
    ExitCallback next{};
    {
      std::lock_guard<std::recursive_mutex> guard(s.lock);
      if (s.exit_callbacks.empty()) return;
      next = s.exit_callbacks.back();
      s.exit_callbacks.pop_back();
    }
    if (next.function != nullptr) next.function(tag, next.argument);  // outside the lock
  }
}

void WriteLogLineArgs(const char* format, text::FormatArgs args) {
  LogState& s = State();
  std::unique_lock<std::recursive_mutex> guard(s.lock);
  const int level = s.debug_level;
  const int mode = s.debug_mode;
  if (level < s.debug_threshold || mode == 0) return;
  guard.unlock();

  const LocalDate d = Now();
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", d.tm.tm_year + 1900,
                d.tm.tm_mon + 1, d.tm.tm_mday, d.tm.tm_hour, d.tm.tm_min, d.tm.tm_sec, d.millis);
  std::string line = stamp + FormatText(format, args);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  CutText(line, kMaxDebugLine);
  line += '\n';

  if (level >= 6 || mode == 3) {
    const int fd = ::open("vell.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd >= 0) {
      WriteAll(fd, line);
      ::close(fd);
    }
  } else if (mode == 2) {
    const int fd = ::open("/dev/console", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    WriteAll(fd >= 0 ? fd : STDERR_FILENO, line);  // no console for us: standard error
    if (fd >= 0) ::close(fd);
  } else {
    WriteAll(STDERR_FILENO, line);  // modes 1 and 4 (the debugger output is standard error)
  }
  guard.lock();
  if (s.fd >= 0) WriteAll(s.fd, line);
}

void SetDebugLogLevel(int level) noexcept {
  LogState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.debug_level = level;
}

void SetDebugLogThreshold(int threshold) noexcept {
  LogState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.debug_threshold = threshold;
}

bool SetDebugLogMode(int mode) noexcept {
  if (mode < 0 || mode >= 5) return false;
  LogState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.debug_mode = mode;
  return true;
}

}  // namespace drelm::common
