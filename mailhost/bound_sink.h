// bound_sink.h - the milter host's sink that follows the event bindings of its instance.
//
// For each event of a message BoundSink reads the bindings of its mail-host instance for that
// event (submission or post-categorize) from the binding store, and runs every enabled one in
// the order of its priority (lowest first): its sink class is looked up in the class registry
// of the machine store (ProgID -> CLSID -> InprocServer32, the library file), the library is
// loaded once and brought into service (engine_sink.h), and its event runs on the message.
// Without an enabled binding the message passes unchanged, so a paused engine lets mail flow;
// only a resend that comes back on the reinjection listener while neither event is bound is
// refused (the MTA answers it with a temporary failure).
// A class that cannot be resolved or loaded is reported on standard error and skipped: the
// message is delivered without that sink rather than held.
// While a start or restart remakes the bindings (the store's "Bindings changing" mark, see
// binding_store.h) a message waits for it to end, at most changeWait, and then runs on the
// bindings made; one still waiting then, or when its host stops (a restart stops the host while
// it remakes the bindings), is refused at once (the MTA tries it again later), so no message
// slips past the engine while it restarts and none holds up the host's stop. A stopped or
// paused engine lets mail pass at once.
// What the bindings, the mark and the class registry say is kept between messages and read
// again only when the change stamp given differs from the one it was read at (NoChangeStamp,
// the default, reads it for every message).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mailhost/engine_sink.h"
#include "mailhost/milter/mail_host_sink.h"

namespace drelm::mailhost {

// ResolveSinkClass - the library file the class registry names for a ProgID; empty when the
// class is not registered.
[[nodiscard]] std::string ResolveSinkClass(std::string_view progId);

// ChangeStamp - a number that changes whenever the machine store may have been written; equal
// readings mean nothing was written in between.
using ChangeStamp = std::function<uint64_t()>;

// NoChangeStamp - a new number at every reading: nothing is kept between messages.
[[nodiscard]] uint64_t NoChangeStamp() noexcept;

// kBindingsChangeWait - how long a message waits for a start or restart to end.
inline constexpr std::chrono::milliseconds kBindingsChangeWait{60000};

class BoundSink final : public MailHostSink {
 public:
  explicit BoundSink(int instance, ChangeStamp stamp = NoChangeStamp,
                     std::chrono::milliseconds changeWait = kBindingsChangeWait)
      : instance_(instance), stamp_(std::move(stamp)), changeWait_(changeWait) {}

  HResult OnMessageSubmission(MailMsgProperties& message) override;
  HResult OnMessagePostCategorize(MailMsgProperties& message) override;
  void Stopping() noexcept override { stopping_ = true; }
  // Passed on to the loaded sinks a message reaches on this thread.
  void DeferReleases() noexcept override;
  void ReleaseDeferred() noexcept override;

 private:
  using Event = HResult (MailHostSink::*)(MailMsgProperties&);
  // Bound - the sinks of the event's enabled bindings, lowest priority first, each loaded.
  struct Bound {
    std::vector<MailHostSink*> submission;
    std::vector<MailHostSink*> postCategorize;
    uint32_t changingMark = 0;  // the store's "Bindings changing" mark
  };
  HResult Raise(const std::vector<MailHostSink*>& sinks, MailMsgProperties& message, Event event);
  // Current - what the store says now, read again when its stamp moved.
  std::shared_ptr<const Bound> Current();
  // Settled - Current once no start or restart remakes the bindings; null when one still did
  // after changeWait_, or the host gave the message up or began to stop meanwhile.
  std::shared_ptr<const Bound> Settled();
  std::vector<MailHostSink*> Read(const char* eventType);
  // SinkFor - the loaded sink of a class; null when it cannot be had.
  MailHostSink* SinkFor(const std::string& sinkClass);

  const int instance_;
  const ChangeStamp stamp_;
  const std::chrono::milliseconds changeWait_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<EngineSink>> loaded_;  // by library file
  std::shared_ptr<const Bound> bound_;                         // as read at boundStamp_
  uint64_t boundStamp_ = 0;
  std::atomic<bool> stopping_{false};
};

}  // namespace drelm::mailhost
