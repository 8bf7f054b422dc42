// browser_window.h - the editor's window: Debian's Chromium as an app window on its page.
//
// Each editor gets a browser process of its own with a fresh temporary profile: Chromium hands
// a second launch on the same profile to the first instance and returns at once, so the editor
// could not tell when its window closed. The window's process is the editor's child; when it
// ends, the window was closed.
//
// Contract: one owner thread; Close is called at the end (the destructor calls it too).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

namespace drelm::editor::web {

class BrowserWindow {
 public:
  // Open - starts browser (a Chromium program) on url; null with the reason in *error.
  [[nodiscard]] static std::unique_ptr<BrowserWindow> Open(const std::string& browser, const std::string& url,
                                                           std::string* error);
  ~BrowserWindow();
  BrowserWindow(const BrowserWindow&) = delete;
  BrowserWindow& operator=(const BrowserWindow&) = delete;

  // Ended - the browser process has ended (it is reaped here).
  [[nodiscard]] bool Ended();
  // Close - ends the browser (SIGTERM, then SIGKILL after a grace period), reaps it and
  // removes the profile. Safe to call twice.
  void Close();

 private:
  BrowserWindow(pid_t pid, std::filesystem::path profile) : pid_(pid), profile_(std::move(profile)) {}

  pid_t pid_;
  std::filesystem::path profile_;
  bool reaped_ = false;
};

}  // namespace drelm::editor::web
