// event_stream.h - Server-Sent Events from one process to the pages that listen to it.
//
// Every page that is open keeps one stream (GET /events). Publish hands an event to every
// stream; a stream that falls behind by more than its queue's bound is cut (the page connects
// again and reads the whole state anew), so a stalled browser never grows this process.
//
// Contract: Publish, Connected and WaitForPage may be called from any thread. Subscribe and
// Next are the stream's own thread's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drelm::platform::web {

class EventStream {
 public:
  // Subscriber - one page's queue of encoded events.
  struct Subscriber {
    std::deque<std::string> queue;
    bool closed = false;
  };

  explicit EventStream(size_t max_subscribers = 4, size_t max_queue = 256);

  // Publish - the event (name, one line of data) to every page.
  void Publish(std::string_view event, std::string_view data);

  // Subscribe - a new stream, or null when max_subscribers are already listening.
  [[nodiscard]] std::shared_ptr<Subscriber> Subscribe();
  // Next - the stream's next encoded event; a keep-alive comment after wait; nothing once the
  // stream was cut or the server stops.
  [[nodiscard]] std::optional<std::string> Next(const std::shared_ptr<Subscriber>& subscriber,
                                                std::chrono::milliseconds wait);
  // Unsubscribe - the stream ended.
  void Unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
  // CloseAll - every stream ends (server stop).
  void CloseAll();

  // Connected - pages listening now.
  [[nodiscard]] size_t Connected() const;
  // AbsentFor - how long no page has been listening (0 while one is).
  [[nodiscard]] std::chrono::milliseconds AbsentFor() const;

  // Encode - the wire form of one event.
  [[nodiscard]] static std::string Encode(std::string_view event, std::string_view data);

 private:
  const size_t max_subscribers_;
  const size_t max_queue_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
  std::chrono::steady_clock::time_point absent_since_;
  bool closed_ = false;
};

}  // namespace drelm::platform::web
