// background_progress.cpp - progress records shared between their caller and their thread.
#include "setup/progress/background_progress.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "setup/progress/progress_view.h"

namespace drelm::setup::progress {
namespace {

// Runs progress views, either on a detached thread of their own (StartProgress) or on the calling
// thread with the worker beside it (ModalProgress). Both go through ShowRecord, which publishes
// its dialog in the record while the view runs. The record's mutex guards dialog, cancelled and
// ended, and changed announces them to waiters. A background record has two shares, the thread's
// and the caller's, and the last one released deletes it; a modal record belongs to ModalProgress
// alone.
std::atomic<int> liveRecords{0};

uint64_t TickMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// ProgressRecord - the public record first, so its address is the record's.
struct ProgressRecord {
  TesselBackgroundProgress pub{};
  // One share for DelayedProgressThread and one for the caller of StartProgress. Modal records
  // never use the count.
  std::atomic<int> shares{2};
  bool modal = false;
  std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false;
  bool ended = false;
  ProgressDialog* dialog = nullptr;  // while the view shows

  ProgressRecord() { ++liveRecords; }
  ~ProgressRecord() { --liveRecords; }
};
// RecordOf casts the public pointer straight back to the record, which works only while pub sits
// at offset 0.
static_assert(offsetof(ProgressRecord, pub) == 0);

ProgressRecord* RecordOf(TesselBackgroundProgress* progress) { return reinterpret_cast<ProgressRecord*>(progress); }

void Release(ProgressRecord* record) {
  // fetch_sub returns the value before the subtraction: the first release sees 2 and keeps the
  // record, the second sees 1 and deletes it.
  if (record->shares.fetch_sub(1) == 1) delete record;
}

ProgressDialog::Options DialogOptions(int32_t type, bool autoEnd) {
  ProgressDialog::Options options;
  options.text = ProgressText(type);
  options.range = 2 * ProgressSpanSeconds(type);
  options.autoEnd = autoEnd;
  return options;
}

// ShowRecord - run the record's view on this thread until it ends; the end code.
int ShowRecord(ProgressRecord* record, const std::function<void()>& started) {
  // Without a worker the view is told to end by itself; with one, the end comes from the worker's
  // thread.
  ProgressDialog dialog(DialogOptions(record->pub.type, record->pub.worker == nullptr));
  const int code = dialog.Run(
      [&] {
        {
          std::lock_guard lock(record->mutex);
          record->dialog = &dialog;
          // An opaque non-null mark that a view is showing: it holds the record's own address, not
          // a window's.
          record->pub.dialog = reinterpret_cast<TesselWindow*>(record);
        }
        record->changed.notify_all();
        if (started) started();
      },
      [&] {
        // Catches a cancel that lands after the delay has ended but before the dialog is
        // published, when DestroyProgress finds no dialog to end.
        std::lock_guard lock(record->mutex);
        return record->cancelled;
      });
  // The dialog is a local of this function, so the pointer must be cleared under the mutex before
  // it goes out of scope; DestroyProgress and the worker use it only under the same mutex.
  std::lock_guard lock(record->mutex);
  record->dialog = nullptr;
  record->ended = true;
  record->changed.notify_all();
  return code;
}

// DelayedProgressThread - wait out the delay (a cancel cuts it short), then show the view.
void DelayedProgressThread(ProgressRecord* record) {
  bool cancelled;
  {
    std::unique_lock lock(record->mutex);
    const int delay = record->pub.delayMs > 0 ? record->pub.delayMs : 0;
    // The predicate is checked before sleeping as well, so a cancel made before this thread got
    // here is not missed.
    record->changed.wait_for(lock, std::chrono::milliseconds(delay), [&] { return record->cancelled; });
    cancelled = record->cancelled;
    if (cancelled) record->ended = true;
  }
  if (!cancelled) ShowRecord(record, {});
  Release(record);
}

}  // namespace

const char* ProgressText(int32_t type) noexcept {
  switch (type) {
    case 0: return "Starting...";
    case 1:
    case 4: return "Stopping...";
    case 2: return "Pausing...";
    case 3: return "Restarting...";
    case 5: return "Removing agent...";
    case 6: return "Retrieving configuration data...";
    case 7: return "Updating configuration data...";
    case 8: return "Checking status...";
    case 9: return "Retrieving log data...";
    case 13: return "Checking node status...";
    default: return "Getting status...";
  }
}

// Types 6 to 9 and 13 get 60 seconds, the rest 300; DialogOptions doubles this, so the ranges are
// 120 and 600.
int ProgressSpanSeconds(int32_t type) noexcept { return type >= 6 && type <= 9 ? 60 : type == 13 ? 60 : 300; }

TesselBackgroundProgress* StartProgress(TesselWindow* owner, int32_t type, int32_t delayMs, bool wait) {
  auto* record = new ProgressRecord;
  record->pub.owner = owner;
  record->pub.type = type;
  record->pub.delayMs = delayMs;
  record->pub.startTick = TickMs();
  try {
    std::thread(DelayedProgressThread, record).detach();
  } catch (...) {
    // No thread took its share, so the record is deleted directly instead of through Release.
    delete record;
    return nullptr;
  }
  if (wait) {
    std::unique_lock lock(record->mutex);
    // Waits for at most 5,000 ms. On a timeout the record is still returned, and its view may
    // appear later.
    record->changed.wait_for(lock, std::chrono::milliseconds(50 * 100),
                             [&] { return record->dialog != nullptr || record->ended; });
  }
  return &record->pub;
}

// Gives up the caller's share, so a background pointer must not be used afterwards. A null pointer
// is ignored.
void DestroyProgress(TesselBackgroundProgress* progress, bool keepVisible) {
  if (progress == nullptr) return;
  ProgressRecord* record = RecordOf(progress);
  std::unique_lock lock(record->mutex);
  if (record->dialog == nullptr) {
    // Not shown (yet, or any more): a cancel stops it from appearing.
    record->cancelled = true;
    record->pub.delayMs = -1;
    record->changed.notify_all();
  } else {
    // The dialog lives until ShowRecord clears record->dialog, which needs the record's mutex:
    // it is only touched with that mutex held.
    if (keepVisible) {
      record->dialog->Fill();
      // Unlocked during the half second so that ShowRecord can finish meanwhile; that is why
      // dialog is tested again after the lock is retaken.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      lock.lock();
    }
    if (record->dialog != nullptr) record->dialog->End(1);
  }
  // Must come before Release, which may delete the record and the mutex with it.
  lock.unlock();
  // A worker may call this on its modal record; ModalProgress still owns that one through its
  // unique_ptr.
  if (!record->modal) Release(record);
}

int32_t ModalProgress(TesselWindow* owner, int32_t type, TesselProgressWorker worker) {
  auto record = std::make_unique<ProgressRecord>();
  record->modal = true;
  record->pub.owner = owner;
  record->pub.type = type;
  record->pub.worker = worker;
  // Stays the return value when there is no worker or the worker sets no result.
  record->pub.result = kModalResultUnset;
  record->pub.startTick = TickMs();
  std::thread work;
  // The worker starts from the started callback, after the dialog has been published, so it can
  // end the view from its first moment.
  ShowRecord(record.get(), [&] {
    if (worker == nullptr) return;
    ProgressRecord* r = record.get();
    work = std::thread([r, worker] {
      worker(&r->pub);
      // A worker that returns without ending the view ends it now.
      std::lock_guard lock(r->mutex);
      // The view may already be gone, for instance when the worker ended it through
      // DestroyProgress.
      if (r->dialog != nullptr) r->dialog->End(1);
      r->ended = true;
    });
  });
  // The view can end before the worker returns. Joining first makes the result final and keeps the
  // record alive for as long as the worker uses it.
  if (work.joinable()) work.join();
  return record->pub.result;
}

// Counts background and modal records that have not been deleted yet; a background one remains
// until both shares are released.
int LiveProgressRecords() noexcept { return liveRecords.load(); }

}  // namespace drelm::setup::progress
