// browser_window.cpp - a Chromium child with a private profile.
#include "editor/web/browser_window.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/log/daily_log.h"

// Starts a Chromium process on a throwaway profile folder, and later ends it, reaps it and deletes
// the folder. Open makes the folder, spawns the browser and hands both to the object; Ended polls
// without blocking, and Close uses it while waiting. They share reaped_: once it is set, neither
// signals nor waits on pid_ again, since the system may give that number to another process.
extern char** environ;

namespace drelm::editor::web {

std::unique_ptr<BrowserWindow> BrowserWindow::Open(const std::string& browser, const std::string& url,
                                                   std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/scrivane-profile-XXXXXX";
  // mkdtemp replaces the X's inside pattern, so from here on it holds the real folder's path.
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = std::string("cannot make a browser profile folder: ") + std::strerror(errno);
    return nullptr;
  }
  std::vector<std::string> args = {browser,
                                   "--app=" + url,
                                   "--user-data-dir=" + pattern,
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--window-size=820,600"};
  // Chromium refuses to run as root with its sandbox on.
  if (geteuid() == 0) args.emplace_back("--no-sandbox");
  std::vector<char*> argv;
  // These pointers borrow the strings' buffers, so args must stay unchanged until the spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, browser.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns its error number instead of setting errno. The new folder is removed here
  // because no object exists yet to do it.
  if (rc != 0) {
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    *error = "cannot start " + browser + ": " + std::strerror(rc);
    return nullptr;
  }
  common::LogPrintf(3, "the editor's window is browser process %d", static_cast<int>(pid));
  return std::unique_ptr<BrowserWindow>(new BrowserWindow(pid, pattern));
}

BrowserWindow::~BrowserWindow() { Close(); }

bool BrowserWindow::Ended() {
  if (reaped_) return true;
  int status = 0;
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  // waitpid gives 0 while the browser runs; ECHILD means no such child is left to wait for, which
  // also counts as ended.
  if (done == pid_ || (done < 0 && errno == ECHILD)) reaped_ = true;
  return reaped_;
}

void BrowserWindow::Close() {
  if (!reaped_) {
    kill(pid_, SIGTERM);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!Ended() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!reaped_) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      reaped_ = true;
    }
  }
  if (!profile_.empty()) {
    std::error_code ignored;
    // Deleted after the reaping, as a running browser could still write here. Clearing the path
    // makes a second call do nothing.
    std::filesystem::remove_all(profile_, ignored);
    profile_.clear();
  }
}

}  // namespace drelm::editor::web
