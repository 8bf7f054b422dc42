// logging_refresh.cpp - the refresh timers' period.
#include "console/core/logging_refresh.h"

#include <algorithm>
#include <cstdint>

#include "console/core/console_keys.h"
#include "console/core/logging_nodes.h"
#include "console/core/working_copy.h"
#include "platform/text/utf.h"

namespace drelm::console {

// Turns the stored refresh settings into a timer period and runs a folder's timer with it. The
// period is clamped before it is multiplied, so it lies between 5,000 and 86,400,000 ms and fits
// an int; 0 means no timer. Selecting a folder stops its timer before starting it again, so a
// repeated selection picks up a new period.
int LoggingRefreshIntervalMs() {
  if (ReadNumber(kWorkingSettingsKey, kRefreshLoggingValue, 1) == 0) return 0;
  const uint32_t seconds = ClampRefreshCount(ReadNumber(kWorkingSettingsKey, kRefreshCountValue, kRefreshCountDefault));
  return static_cast<int>(seconds * 1000);
}

std::u16string StaleSinceText(std::time_t since) {
  char when[64] = {};
  std::tm local{};
  localtime_r(&since, &local);
  std::strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S", &local);
  return u"Not refreshed: what is shown is stale since " + platform::text::Utf8ToUtf16(when) + u".";
}

void FolderRefreshTimer::OnSelect(bool select, std::function<void()> tick) {
  Stop();
  const int interval = select ? LoggingRefreshIntervalMs() : 0;
  if (interval <= 0) return;
  // The callback uses this object, so the timer must not outlive it; the destructor stops it. A
  // tick in the background is dropped, not made up later.
  host_.StartTimer(id_, interval, [this, tick = std::move(tick)] {
    if (host_.IsForeground()) tick();
  });
  running_ = true;
}

void FolderRefreshTimer::Stop() {
  if (running_) host_.StopTimer(id_);
  running_ = false;
}

}  // namespace drelm::console
