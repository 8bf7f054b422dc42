// progress_exports.cpp - the progress views and RestartIIS.
#include "setup/lib/c_guard.h"
#include "setup/progress/background_progress.h"
#include "setup/progress/mail_host_restart.h"
#include "tessel.h"

namespace {

namespace pr = drelm::setup::progress;
using drelm::setup::lib::Guarded;

// C entry points for the progress views and the mail host restart. The functions hold no state:
// they pass their arguments on to setup/progress and give Guarded a fallback result. A non-null
// pointer from either create function must go to DestroyBackgroundProgress once, because that call
// gives back the caller's share of the record.
constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);

}  // namespace

extern "C" {

TesselBackgroundProgress* CreateDelayedBackgroundProgress(TesselWindow* owner, uint32_t, int32_t type,
                                                          int32_t delayMs) noexcept {
  // The false makes this return at once, before the delay has run and before a view exists.
  return Guarded<TesselBackgroundProgress*>(nullptr, [&] { return pr::StartProgress(owner, type, delayMs, false); });
}

TesselBackgroundProgress* CreateBackgroundProgress(TesselWindow* owner, uint32_t, int32_t type) noexcept {
  // No delay, and the true blocks the caller until the view shows or has ended, for at most five
  // seconds.
  return Guarded<TesselBackgroundProgress*>(nullptr, [&] { return pr::StartProgress(owner, type, 0, true); });
}

void DestroyBackgroundProgress(TesselBackgroundProgress* progress, int32_t keepVisible) noexcept {
  Guarded(0, [&] {
    pr::DestroyProgress(progress, keepVisible != 0);
    return 0;
  });
}

int32_t ModalBackgroundProgress(TesselWindow* owner, int32_t type, TesselProgressWorker worker) noexcept {
  return Guarded(kEFail, [&] { return pr::ModalProgress(owner, type, worker); });
}

int32_t RestartIIS(TesselWindow* owner, uint32_t reason) noexcept {
  return Guarded(1, [&] {
    auto manager = drelm::platform::service::CreateServiceManager();
    pr::TerminalPrompt prompt;
    return pr::RestartMailHost(*manager, prompt, owner, reason);
  });
}

}  // extern "C"
