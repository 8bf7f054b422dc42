// background_progress.h - the progress views that the console, the service and the installer
// show while slow work runs: one that appears only when the work outlasts a delay, one that
// appears at once, and a modal one that runs a worker on its own thread.
//
// Ownership: a delayed or immediate progress record is shared by its caller and the thread
// that shows it. DestroyProgress gives up the caller's share (once per record); the thread
// gives up its own when its view has ended; the last one frees the record. So a view that was
// cancelled before it appeared, or that ended by itself before the caller destroyed it, never
// leaves either side with a freed record. A modal record belongs to ModalProgress, which ends
// the view when the worker returns and waits for the worker before the record goes; the
// worker may end the view early with DestroyProgress, which then frees nothing.
#pragma once

#include <cstdint>
#include <string>

#include "setup/include/tessel.h"

namespace drelm::setup::progress {

// ProgressText / ProgressSpanSeconds - a progress type's text and its time span T (the bar
// runs 0..2T in half-second steps).
[[nodiscard]] const char* ProgressText(int32_t type) noexcept;
[[nodiscard]] int ProgressSpanSeconds(int32_t type) noexcept;

// The result a modal record holds until its worker leaves another.
inline constexpr int32_t kModalResultUnset = 5;

// StartProgress - a record whose view appears after delayMs (0: at once). With wait, returns
// once the view exists (at most 50 times 100 ms).
[[nodiscard]] TesselBackgroundProgress* StartProgress(TesselWindow* owner, int32_t type, int32_t delayMs, bool wait);

// DestroyProgress - cancel a view that has not appeared, or end a shown one (after 500 ms with
// the bar full when keepVisible); gives up the caller's share of a non-modal record.
void DestroyProgress(TesselBackgroundProgress* progress, bool keepVisible);

// ModalProgress - a view of type on this thread while worker runs with the record; the result
// the worker left in the record.
[[nodiscard]] int32_t ModalProgress(TesselWindow* owner, int32_t type, TesselProgressWorker worker);

// LiveProgressRecords - records not yet freed (for tests).
[[nodiscard]] int LiveProgressRecords() noexcept;

}  // namespace drelm::setup::progress
