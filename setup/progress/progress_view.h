// progress_view.h - what a progress shows, and the dialog model behind every progress view.
//
// On a server there are no windows: a progress is a line on standard error that is rewritten
// as the work goes on (caption, text and a bar), shown only when standard error is a terminal,
// and silent otherwise (a service, a pipe, a log). The view is chosen by a factory that tests
// replace to record what would have been shown.
//
// ProgressDialog is the timer-driven model of a progress window: a bar over a
// range, a text, and a loop that ticks every ProgressTickMs() until someone ends it (End may
// be called from any thread) or, for a view without work attached, until the bar is full.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace drelm::setup::progress {

// ProgressView - one visible progress.
class ProgressView {
 public:
  virtual ~ProgressView() = default;
  virtual void Show(std::string_view caption, std::string_view text) = 0;
  virtual void SetText(std::string_view text) = 0;
  virtual void SetBar(int position, int range) = 0;
  virtual void Close() = 0;
};

using ProgressViewFactory = std::function<std::unique_ptr<ProgressView>()>;

// CreateTerminalView - the line on standard error (silent when it is not a terminal).
[[nodiscard]] std::unique_ptr<ProgressView> CreateTerminalView();
// CreateProgressView - a view from the installed factory (the terminal view by default).
[[nodiscard]] std::unique_ptr<ProgressView> CreateProgressView();
// SetProgressViewFactory - installs a factory; an empty one restores the terminal view.
void SetProgressViewFactory(ProgressViewFactory factory);

// ProgressTickMs / SetProgressTickMs - the period of the dialogs' timer (500 ms by default).
[[nodiscard]] int ProgressTickMs() noexcept;
void SetProgressTickMs(int ms) noexcept;

// ProgressDialog - see above. End codes: 1 the work ended it, 2 it ended itself or was
// cancelled.
class ProgressDialog {
 public:
  struct Options {
    std::string caption = "Drelm Disclaimer";
    std::string text;
    int range = 0;         // the bar runs 0..range
    bool autoEnd = false;  // end with 2 when the bar is full (no work attached)
    bool stepOnTick = true;
  };
  explicit ProgressDialog(Options options);

  // Run - show the view, call started (on this thread, once the view exists), tick until
  // ended; the end code. cancelled is asked on every tick: true ends the dialog with 2.
  int Run(const std::function<void()>& started, const std::function<bool()>& cancelled = {});
  // End - end the dialog with code (the first end wins). Any thread.
  void End(int code);
  // SetText / Step / Fill - change what the view shows. Any thread.
  void SetText(std::string text);
  void Step();
  void Fill();

 private:
  void Refresh();  // mutex_ held

  Options options_;
  std::unique_ptr<ProgressView> view_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int position_ = 0;
  int endCode_ = 0;
};

}  // namespace drelm::setup::progress
