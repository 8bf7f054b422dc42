// crash_reports_e2e_test.cpp - crashes in forked children: the report lines in the log, the
// thread dump with the function-code list, private crash files written by the helper program,
// a core that gdb reads back, and the end of the process by the signal itself.
#include "common/crash/crash_handler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/crash/crash_full_report.h"
#include "common/log/daily_log.h"
#include "common/messages/function_code.h"
#include "common/testing/scoped_env.h"
#include "common/testing/test_process.h"
#include "platform/registry/registry.h"

namespace drelm::common {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;

// Crashes forked children on purpose and checks from the parent what they leave behind. The
// fixture makes a temporary root, points DRELM_ROOT at it and fills the registry key; a child
// inherits this, opens the log, installs its handlers, pushes function codes and faults. The
// parent waits for the end status, then reads the log, the thread dump, the registry dump and the
// core from the log folder. Handlers and pushed codes live only in the child, so scenarios do not
// affect each other.
constexpr const char* kHelper = DRELM_BINARY_DIR "/tools/crash_helper/drelm-crash-helper";

// The faulting functions: separate, never inlined, so the core's backtrace names them.
__attribute__((noinline)) void CrashByNullWrite() {
  // The pointer itself is volatile as well, so the compiler cannot see that it is null and must
  // keep the store.
  volatile int* volatile target = nullptr;
  *target = 1;
}

__attribute__((noinline)) void CrashByDivideByZero() {
  // Volatile operands keep the division from being folded away. The trap is the x86 behaviour; a
  // machine whose integer division yields 0 here would raise no SIGFPE.
  volatile int zero = 0;
  volatile int dividend = 7;
  volatile int result = dividend / zero;
  (void)result;
}

__attribute__((noinline)) void CrashByAbort() { std::abort(); }

// CrashByStackOverflow - recurses until the stack is gone (the limit hides it from the compiler).
__attribute__((noinline)) int CrashByStackOverflow(int depth) {
  // Each call takes at least 4 KiB, so a stack of 8 MiB is gone after roughly 2000 calls, long
  // before depth reaches its limit.
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == std::numeric_limits<int>::max()) return 0;
  // Reading frame[0] after the call keeps this from becoming a tail call, which would reuse one
  // frame and never overflow.
  return CrashByStackOverflow(depth + 1) + frame[0];
}

// No caller catches this, so the runtime calls std::terminate. The backtrace check relies on that
// happening before the stack is unwound, while this frame is still there.
__attribute__((noinline)) void ThrowFromWorker() { throw std::runtime_error("worker failed"); }

// Worker - a thread that pushes its code, then runs body (or waits for the end).
void StartWorker(uint16_t code, bool thread_handlers, std::function<void()> body) {
  // The worker refers to this local, so StartWorker must not return before the flag is set; the
  // worker does not touch it afterwards. The other captures are copies because they outlive the
  // call.
  std::atomic<bool> ready{false};
  std::thread([&ready, code, thread_handlers, body] {
    ThreadHandlerRecord record;
    if (thread_handlers) InstallThreadExceptionHandlers(0, &record);
    // The code is pushed before ready is set, so the caller's next push is sure to come later in
    // the list.
    PushFunctionCode(code);
    ready = true;
    if (body) body();
    // The worker must neither return nor drop its code: its entry has to be in the list when
    // another thread crashes.
    for (;;) ::pause();
  }).detach();
  while (!ready) std::this_thread::yield();
}

// One row of the crash table: what to run in the child and what the parent must then find. The
// signal is compared as 128 + signal, the function name as a substring of gdb's output.
struct Scenario {
  const char* name;
  std::function<void()> crash;  // runs on the main thread after its codes are pushed
  int signal;                   // the signal that ends the child
  const char* report;           // the first report line
  const char* function;         // the faulting function in the core's backtrace
  bool worker_faults;           // the second worker (code 0x0301) is the faulting thread
  const char* fault_line;       // pattern of the "Faulting address" line, or empty
};

class CrashHandlerTest : public ::testing::Test {
 protected:
  std::optional<drelm::common::testing::ScopedEnv> root_env_;  // DRELM_ROOT, put back after
  void SetUp() override {
    root_ = testing::MakeTempDir();
    ASSERT_FALSE(root_.empty());
    log_dir_ = root_ + "/var/log/drelm";
    fs::create_directories(log_dir_);
    // Set before the fork so that the child's default crash folder, DRELM_ROOT plus
    // /var/log/drelm, is the same as log_dir_.
    root_env_.emplace("DRELM_ROOT", std::string(root_.c_str()));
    using namespace platform::registry;
    HKEY key{};
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Hollinar\\Drelm Disclaimer", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    // The value 2 as a little-endian DWORD. The key is the crash module's default one, so the
    // child's registry dump has to contain the name Status.
    const uint8_t status[4] = {2, 0, 0, 0};
    ASSERT_EQ(RegSetValueEx(key, u"Status", 0, REG_DWORD, status, sizeof status), 0);
    RegCloseKey(key);
  }
  void TearDown() override {
    root_env_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // RunCrash - forks a child that sets up its handlers and codes and crashes; its end status.
  int RunCrash(const Scenario& s) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);  // the kernel's own core handling is not under test
      OpenDailyLogFile(3, log_dir_, "crash", "", 0, 0, 0);
      // The setter also fixes the effective paths, so the freshly built helper is in use before a
      // handler can need it.
      SetCrashHelperProgram(kHelper);
      ProcessHandlerRecord process;
      ThreadHandlerRecord thread;
      // Mask 0 installs all the handlers with no filter, so a fault that a thread has not claimed
      // gets the default report.
      InstallProcessExceptionHandlers(0, &process);
      InstallThreadExceptionHandlers(0, &thread);
      PushFunctionCode(0x0101);
      // The worker's push falls between two of the main thread's, giving the list 0101, 0201,
      // 0102. That shows that the dump keeps push order across threads.
      StartWorker(0x0201, true, nullptr);
      PushFunctionCode(0x0102);
      // Should crash return, the child exits with 99, which no scenario accepts.
      s.crash();
      ::_exit(99);
    }
    child_ = pid;
    return testing::WaitForExit(pid, 120000);
  }

  // CrashFile - the one crash file with the prefix letter, or "".
  std::string CrashFile(char prefix) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(log_dir_)) {
      const std::string name = entry.path().filename().string();
      // The digit after the letter separates crash files such as t00_... from other names starting
      // with the same letter.
      if (name[0] == prefix && std::isdigit(static_cast<unsigned char>(name[1]))) found.push_back(entry.path().string());
    }
    EXPECT_LE(found.size(), 1u) << prefix;
    return found.empty() ? "" : found[0];
  }

  std::string LogText() {
    // Crash files start with t, e or r, so the prefix given to OpenDailyLogFile picks out the log
    // alone.
    for (const auto& entry : fs::directory_iterator(log_dir_))
      if (entry.path().filename().string().rfind("crash", 0) == 0) return ReadFileBytes(entry.path().string());
    return "";
  }

  std::string root_;
  std::string log_dir_;
  pid_t child_ = 0;
};

// Mode - the permission bits of path.
unsigned Mode(const std::string& path) {
  struct stat st {};
  // A failed stat gives 0, which also fails the comparison with 0600.
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

std::string Hex4(uint32_t value) {
  char buf[16];
  // Four digits are the minimum, not a limit: 300 gives 012C and 70000 gives 11170, as in the
  // report's own IDs.
  std::snprintf(buf, sizeof buf, "%04X", value);
  return buf;
}

// Backtrace - gdb's "bt" of all threads of a core of the test program.
std::string Backtrace(const std::string& core) {
  // This name also starts with e and a digit, so CrashFile('e') would count it as a second core;
  // the backtrace is therefore taken after the files are looked up.
  const std::string out = core + ".bt";
  // The children are forks without exec, so the running test program is the right symbol file for
  // their cores. The options keep gdb from reading init files and from asking a debuginfod server.
  testing::RunProgram({"gdb", "-nx", "-batch", "-iex", "set debuginfod enabled off", "-ex", "thread apply all bt",
                       fs::read_symlink("/proc/self/exe").string(), core},
                      "", out, 120000);
  return ReadFileBytes(out);
}

TEST_F(CrashHandlerTest, FatalCrashesAreReportedWithFilesAndEndTheProcess) {
  const Scenario scenarios[] = {
      {"null write", CrashByNullWrite, SIGSEGV, "** SIGSEGV code: 0000000B", "CrashByNullWrite", false,
       "Faulting address: 00000000 \\(writing\\)"},
      {"divide by zero", CrashByDivideByZero, SIGFPE, "** SIGFPE code: 00000008", "CrashByDivideByZero", false, ""},
      {"abort", CrashByAbort, SIGABRT, "** SIGABRT code: 00000006", "CrashByAbort", false, ""},
      {"stack overflow on the alternate stack", [] { CrashByStackOverflow(0); }, SIGSEGV,
       "** SIGSEGV code: 0000000B", "CrashByStackOverflow", false, "Faulting address: [0-9A-F]{8,} \\(writing\\)"},
      {"uncaught exception on a worker thread",
       [] {
         StartWorker(0x0301, true, ThrowFromWorker);
         for (;;) ::pause();
       },
       SIGABRT, "** Terminate code: 00000000", "ThrowFromWorker", true, ""},
      {"fault on a thread without its own handlers",
       [] {
         // Without its own installation the thread's mask is 0, so OwnName gives null for SIGSEGV
         // and the process handler reports it as unhandled.
         StartWorker(0x0301, false, CrashByNullWrite);
         for (;;) ::pause();
       },
       SIGSEGV, "** Unhandled exception code: 0000000B", "CrashByNullWrite", true,
       "Faulting address: 00000000 \\(writing\\)"},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    // The folder is emptied so that each scenario finds only its own files, which is also why the
    // names below carry index 00.
    for (const auto& entry : fs::directory_iterator(log_dir_)) fs::remove(entry.path());
    // The handler restores the default action and raises the signal again, so a SIGSEGV must show
    // as 128 + 11 = 139 and not as an ordinary exit.
    ASSERT_EQ(RunCrash(s), 128 + s.signal);
    // On Linux a process's main thread has the process ID as its thread ID, so this text also
    // matches the main thread's entries.
    const std::string pid = Hex4(static_cast<uint32_t>(child_));

    const std::string thread_dump = CrashFile('t');
    const std::string core = CrashFile('e');
    const std::string registry = CrashFile('r');
    for (const std::string& file : {thread_dump, core, registry}) {
      ASSERT_FALSE(file.empty());
      EXPECT_EQ(Mode(file), 0600u) << file;
      EXPECT_TRUE(std::regex_search(file, std::regex("/[ter]00_[0-9]{10}\\.(txt|dmp)$"))) << file;
    }

    // The thread data: every entry in push order, the faulting thread's marked.
    const std::string dump = ReadFileBytes(thread_dump);
    std::smatch m;
    const std::string worker_mark = s.worker_faults ? " \\(exception\\)" : "";
    // Groups 1 and 3 are the optional marks on the main thread's two entries, group 2 the idle
    // worker's ID. The closing anchor rejects further entries.
    const std::regex data("Thread data:\r\n  " + pid + ":0101( \\(exception\\))?\r\n  ([0-9A-F]{4,}):0201\r\n  " + pid +
                          ":0102( \\(exception\\))?\r\n" + (s.worker_faults ? "  ([0-9A-F]{4,}):0301" + worker_mark + "\r\n" : "") +
                          "$");
    ASSERT_TRUE(std::regex_search(dump, m, data)) << dump;
    // The mark belongs to the thread, not to one entry: a main-thread crash marks both 0101 and
    // 0102, a worker crash neither.
    EXPECT_EQ(m[1].matched, !s.worker_faults) << dump;
    EXPECT_EQ(m[3].matched, !s.worker_faults) << dump;
    EXPECT_NE(m.str(2), pid);
    // A termination is reported with code 0 although SIGABRT ends the process, so the expected
    // code cannot come from s.signal there.
    const bool terminate = std::string(s.report).find("Terminate") != std::string::npos;
    char code_line[64];
    std::snprintf(code_line, sizeof code_line, "Exception code: %08X\r\n", terminate ? 0 : s.signal);
    EXPECT_NE(dump.find(code_line), std::string::npos) << dump;

    // The report in the log.
    const std::string log = LogText();
    EXPECT_NE(log.find(std::string(": ") + s.report + "\n"), std::string::npos) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(": The exception happened on (Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                                                  "[A-Z][a-z]{2} [0-9]{2}/[0-9]{4} at [0-9]{2}:[0-9]{2}\\.\n")))
        << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(": Exception process ID:" + pid + " thread ID:[0-9A-F]{4,}\n"))) << log;
    // EFC shows the newest code of the faulting thread: 0102 rather than 0101 for the main thread.
    EXPECT_TRUE(std::regex_search(log, std::regex(s.worker_faults ? ": EFC: [0-9A-F]{4,}:0301\n" : ": EFC: " + pid + ":0102\n")))
        << log;
    // The newest entry is 0102, or 0301 with a second worker; the pattern rejects 0201, which is
    // never pushed last.
    EXPECT_TRUE(std::regex_search(log, std::regex(": LFC: [0-9A-F]{4,}:0[13]0[12]\n"))) << log;
    if (s.fault_line[0] != '\0') {
      EXPECT_TRUE(std::regex_search(log, std::regex(s.fault_line))) << log;
    }
    // Checked in both directions: a divide by zero, an abort or a termination must not produce a
    // fault address line.
    EXPECT_EQ(log.find("Faulting address") == std::string::npos, s.fault_line[0] == '\0') << log;
    if (!terminate) {
      EXPECT_TRUE(std::regex_search(log, std::regex(": Address: [0-9a-f]{8,} '/"))) << log;
    }
    EXPECT_NE(log.find("Saved a thread dump file to '" + thread_dump + "'"), std::string::npos) << log;
    EXPECT_NE(log.find("Saved a dump file to '" + core + "'"), std::string::npos) << log;
    EXPECT_NE(log.find("Saved a registry dump file to '" + registry + "'"), std::string::npos) << log;
    // The request to send the file is written only on the default path for unclaimed faults, so
    // the named reports must lack it.
    const bool unhandled = std::string(s.report).find("Unhandled") != std::string::npos;
    EXPECT_EQ(log.find(": Drelm Disclaimer has written the crash dump file '" + core + "'. Please send it") != std::string::npos,
              unhandled)
        << log;

    // The registry dump is the product key's text; the core shows where the crash happened.
    EXPECT_NE(ReadFileBytes(registry).find(std::string("S\0t\0a\0t\0u\0s\0", 12)), std::string::npos);
    EXPECT_NE(Backtrace(core).find(s.function), std::string::npos) << s.function;
  }
}

TEST_F(CrashHandlerTest, TheFullReportFilterAddsRegistersAndFrames) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    OpenDailyLogFile(3, log_dir_, "crash", "", 0, 0, 0);
    SetCrashHelperProgram(kHelper);
    ProcessHandlerRecord process;
    // No thread handlers are installed here: a thread that claimed SIGSEGV would be reported under
    // that name and the filter would not run.
    InstallProcessExceptionHandlers(kHandleUnhandledFaults, &process, FullReportFilter);
    CrashByNullWrite();
    ::_exit(99);
  }
  // The filter only replaces the report; the handler still ends the process with the signal once
  // it returns.
  ASSERT_EQ(testing::WaitForExit(pid, 120000), 128 + SIGSEGV);
  const std::string log = LogText();
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  // The register patterns are those of x86-64, with 16 hex digits for 64 bits. The first frame
  // must lie in the test program, where the null write happens.
  for (const std::string& pattern :
       {std::string(": \\*\\* Unhandled exception code: 0000000B\n"), std::string(": Faulting address: 00000000 \\(writing\\)\n"),
        std::string(": CS:RIP [0-9a-f]+:[0-9a-f]+\n"), std::string(": RAX: [0-9a-f]{16}   RBX: [0-9a-f]{16}   RCX: [0-9a-f]{16}\n"),
        std::string(": RDI: [0-9a-f]{16}   EFLAGS: [0-9a-f]{16}\n"),
        std::string(": Frames:\n[^\n]*:   [0-9a-f]{8,}\\+[0-9a-f]+ *   ") + exe + "\n"}) {
    EXPECT_TRUE(std::regex_search(log, std::regex(pattern))) << pattern << "\n" << log;
  }
  EXPECT_FALSE(CrashFile('t').empty());
  EXPECT_FALSE(CrashFile('e').empty());
}

TEST_F(CrashHandlerTest, AMiniDumpOfTheLiveProcessLeavesItRunning) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    OpenDailyLogFile(3, log_dir_, "crash", "", 0, 0, 0);
    SetCrashHelperProgram(kHelper);
    PrepareCrashSettings();
    char name[PATH_MAX];
    // The four parts become the suffix _1234 of the file name; crash files written without a
    // version have none.
    const uint16_t version[4] = {1, 2, 3, 4};
    ::_exit(SaveMiniDumpFile(log_dir_.c_str(), name, sizeof name, version) ? 0 : 1);
  }
  // Status 0 shows both that the dump was saved and that the process was still running afterwards
  // to return it.
  ASSERT_EQ(testing::WaitForExit(pid, 120000), 0);
  const std::string core = CrashFile('e');
  EXPECT_TRUE(std::regex_search(core, std::regex("/e00_[0-9]{10}_1234\\.dmp$"))) << core;
  EXPECT_EQ(Mode(core), 0600u);
}

}  // namespace
}  // namespace drelm::common
