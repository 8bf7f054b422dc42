// event_stream.cpp - the pages' event queues.
#include "platform/web/event_stream.h"

#include <algorithm>

namespace drelm::platform::web {

EventStream::EventStream(size_t max_subscribers, size_t max_queue)
    : max_subscribers_(max_subscribers), max_queue_(max_queue), absent_since_(std::chrono::steady_clock::now()) {}

std::string EventStream::Encode(std::string_view event, std::string_view data) {
  std::string out = "event: ";
  out += event;
  out += "\ndata: ";
  // One data line: a line break inside would start a field of its own.
  for (char c : data) out += (c == '\n' || c == '\r') ? ' ' : c;
  out += "\n\n";
  return out;
}

void EventStream::Publish(std::string_view event, std::string_view data) {
  const std::string encoded = Encode(event, data);
  std::lock_guard lock(mutex_);
  for (auto& subscriber : subscribers_) {
    if (subscriber->closed) continue;
    if (subscriber->queue.size() >= max_queue_) {
      subscriber->closed = true;  // fallen behind: cut, the page reconnects and reloads
      continue;
    }
    subscriber->queue.push_back(encoded);
  }
  changed_.notify_all();
}

std::shared_ptr<EventStream::Subscriber> EventStream::Subscribe() {
  std::lock_guard lock(mutex_);
  if (closed_ || subscribers_.size() >= max_subscribers_) return nullptr;
  auto subscriber = std::make_shared<Subscriber>();
  subscribers_.push_back(subscriber);
  return subscriber;
}

std::optional<std::string> EventStream::Next(const std::shared_ptr<Subscriber>& subscriber,
                                             std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return closed_ || subscriber->closed || !subscriber->queue.empty(); });
  if (closed_ || subscriber->closed) return std::nullopt;
  if (subscriber->queue.empty()) return std::string(": keep-alive\n\n");
  std::string next = std::move(subscriber->queue.front());
  subscriber->queue.pop_front();
  return next;
}

void EventStream::Unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  std::lock_guard lock(mutex_);
  auto at = std::find(subscribers_.begin(), subscribers_.end(), subscriber);
  if (at == subscribers_.end()) return;
  subscribers_.erase(at);
  if (subscribers_.empty()) absent_since_ = std::chrono::steady_clock::now();
  changed_.notify_all();
}

void EventStream::CloseAll() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto& subscriber : subscribers_) subscriber->closed = true;
  changed_.notify_all();
}

size_t EventStream::Connected() const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count_if(subscribers_.begin(), subscribers_.end(),
                                           [](const auto& s) { return !s->closed; }));
}

std::chrono::milliseconds EventStream::AbsentFor() const {
  std::lock_guard lock(mutex_);
  for (const auto& s : subscribers_) {
    if (!s->closed) return std::chrono::milliseconds(0);
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - absent_since_);
}

}  // namespace drelm::platform::web
