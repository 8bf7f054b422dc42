// mail_worker.cpp - AsyncMailQueue: the bounded queue and the worker that sends its mails.
#include <ctime>

#include "common/service/stop_signals.h"
#include "engine/report/engine_log.h"
#include "engine/report/mail_queue.h"

namespace drelm::engine::report {

// Passes mails from any number of callers to one worker thread that sends them through the
// transport. A single mutex guards the queue, the flags and the counters, and one condition
// variable serves both directions: Enqueue and Stop wake the worker, and the worker wakes a
// waiting Stop after each mail. Stop first refuses new mails, then drains, then ends the worker.
AsyncMailQueue::AsyncMailQueue(std::unique_ptr<MailTransport> transport, size_t capacity)
    : transport_(std::move(transport)), capacity_(capacity) {}

// Destruction can block: queued mails get up to ten seconds to go out before the rest are given
// up.
AsyncMailQueue::~AsyncMailQueue() { Stop(std::chrono::seconds(10)); }

bool AsyncMailQueue::Enqueue(QueuedMail mail) noexcept {
  try {
    std::lock_guard lock(mutex_);
    // The mail being sent has already left the queue and is not counted, so a capacity of 2 allows
    // two waiting mails besides the one in progress.
    if (stopping_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(mail));
    // The worker starts with the first mail: a process that sends none never runs it.
    if (!worker_.joinable()) {
      try {
        worker_ = common::StartThread([this] { Run(); });
      } catch (...) {
        // The caller is told false, so the mail must not stay behind to be sent later. The lock is
        // still held, so nobody saw it queued.
        queue_.pop_back();
        throw;
      }
    }
  } catch (...) {
    return false;
  }
  changed_.notify_all();
  return true;
}

void AsyncMailQueue::Stop(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (quit_) return;
  stopping_ = true;
  // An empty queue alone is not enough: busy_ covers the mail the worker has taken out but not
  // finished.
  const bool drained =
      changed_.wait_for(lock, wait, [this] { return queue_.empty() && !busy_; });
  const size_t givenUp = queue_.size();
  failed_ += givenUp;
  queue_.clear();
  quit_ = true;
  lock.unlock();
  changed_.notify_all();
  // A send still running after the wait is told to give up, so the join below is short.
  if (!drained) transport_->Cancel();
  // The lock is released by now, because the worker needs it to record its last result before it
  // can end.
  if (worker_.joinable()) worker_.join();
  if (givenUp != 0)
    LogLine(1, "The mail queue stopped with %d mails unsent", static_cast<int>(givenUp));
}

size_t AsyncMailQueue::Sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

size_t AsyncMailQueue::Failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

void AsyncMailQueue::Run() {
  for (;;) {
    QueuedMail mail;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return quit_ || !queue_.empty(); });
      // Quitting counts only once the queue is empty, which Stop ensures by clearing it before it
      // sets quit_.
      if (queue_.empty()) return;
      mail = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    // Sending runs without the lock, so Enqueue never waits for a delivery. Exceptions become
    // failure text, which keeps the worker alive for the next mail.
    std::string failure;
    try {
      const std::string message =
          mail.rawMessage.empty() ? BuildMailMessage(mail, std::time(nullptr)) : mail.rawMessage;
      const auto recipients = MailRecipients(mail.to);
      failure = recipients.empty() ? std::string("the mail has no recipient")
                                   : transport_->Send(mail.from, recipients, message);
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "unexpected error";
    }
    if (!failure.empty())
      LogLine(1, "Failed to send the mail \"%s\" to %s: %s", mail.subject.c_str(),
              mail.to.c_str(), failure.c_str());
    {
      std::lock_guard lock(mutex_);
      // Cleared together with the counter update, so a Stop that sees the queue idle also finds
      // this mail counted.
      busy_ = false;
      (failure.empty() ? sent_ : failed_) += 1;
    }
    changed_.notify_all();
  }
}

}  // namespace drelm::engine::report
