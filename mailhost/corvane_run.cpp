// corvane_run.cpp - the file host: one message file through the disclaimer engine's sink.
//
// Usage: corvane-run [--from ADDR] --to ADDR [--to ADDR...] [--out FILE]
//                    [--default-config[=DOMAIN,...]] [--engine PATH] [FILE]
//        corvane-run --batch DIR [--from ADDR] --to ADDR [--to ADDR...]
//                    [--default-config[=DOMAIN,...]] [--engine PATH] FILE...
//
// Reads the message in FILE (standard input without one, or with "-"), hands it with the
// envelope given (without --from, or with --from "<>", the null sender) to the engine's sink
// at submission and after categorisation - the same sink and the same run as the milter
// daemon's - and writes the message to FILE given by --out (written whole or not at all) or to
// standard output. --default-config first writes the embedded default configuration into the
// store under DRELM_ROOT (a running engine with one plain-text and one HTML disclaimer for the
// senders of the domains listed, by default example.com). --engine names libcorvane.so (by
// default the one built alongside).
//
// --batch runs every FILE through one engine, started once, with the same envelope, and writes
// each to the folder DIR under its own file name by the same rules; each report line then
// names the file, and the exit status is the largest of the messages' statuses. DIR must not
// be a folder of the input files: the inputs stay as they were, so a batch leaves syncing its
// outputs to disk to the system (a batch cut short by a power failure is run again).
//
// Standard error gets one line on what became of the message and one per recipient the engine
// added or removed. The message is never lost: whenever it is not to be delivered as the engine
// left it, the original is written unchanged and the exit status says why.
//   0   deliver the message written (with the engine's changes, if any)
//   2   the engine discarded the message (status 2); the original is written
//   3   the engine moved the message to bad mail (status 3); the original is written, to be held
//   75  the engine failed or could not be loaded; the original is written, try again later
//   64  usage; 66 the message could not be read; 74 the output could not be written (nothing
//       or only the standard output's part was written; the input is untouched)
//
// SIGTERM, SIGINT and SIGHUP ask the program to stop. Before the engine is in service it ends
// at once with 75 and writes nothing. Once the engine is in service the message in hand is not
// cut short: a stop that comes before the message runs writes the original unchanged (75), one
// that comes while it runs lets it finish; either way the engine then stops through its stop
// path, so its crash-loop count is not left raised. A second stop signal while the engine runs
// ends the program at once with 75 and nothing written. A batch stops between messages: the
// files not yet run are not written, and the exit status is at least 75.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/service/stop_signals.h"
#include "engine/util/uninitialised_resize.h"
#include "mailhost/agent_standin_setup.h"
#include "mailhost/engine_sink.h"
#include "mailhost/milter/milter_message.h"
#include "platform/crash/signal_safe_text.h"

namespace mm = drelm::platform::mailmsg;
namespace mh = drelm::mailhost;
namespace fs = std::filesystem;

namespace {

// Exit statuses (the sysexits numbers where one fits).
constexpr int kExitDeliver = 0;
constexpr int kExitDiscarded = 2;
constexpr int kExitBadMail = 3;
constexpr int kExitUsage = 64;
constexpr int kExitNoInput = 66;
constexpr int kExitIoError = 74;
constexpr int kExitTryAgain = 75;

struct Options {
  std::string sender;
  std::vector<std::string> recipients;
  std::string input = "-";
  std::string output;
  std::string batch;                // the output folder of a batch
  std::vector<std::string> inputs;  // the files of a batch
  std::string engine = mh::DefaultEngineLibrary(CORVANE_LIBRARY);
  bool defaultConfig = false;
  std::string domains = "example.com";
};

constexpr char kUsage[] =
    "usage: corvane-run [--from ADDR] --to ADDR [--to ADDR...] [--out FILE]\n"
    "                   [--default-config[=DOMAIN,...]] [--engine PATH] [FILE]\n"
    "       corvane-run --batch DIR [--from ADDR] --to ADDR [--to ADDR...]\n"
    "                   [--default-config[=DOMAIN,...]] [--engine PATH] FILE...\n";

constexpr char kHelp[] =
    "\n"
    "Runs one message file through the disclaimer engine exactly as the milter hands messages\n"
    "to it, and writes the message as it would go on.\n"
    "\n"
    "  FILE                the message (standard input without one, or with -)\n"
    "  --from ADDR         the envelope sender (default: the null sender <>)\n"
    "  --to ADDR           an envelope recipient; give one --to per recipient\n"
    "  --out FILE          write the message to FILE, whole or not at all (default: standard\n"
    "                      output); FILE may be the input\n"
    "  --default-config[=DOMAIN,...]\n"
    "                      first write the embedded default configuration into the store under\n"
    "                      DRELM_ROOT: a plain-text and an HTML disclaimer for the senders of the\n"
    "                      domains listed (default example.com)\n"
    "  --engine PATH       the engine library (default: the one installed beside this program)\n"
    "  --batch DIR         run every FILE through one engine, started once, and write each to\n"
    "                      the folder DIR (not a folder of the inputs) under its own name; each\n"
    "                      report line names its file and the exit status is the largest of\n"
    "                      the messages'; a stop signal ends the batch after the message in\n"
    "                      hand, the files not yet run are not written (75)\n"
    "\n"
    "Standard error says what became of the message. Exit status: 0 deliver the message written;\n"
    "2 the engine discarded it, 3 the engine moved it to bad mail, 75 the engine failed or could\n"
    "not be loaded - in these cases the original is written unchanged; 64 usage; 66 the message\n"
    "could not be read; 74 the output could not be written. SIGTERM or SIGINT before the engine\n"
    "runs ends the program with 75 and nothing written; once the engine runs the message is\n"
    "finished (or, not yet started, written unchanged with 75) and the engine stops cleanly; a\n"
    "second signal ends it at once (75, nothing written).\n";

int Usage() {
  std::fputs(kUsage, stderr);
  std::fputs("Try 'corvane-run --help'.\n", stderr);
  return kExitUsage;
}

// The stop requests (the stop signals, taken by a thread of their own) and whether the engine
// is in service; both under stopMutex.
std::mutex stopMutex;
bool stopRequested = false;
bool engineInService = false;

// WatchStopSignals - the thread that takes the stop signals: before the engine is in service
// the program ends at once; afterwards the request waits for the message in hand, and only a
// second one ends the program under a running engine (which then counts an unclean stop).
void WatchStopSignals() {
  for (;;) {
    (void)drelm::common::WaitForStopSignal();
    std::lock_guard lock(stopMutex);
    if (!engineInService) {
      std::fputs("corvane-run: stopped before the engine ran; nothing written\n", stderr);
      std::_Exit(kExitTryAgain);
    }
    if (stopRequested) {
      std::fputs("corvane-run: stopped again while the engine ran; nothing written\n", stderr);
      std::_Exit(kExitTryAgain);
    }
    stopRequested = true;
  }
}

// EnterService - marks the engine as about to go into service; false when a stop came first.
bool EnterService() {
  std::lock_guard lock(stopMutex);
  engineInService = !stopRequested;
  return engineInService;
}

bool StopRequested() {
  std::lock_guard lock(stopMutex);
  return stopRequested;
}

// Parse - the options; false on a usage fault.
bool Parse(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string* target) {
      if (i + 1 >= argc) return false;
      *target = argv[++i];
      return true;
    };
    if (arg == "--from") {
      if (!value(&options->sender)) return false;
    } else if (arg == "--to") {
      std::string rcpt;
      if (!value(&rcpt) || rcpt.empty()) return false;
      options->recipients.push_back(mh::MilterMessage::StripBrackets(rcpt));
    } else if (arg == "--out") {
      if (!value(&options->output) || options->output.empty()) return false;
    } else if (arg == "--engine") {
      if (!value(&options->engine)) return false;
    } else if (arg == "--batch") {
      if (!value(&options->batch) || options->batch.empty()) return false;
    } else if (arg == "--default-config") {
      options->defaultConfig = true;
    } else if (arg.starts_with("--default-config=")) {
      options->defaultConfig = true;
      options->domains = arg.substr(std::strlen("--default-config="));
    } else if (arg.starts_with("-") && arg != "-") {
      return false;
    } else {
      options->inputs.emplace_back(arg);
    }
  }
  options->sender = mh::MilterMessage::StripBrackets(options->sender);
  if (options->recipients.empty()) return false;
  if (options->batch.empty()) {
    if (options->inputs.size() > 1) return false;
    if (!options->inputs.empty()) options->input = options->inputs.front();
    return true;
  }
  // A batch reads named files only and writes them to its folder, each under its own name.
  if (options->inputs.empty() || !options->output.empty()) return false;
  std::vector<std::string> names;
  for (const auto& input : options->inputs) {
    const std::string name = fs::path(input).filename().string();
    if (input == "-" || name.empty() || name == "." || name == "..") return false;
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      std::fprintf(stderr, "corvane-run: two files of the batch are named %s\n", name.c_str());
      return false;
    }
    names.push_back(name);
  }
  return true;
}

// ReadAll - the whole content of path (standard input for "-"), read in large blocks.
bool ReadAll(const std::string& path, std::string* content) {
  const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  content->clear();
  // A file's size known beforehand: one buffer, never moved while it fills.
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
    content->reserve(static_cast<size_t>(status.st_size) + (size_t{1} << 16));
  bool ok = true;
  for (;;) {
    // Each read fills what the buffer holds (the whole file at once when its size was known);
    // the buffer is written by the read, not filled beforehand.
    const size_t at = content->size();
    drelm::engine::util::ResizeUninitialised(*content,
                                             std::max(at + (size_t{1} << 16), content->capacity()));
    const ssize_t got = ::read(fd, content->data() + at, content->size() - at);
    if (got < 0 && errno == EINTR) {
      content->resize(at);
      continue;
    }
    content->resize(at + static_cast<size_t>(got > 0 ? got : 0));
    if (got <= 0) {
      ok = got == 0;
      break;
    }
  }
  if (fd != STDIN_FILENO) ::close(fd);
  return ok;
}

bool WriteFd(int fd, std::string_view bytes) {
  return drelm::platform::crash::SafeWriteAll(fd, bytes.data(), bytes.size());
}

// Producer - the bytes of a message handed to a write in pieces, in order; false when the
// write stopped it or the message could not be made.
using Producer = std::function<bool(const mm::PieceWrite&)>;

// Whole - the producer of bytes already made.
Producer Whole(std::string_view bytes) {
  return [bytes](const mm::PieceWrite& write) { return bytes.empty() || write(bytes); };
}

// Written - how WriteMessage went: the message written whole, else whether it was the writing
// that failed (errno tells why) or the making of the message.
struct Written {
  bool whole = false;
  bool writeFailed = false;
};

// WriteMessage - the message to path (a new file put in place whole, so a reader never sees
// half a message and the input may be the output) or to standard output. A file is synced to
// disk before it is put in place unless sync is false (a batch, whose inputs stay). A path that
// is not a regular file (/dev/null, a pipe, a terminal) is written to where it is: a file put in
// its place would replace the device for every program on the machine.
Written WriteMessage(const std::string& path, const Producer& produce, bool sync = true) {
  Written result;
  const auto into = [&result](int fd) {
    return [fd, &result](std::string_view piece) {
      if (WriteFd(fd, piece)) return true;
      result.writeFailed = true;
      return false;
    };
  };
  if (path.empty()) {
    result.whole = produce(into(STDOUT_FILENO));
    return result;
  }
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      result.writeFailed = true;
      return result;
    }
    const bool made = produce(into(fd));
    const bool closed = ::close(fd) == 0;
    if (!closed) result.writeFailed = true;
    result.whole = made && closed;
    return result;
  }
  const fs::path target(path);
  std::string temp = (target.parent_path().empty() ? fs::path(".") : target.parent_path()) /
                     ("." + target.filename().string() + ".XXXXXX");
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    result.writeFailed = true;
    return result;
  }
  const bool made = produce(into(fd));
  bool ok = made && (!sync || ::fsync(fd) == 0);
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::chmod(temp.c_str(), 0644) == 0 && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
  }
  if (!ok && made) result.writeFailed = true;
  result.whole = ok;
  return result;
}

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = std::min(list.find(',', start), list.size());
    if (comma > start) parts.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return parts;
}

// ReportRecipients - a line for each recipient the engine added or removed; label names the
// file in a batch ("" otherwise).
void ReportRecipients(const std::string& label, const std::vector<std::string>& before,
                      const std::vector<std::string>& after) {
  for (const auto& a : after) {
    if (std::find(before.begin(), before.end(), a) == before.end()) {
      std::fprintf(stderr, "corvane-run: %srecipient added: %s\n", label.c_str(), a.c_str());
    }
  }
  for (const auto& b : before) {
    if (std::find(after.begin(), after.end(), b) == after.end()) {
      std::fprintf(stderr, "corvane-run: %srecipient removed: %s\n", label.c_str(), b.c_str());
    }
  }
}

// Unwritten - the line for output that could not be written; kExitIoError.
int Unwritten(const std::string& output) {
  std::fprintf(stderr, "corvane-run: the message could not be written to %s: %s\n",
               output.empty() ? "standard output" : output.c_str(), std::strerror(errno));
  return kExitIoError;
}

// Finish - writes bytes to output (standard output when empty); status when written,
// kExitIoError (and a line) when not. sync as for WriteMessage.
int Finish(const std::string& output, std::string_view bytes, int status, bool sync = true) {
  if (WriteMessage(output, Whole(bytes), sync).whole) return status;
  return Unwritten(output);
}

// RunMessage - one message through the sink, reported with label, written to output: the
// message as the engine left it, or the original when it is not to be delivered so. The exit
// status of the message.
int RunMessage(mh::EngineSink& sink, const Options& options,
               const std::shared_ptr<const std::string>& shared, const std::string& output,
               const std::string& label, bool sync = true) {
  // The message object shares the bytes read: the one copy of the message until the engine
  // writes its own. A large message the engine changes is made only as it is written out here.
  auto message = mh::MakeMessage(shared, options.sender, options.recipients);
  message->AcceptDeferredContent();
  const std::string& original = *shared;
  // The milter daemon's run, on this thread: nobody waits for progress here.
  const mh::SinkOutcome outcome = mh::CallSink(sink, *message);
  const char* said = label.c_str();
  switch (outcome) {
    case mh::SinkOutcome::kDeliver: {
      // A large changed message is made as it is written: whether it differs from the original
      // is known once written.
      size_t at = 0;
      bool same = true;
      const Written written = WriteMessage(
          output,
          [&](const mm::PieceWrite& write) {
            return message->WriteContentTo([&](std::string_view piece) {
              same = same && piece.size() <= original.size() - at &&
                     original.compare(at, piece.size(), piece) == 0;
              at += piece.size();
              return write(piece);
            });
          },
          sync);
      if (!written.whole && !written.writeFailed) {
        if (!output.empty()) {
          std::fprintf(stderr, "corvane-run: %sthe engine's changes could not be made; the "
                       "original is written unchanged, try again later\n", said);
          return Finish(output, original, kExitTryAgain, sync);
        }
        std::fprintf(stderr, "corvane-run: %sthe engine's changes could not be made after part "
                     "of the message was written; try again later\n", said);
        return kExitTryAgain;
      }
      std::fprintf(stderr, "corvane-run: %s%s\n", said,
                   same && at == original.size() ? "delivered unchanged"
                                                 : "delivered with the engine's changes");
      ReportRecipients(label, options.recipients, message->RecipientList().Addresses());
      return written.whole ? kExitDeliver : Unwritten(output);
    }
    case mh::SinkOutcome::kDiscard:
      std::fprintf(stderr, "corvane-run: %sthe engine discarded the message (status 2); not to "
                   "be delivered, the original is written\n", said);
      return Finish(output, original, kExitDiscarded, sync);
    case mh::SinkOutcome::kQuarantine:
      std::fprintf(stderr, "corvane-run: %sthe engine moved the message to bad mail (status 3); "
                   "not to be delivered, the original is written unchanged to be held\n", said);
      return Finish(output, original, kExitBadMail, sync);
    case mh::SinkOutcome::kTempFail:
      break;
  }
  std::fprintf(stderr, "corvane-run: %sthe engine failed on the message; the original is "
               "written unchanged, try again later\n", said);
  return Finish(output, original, kExitTryAgain, sync);
}

// RunBatch - every file of the batch through one engine; the largest status of its messages.
// Without the engine every file is written unchanged (75).
int RunBatch(mh::EngineSink* sink, const Options& options) {
  int worst = kExitDeliver;
  for (size_t i = 0; i < options.inputs.size(); ++i) {
    // A stop ends the batch between messages; the inputs stay, so the rest is run again later.
    if (sink != nullptr && StopRequested()) {
      std::fprintf(stderr, "corvane-run: stopped; %zu file(s) of the batch not run, nothing "
                   "written for them\n", options.inputs.size() - i);
      return std::max(worst, kExitTryAgain);
    }
    const std::string& input = options.inputs[i];
    const std::string name = fs::path(input).filename().string();
    const std::string output = (fs::path(options.batch) / name).string();
    const std::string label = input + ": ";
    std::string original;
    int status;
    if (!ReadAll(input, &original)) {
      std::fprintf(stderr, "corvane-run: cannot read '%s'\n", input.c_str());
      status = kExitNoInput;
    } else if (sink == nullptr) {
      std::fprintf(stderr, "corvane-run: %sthe message is written unchanged\n", label.c_str());
      status = Finish(output, original, kExitTryAgain, false);
    } else {
      status = RunMessage(*sink, options, std::make_shared<const std::string>(std::move(original)),
                          output, label, false);
    }
    worst = std::max(worst, status);
  }
  return worst;
}

// BatchFolderHoldsAnInput - whether the batch would write over one of its inputs' folders.
bool BatchFolderHoldsAnInput(const Options& options) {
  std::error_code error;
  const fs::path folder = fs::canonical(options.batch, error);
  if (error) return false;
  for (const std::string& input : options.inputs) {
    const fs::path parent = fs::path(input).parent_path();
    const fs::path inputFolder = fs::canonical(parent.empty() ? fs::path(".") : parent, error);
    if (!error && inputFolder == folder) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: the stop signals go to the watcher alone.
  drelm::common::BlockStopSignals();
  drelm::mailhost::ReturnLargeBuffers();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return kExitDeliver;
    }
  }
  drelm::common::StartThread(WatchStopSignals).detach();
  Options options;
  if (!Parse(argc, argv, &options)) return Usage();
  if (!options.batch.empty() && !fs::is_directory(options.batch)) {
    std::fprintf(stderr, "corvane-run: the batch folder %s does not exist\n",
                 options.batch.c_str());
    return kExitUsage;
  }
  if (!options.batch.empty() && BatchFolderHoldsAnInput(options)) {
    std::fprintf(stderr, "corvane-run: the batch folder %s holds input files; a batch writes "
                 "to another folder\n", options.batch.c_str());
    return kExitUsage;
  }

  std::string original;
  if (options.batch.empty() && !ReadAll(options.input, &original)) {
    std::fprintf(stderr, "corvane-run: cannot read '%s'\n", options.input.c_str());
    return kExitNoInput;
  }

  if (options.defaultConfig) {
    const std::vector<std::string> domains = Split(options.domains);
    std::vector<const char*> names;
    for (const auto& d : domains) names.push_back(d.c_str());
    if (AgentStandinWriteDefaultConfiguration(names.data(), static_cast<int>(names.size())) != 0) {
      std::fputs("corvane-run: the default configuration could not be written; "
                 "the message is written unchanged\n", stderr);
      if (!options.batch.empty()) return RunBatch(nullptr, options);
      return Finish(options.output, original, kExitTryAgain);
    }
  }

  if (!EnterService()) {
    std::fputs("corvane-run: stopped before the engine ran; nothing written\n", stderr);
    return kExitTryAgain;
  }
  std::string error;
  std::unique_ptr<mh::EngineSink> sink =
      mh::EngineSink::Load(options.engine, &error, "corvane-run started");
  if (sink == nullptr) {
    std::fprintf(stderr, "corvane-run: the engine did not load (%s); the message is written "
                 "unchanged\n", error.c_str());
    if (!options.batch.empty()) return RunBatch(nullptr, options);
    return Finish(options.output, original, kExitTryAgain);
  }

  if (!options.batch.empty()) return RunBatch(sink.get(), options);
  if (StopRequested()) {
    std::fputs("corvane-run: stopped before the message ran; the original is written unchanged\n", stderr);
    return Finish(options.output, original, kExitTryAgain);
  }
  return RunMessage(*sink, options, std::make_shared<const std::string>(std::move(original)),
                    options.output, "");
}
