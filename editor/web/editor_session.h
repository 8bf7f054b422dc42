// editor_session.h - one editing session: the editor's process from start to exit status.
//
// The console starts the editor and watches the process: the process is the session. Run
// starts the editor's core (the working copy, the command line, the record or file), serves
// the page on loopback and opens the window (or prints the page's address), then serves until
// the first of: File > Exit (after the save question), the window's browser ending, a stop
// signal (SIGINT, SIGTERM, SIGHUP), or, without a window of its own, no page listening for the
// presence limit (or none connecting within the first-page limit). The exit status tells the
// console whether to reload its records.
//
// Contract: block the stop signals (BlockStopSignals) before any thread exists; Run once.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "editor/core/editor_app.h"

namespace drelm::editor::web {

// Exit statuses of the editor's process.
inline constexpr int kExitSaved = 0;        // the working copy holds a save of this session
inline constexpr int kExitNotSaved = 1;     // nothing was saved into the working copy
inline constexpr int kExitNoSettings = 2;   // the working copy is missing (string 500)
inline constexpr int kExitNoDocument = 3;   // the record or file could not be read (504, ...)
inline constexpr int kExitCannotServe = 4;  // no page could be served or no window opened

struct EditorSessionOptions {
  std::vector<std::string> args;  // the editor's command line, program path first
  EditorVersion version;
  std::string browser = "/usr/bin/chromium";  // empty: print the address instead
  std::chrono::milliseconds presence_limit{60000};
  std::chrono::milliseconds first_page_limit{600000};
};

class EditorSession {
 public:
  explicit EditorSession(EditorSessionOptions options);
  ~EditorSession();
  EditorSession(const EditorSession&) = delete;
  EditorSession& operator=(const EditorSession&) = delete;

  // Run - the whole session; the exit status.
  [[nodiscard]] int Run();

  // BlockStopSignals - the stop signals held for Run's wait.
  static void BlockStopSignals();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace drelm::editor::web
