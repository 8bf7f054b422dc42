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
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "mailhost/engine_sink.h"
#include "mailhost/milter/mail_host_sink.h"

namespace drelm::mailhost {

// ResolveSinkClass - the library file the class registry names for a ProgID; empty when the
// class is not registered.
[[nodiscard]] std::string ResolveSinkClass(std::string_view progId);

class BoundSink final : public MailHostSink {
 public:
  explicit BoundSink(int instance) : instance_(instance) {}

  HResult OnMessageSubmission(MailMsgProperties& message) override;
  HResult OnMessagePostCategorize(MailMsgProperties& message) override;

 private:
  using Event = HResult (MailHostSink::*)(MailMsgProperties&);
  HResult Raise(const char* eventType, MailMsgProperties& message, Event event);
  // Bound - an enabled binding of the event has a sink that can be had.
  bool Bound(const char* eventType);
  // SinkFor - the loaded sink of a class; null when it cannot be had.
  MailHostSink* SinkFor(const std::string& sinkClass);

  const int instance_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<EngineSink>> loaded_;  // by library file
};

}  // namespace drelm::mailhost
