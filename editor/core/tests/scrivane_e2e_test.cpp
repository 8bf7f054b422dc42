// The scrivane program as the console runs it: started with "/d<n>" and --browser=none, driven
// over its page's API, its end watched the way the console watches it (waitpid with WNOHANG
// every 500 ms) and its exit status read.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/registry/registry.h"
#include "editor_fixture.h"
#include "run_program.h"

// Starts the real program and checks what its caller can observe: the first line of output, the
// replies of the page's API, the exit status and the records left in the store. Editor reads an
// address and a token from that first line, trades the token for a cookie and sends the cookie
// with later requests. The tests assert Ready() before the first request and read the store after
// WaitForEnd has seen the process end. Start failures have no session to drive, so they go through
// RunProgram instead.
extern char** environ;

namespace drelm::editor::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Editor - a running scrivane with a session on its page.
class Editor {
 public:
  // Returns early when the line holds no address or the session is refused; cookie_ then stays
  // empty, which is what Ready() looks at.
  explicit Editor(std::vector<std::string> args) {
    std::vector<std::string> argv{SCRIVANE_PROGRAM, "--browser=none"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    // The pointers lead into the strings of argv, so argv must not change after this loop.
    for (std::string& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    EXPECT_EQ(posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its copy of the write end before it reads. Otherwise a child that died
    // without printing would leave the read below waiting, since the pipe would still have a
    // writer.
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const size_t port_at = line.find("127.0.0.1:");
    const size_t token_at = line.find("#t=");
    if (port_at == std::string::npos || token_at == std::string::npos) return;
    port_ = std::stoi(line.substr(port_at + 10));
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    const auto session = client_->Post("/session", {{"Origin", origin_}},
                                       json{{"token", line.substr(token_at + 3)}}.dump(), "application/json");
    if (!session || session->status != 200) return;
    const std::string cookie = session->get_header_value("Set-Cookie");
    // Only the name=value pair goes back to the server. The attributes after the first semicolon
    // are for the client.
    cookie_ = cookie.substr(0, cookie.find(';'));
  }

  ~Editor() {
    // -1 means the process has not been reaped yet. Once it has been, its number may belong to
    // another process and must not be signalled.
    if (status_ == -1) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // To be asserted before any request: client_ is still null when the program printed no address.
  [[nodiscard]] bool Ready() const { return !cookie_.empty(); }

  json Get(const std::string& path) {
    const auto reply = client_->Get(path, {{"Cookie", cookie_}});
    // The false turns off parse exceptions, so a body that is not JSON gives a discarded value; no
    // reply at all gives null.
    return reply ? json::parse(reply->body, nullptr, false) : json();
  }
  // Gives the HTTP status, or -1 when no reply came. Without the cookie the request still carries
  // the right Origin, so a refusal is due to the missing session alone.
  int PostStatus(const std::string& path, const json& body, bool with_cookie = true) {
    httplib::Headers headers{{"Origin", origin_}};
    if (with_cookie) headers.emplace("Cookie", cookie_);
    const auto reply = client_->Post(path, headers, body.dump(), "application/json");
    return reply ? reply->status : -1;
  }
  json Post(const std::string& path, const json& body) {
    const auto reply = client_->Post(path, {{"Origin", origin_}, {"Cookie", cookie_}}, body.dump(), "application/json");
    return reply ? json::parse(reply->body, nullptr, false) : json();
  }

  // WaitForModal - the box the editor opened, as the page reads it.
  json WaitForModal() {
    // 100 looks with 50 ms between them, so about five seconds before an empty value is returned,
    // which fails the caller's is_object().
    for (int i = 0; i < 100; ++i) {
      json state = Get("/api/state?have=any");
      if (state.contains("modal") && !state["modal"].is_null()) return state["modal"];
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return json();
  }

  // WaitForEnd - the exit status and how long after the call the end came. Looked at often, so
  // the time is the editor's and not a poll's: a console looking every 500 ms sees an end
  // within a second at its second look at the latest.
  std::pair<int, std::chrono::milliseconds> WaitForEnd(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto start = Clock::now();
    while (Clock::now() - start < limit) {
      int raw = 0;
      if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        // An end by signal is moved above 128, for example SIGTERM (15) to 143, so it cannot pass
        // for one of the program's own small exit codes.
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return {status_, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // On a timeout status_ stays -1, and the destructor then kills the process.
    return {-1, limit};
  }

  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  // Set by WaitForEnd when it reaps the process; -1 until then.
  int status_ = -1;
  std::string origin_;
  std::string cookie_;
  std::unique_ptr<httplib::Client> client_;
};

// Seeds HTML disclaimers 0 and 1 and plain-text disclaimer 0. Other numbers do not exist, which
// the start failure rows for /d99 and /d5 /p rely on.
class ConsoleContract : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    Seed(common::kDisclaimerHtml, 0, u"Legal", u"<b>L\u00e9gal</b>", u"", u"");
    Seed(common::kDisclaimerHtml, 1, u"Legal v1.2", u"<!-- keep --><div id=\"kesttag1\">Top</div>", u"",
         u"Bottom");
    Seed(common::kDisclaimerPlainText, 0, u"Memo", u"text", u"", u"");
  }

  static common::DisclaimerRecord Stored(int type, int index) {
    // A record that cannot be read becomes a default one, so the test fails on its comparisons and
    // not on an empty optional.
    return common::ReadDisclaimerRecord(type, index, true).value_or(common::DisclaimerRecord{});
  }
};

TEST_F(ConsoleContract, SaveThenQuitEndsWithZeroWithinASecond) {
  Editor editor({"/d1"});
  ASSERT_TRUE(editor.Ready());
  const json state = editor.Get("/api/state");
  EXPECT_EQ(state["title"], "Legal v1.2");
  // The page shows LF; the store keeps CRLF.
  const std::string text = "<!-- keep --><div id=\"kesttag1\">Top {Full name}</div>\n<p>{MESSAGE BODY}</p>\nBottom\nline";
  EXPECT_EQ(editor.Post("/api/command", {{"command", "save"}, {"text", text}})["ok"], true);
  EXPECT_EQ(editor.Post("/api/command", {{"command", "exit"}})["ok"], true);
  const auto [status, seen_after] = editor.WaitForEnd();
  EXPECT_EQ(status, 0);
  EXPECT_LE(seen_after, std::chrono::milliseconds(1000));
  const auto record = Stored(common::kDisclaimerHtml, 1);
  EXPECT_EQ(record.name, u"Legal v1.2");
  // The text is split at the body marker. The marker's paragraph and the line breaks around it go
  // into neither part, so the top ends at </div> and the bottom starts at "Bottom".
  EXPECT_EQ(record.top, u"<!-- keep --><div id=\"kesttag1\">Top {Full name}</div>");
  EXPECT_EQ(record.bottom, u"Bottom\r\nline");
  EXPECT_EQ(UpdateSettings(), 3u);
  // The neighbouring disclaimer must come through the save unchanged.
  EXPECT_EQ(Stored(common::kDisclaimerHtml, 0).top, u"<b>L\u00e9gal</b>");
}

TEST_F(ConsoleContract, QuitWithoutSavingEndsWithOne) {
  Editor editor({"/d0", "/p"});
  ASSERT_TRUE(editor.Ready());
  EXPECT_EQ(editor.Get("/api/state")["title"], "Memo");
  EXPECT_EQ(editor.Post("/api/command", {{"command", "exit"}})["ok"], true);
  EXPECT_EQ(editor.WaitForEnd().first, 1);
  // The value a save raises to 3 is still 0 here, so the caller sees nothing to apply.
  EXPECT_EQ(UpdateSettings(), 0u);
}

TEST_F(ConsoleContract, QuitOffersTheUnsavedEditsAndYesSaves) {
  Editor editor({"/d0 /p"});  // the console's whole parameter text as one argument
  ASSERT_TRUE(editor.Ready());
  EXPECT_EQ(editor.Get("/api/state")["title"], "Memo");
  // The text sent with exit differs from the stored one, so the reply announces a box and the
  // process stays alive until that box is answered.
  EXPECT_EQ(editor.Post("/api/command", {{"command", "exit"}, {"text", "changed\n{MESSAGE BODY}"}})["modal"], true);
  const json modal = editor.WaitForModal();
  ASSERT_TRUE(modal.is_object());
  EXPECT_EQ(modal["text"], "Save changes to Memo?");
  // Only the box that is open takes an answer.
  EXPECT_EQ(editor.PostStatus("/api/modal/" + std::to_string(modal["id"].get<int>() + 7), {{"button", "yes"}}), 409);
  EXPECT_EQ(editor.PostStatus("/api/modal/" + std::to_string(modal["id"].get<int>()), {{"button", "yes"}}), 200);
  EXPECT_EQ(editor.WaitForEnd().first, 0);
  // In plain text the line break before the marker belongs to the top part, unlike in the HTML
  // save above.
  EXPECT_EQ(Stored(common::kDisclaimerPlainText, 0).top, u"changed\r\n");
}

TEST_F(ConsoleContract, AStopSignalEndsTheSessionWithItsSaveStatus) {
  Editor editor({"/d0"});
  ASSERT_TRUE(editor.Ready());
  kill(editor.Pid(), SIGTERM);
  const auto [status, seen_after] = editor.WaitForEnd();
  // The program catches the signal and exits by itself with 1, nothing saved. Had SIGTERM killed
  // it, WaitForEnd would give 143.
  EXPECT_EQ(status, 1);
  EXPECT_LE(seen_after, std::chrono::milliseconds(1000));
}

TEST_F(ConsoleContract, ThePageRefusesRequestsWithoutItsSession) {
  Editor editor({"/d0"});
  ASSERT_TRUE(editor.Ready());
  EXPECT_EQ(editor.PostStatus("/api/command", {{"command", "exit"}}, false), 401);
  // The refused exit must have had no effect: the session is still open for the holder of the
  // cookie.
  EXPECT_EQ(editor.Get("/api/state")["closing"], false);
}

struct StartFailureCase {
  const char* name;
  std::vector<std::string> args;
  bool remove_working_copy;
  int exit_code;
  std::string message;
  // What the console reads and shows: the reason on standard output (none when a window was
  // asked for, or for a command line the console never gives).
  std::string out;
};

class ScrivaneStartFailure : public ConsoleContract, public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(ScrivaneStartFailure, EndsAtOnceWithItsStatus) {
  // A display, so that a window is really asked for (BrowserEndsAtOnce).
  struct ScopedDisplay {
    // Empty when DISPLAY was not set, so the destructor can tell "unset it" from "restore an empty
    // value".
    std::optional<std::string> old;
    ScopedDisplay() {
      if (const char* d = getenv("DISPLAY")) old = d;
      setenv("DISPLAY", ":99", 1);
    }
    ~ScopedDisplay() { old ? setenv("DISPLAY", old->c_str(), 1) : unsetenv("DISPLAY"); }
  } display;
  if (GetParam().remove_working_copy) {
    ASSERT_EQ(common::RegDeleteKeyTree(platform::registry::HKEY_LOCAL_MACHINE, kWorkingCopyKey), 0);
  }
  std::vector<std::string> argv{SCRIVANE_PROGRAM};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  // Rows that do not choose a browser get none, placed right after the program name. Looking at
  // argv[1] requires at least one argument in each row.
  if (argv[1].rfind("--browser=", 0) != 0) argv.insert(argv.begin() + 1, "--browser=none");
  const ProgramResult run = RunProgram(argv);
  EXPECT_EQ(run.exit_code, GetParam().exit_code) << run.err;
  if (GetParam().out.empty()) {
    EXPECT_EQ(run.out, "");
  } else {
    // Only the beginning has to match, while an empty expectation above demands no output at all.
    EXPECT_EQ(run.out.rfind(GetParam().out, 0), 0u) << run.out;
  }
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Editor, ScrivaneStartFailure,
    ::testing::Values(
        StartFailureCase{"NoWorkingCopy", {"/d0"}, true, 2, "scrivane: Failed to load the settings.\n",
                         "Failed to load the settings.\n"},
        StartFailureCase{"NoSuchDisclaimer", {"/d99"}, false, 3, "scrivane: Failed to load the disclaimer.\n",
                         "Failed to load the disclaimer.\n"},
        StartFailureCase{"NoSuchPlainTextDisclaimer", {"/d5", "/p"}, false, 3, "Failed to load the disclaimer.",
                         "Failed to load the disclaimer.\n"},
        StartFailureCase{"MissingFile", {"/nowhere/x.htm"}, false, 3, "Cannot find this file.",
                         "x.htm\nCannot find this file.\n"},
        StartFailureCase{"UnknownOption", {"--colour"}, false, 2, "unknown option --colour", ""},
        StartFailureCase{"BrowserEndsAtOnce", {"--browser=/bin/false", "/d0"}, false, 4,
                         "ended before it showed the page", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drelm::editor::testing
