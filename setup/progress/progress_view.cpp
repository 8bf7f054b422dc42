// progress_view.cpp - the terminal line and the dialog's timer loop.
#include "setup/progress/progress_view.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace drelm::setup::progress {
namespace {

constexpr int kBarWidth = 30;

// Shared by all dialogs and read again for each wait, so a change takes effect from a running
// dialog's next tick. It is atomic because the setter and the dialogs may be on different threads.
std::atomic<int> tickMs{500};

std::mutex& FactoryMutex() {
  static std::mutex mutex;
  return mutex;
}
ProgressViewFactory& Factory() {
  static ProgressViewFactory factory;
  return factory;
}

// TerminalView - "caption: text [#####.....]" rewritten in place on standard error.
class TerminalView : public ProgressView {
 public:
  TerminalView() : tty_(isatty(STDERR_FILENO) == 1) {}
  void Show(std::string_view caption, std::string_view text) override {
    caption_ = caption;
    text_ = text;
    Draw();
  }
  void SetText(std::string_view text) override {
    text_ = text;
    Draw();
  }
  void SetBar(int position, int range) override {
    position_ = position;
    range_ = range;
    Draw();
  }
  void Close() override {
    // Returns to the start of the line and erases it, so a finished progress leaves no text
    // behind.
    if (tty_) Write("\r\033[K");
  }

 private:
  void Draw() {
    if (!tty_) return;
    // A range of 0 draws an empty bar instead of dividing by zero. Position 1 of 4 gives 1 * 30 /
    // 4 = 7 filled cells and 23 dots.
    const int filled = range_ > 0 ? std::clamp(position_ * kBarWidth / range_, 0, kBarWidth) : 0;
    std::string line = "\r\033[K" + caption_ + ": " + text_ + " [";
    line.append(static_cast<size_t>(filled), '#');
    line.append(static_cast<size_t>(kBarWidth - filled), '.');
    line += "]";
    Write(line);
  }
  static void Write(const std::string& text) {
    ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
  }

  bool tty_;
  std::string caption_, text_;
  int position_ = 0, range_ = 0;
};

}  // namespace

std::unique_ptr<ProgressView> CreateTerminalView() { return std::make_unique<TerminalView>(); }

std::unique_ptr<ProgressView> CreateProgressView() {
  std::lock_guard lock(FactoryMutex());
  // The factory runs with the mutex held, so it must not call CreateProgressView or
  // SetProgressViewFactory itself: the mutex is not recursive.
  return Factory() ? Factory()() : CreateTerminalView();
}

void SetProgressViewFactory(ProgressViewFactory factory) {
  std::lock_guard lock(FactoryMutex());
  Factory() = std::move(factory);
}

int ProgressTickMs() noexcept { return tickMs.load(); }
void SetProgressTickMs(int ms) noexcept { tickMs.store(ms > 0 ? ms : 500); }

ProgressDialog::ProgressDialog(Options options) : options_(std::move(options)), view_(CreateProgressView()) {}

int ProgressDialog::Run(const std::function<void()>& started, const std::function<bool()>& cancelled) {
  {
    std::lock_guard lock(mutex_);
    view_->Show(options_.caption, options_.text);
    view_->SetBar(position_, options_.range);
  }
  // Called without mutex_, since started may itself call SetText, Step or End, which lock it. An
  // End made this early is not lost: the loop tests endCode_ before its first wait.
  if (started) started();
  std::unique_lock lock(mutex_);
  while (endCode_ == 0) {
    changed_.wait_for(lock, std::chrono::milliseconds(ProgressTickMs()));
    if (endCode_ != 0) break;
    if (cancelled) {
      // The callback runs unlocked so that it may use the dialog and other threads are not held
      // up. End may come in meanwhile, which is why endCode_ is tested again before 2 is stored.
      lock.unlock();
      const bool stop = cancelled();
      lock.lock();
      if (stop && endCode_ == 0) endCode_ = 2;
      if (endCode_ != 0) break;
    }
    if (!options_.stepOnTick) continue;
    const int previous = position_;
    position_ = std::min(position_ + 1, options_.range);
    Refresh();
    // With a range of 120, the tick that moves the bar from 118 to 119 ends the dialog.
    if (options_.autoEnd && previous + 2 >= options_.range) endCode_ = 2;
  }
  // mutex_ is still held, so no other thread draws while the view closes.
  view_->Close();
  return endCode_;
}

void ProgressDialog::End(int code) {
  std::lock_guard lock(mutex_);
  if (endCode_ == 0) endCode_ = code;
  changed_.notify_all();
}

void ProgressDialog::SetText(std::string text) {
  std::lock_guard lock(mutex_);
  options_.text = std::move(text);
  view_->SetText(options_.text);
}

void ProgressDialog::Step() {
  std::lock_guard lock(mutex_);
  // Extra steps leave the bar full instead of running past the range.
  position_ = std::min(position_ + 1, options_.range);
  Refresh();
}

void ProgressDialog::Fill() {
  std::lock_guard lock(mutex_);
  position_ = options_.range;
  Refresh();
}

void ProgressDialog::Refresh() { view_->SetBar(position_, options_.range); }

}  // namespace drelm::setup::progress
