// recording_view.h - a progress view factory that keeps what the views would have shown.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "setup/progress/progress_view.h"

namespace drelm::setup::progress::testing {

// ShownTexts - every view's captions and texts in order, across threads.
struct ShownTexts {
  std::mutex mutex;
  std::vector<std::string> texts;
  int shows = 0;
  int closes = 0;
  void Add(std::string text) {
    std::lock_guard lock(mutex);
    texts.push_back(std::move(text));
  }
};

class RecordingView : public ProgressView {
 public:
  explicit RecordingView(std::shared_ptr<ShownTexts> shown) : shown_(std::move(shown)) {}
  void Show(std::string_view caption, std::string_view text) override {
    {
      std::lock_guard lock(shown_->mutex);
      ++shown_->shows;
    }
    shown_->Add(std::string(caption));
    shown_->Add(std::string(text));
  }
  void SetText(std::string_view text) override { shown_->Add(std::string(text)); }
  void SetBar(int, int) override {}
  void Close() override {
    std::lock_guard lock(shown_->mutex);
    ++shown_->closes;
  }

 private:
  std::shared_ptr<ShownTexts> shown_;
};

// RecordViews - installs the recording factory for the life of the object.
struct RecordViews {
  std::shared_ptr<ShownTexts> shown = std::make_shared<ShownTexts>();
  explicit RecordViews(int tickMs) {
    SetProgressTickMs(tickMs);
    auto s = shown;
    SetProgressViewFactory([s] { return std::make_unique<RecordingView>(s); });
  }
  ~RecordViews() {
    SetProgressViewFactory({});
    SetProgressTickMs(500);
  }
};

}  // namespace drelm::setup::progress::testing
