// engine_sink.h - the mail hosts' sink that is the disclaimer engine itself.
//
// EngineSink loads libcorvane.so with dlopen, brings the engine into service (startLine goes to
// the engine's log) and makes one event sink object; both mail hosts, the milter daemon and
// corvane-run, run their messages through it; each event hands the in-memory message (its
// content read in place when the message object lends it, the envelope sender, recipients, the
// engine's stage property) to an engine message, runs the engine's event
// on the calling thread and puts back what the engine changed: the content, the recipients
// (the copy-to recipient) and the status. The destructor takes the engine out of service.
#pragma once

#include <memory>
#include <string>

#include "mailhost/milter/mail_host_sink.h"

struct CorvaneSink;
struct CorvaneMessage;

namespace drelm::mailhost {

// DefaultEngineLibrary - libcorvane.so beside the running program when it is there (an
// installation), else built (the library of the build tree the program was built in).
[[nodiscard]] std::string DefaultEngineLibrary(const std::string& built);

// ReturnLargeBuffers - a host's process gives buffers of a megabyte or more back to the system
// as they are freed. glibc otherwise raises its threshold for that at the first large free, and
// the buffers of a large message then stay resident beside those of the next steps and messages.
// Freed heap below 64 MiB is kept for the next message rather than trimmed, and GLib's small
// blocks come from malloc. Called first thing in main, before the engine loads.
void ReturnLargeBuffers() noexcept;

class EngineSink final : public MailHostSink {
 public:
  // Load - the engine library at path in service with its sink; null (and *error) on failure.
  [[nodiscard]] static std::unique_ptr<EngineSink> Load(
      const std::string& path, std::string* error, const char* startLine = "drelm-milter started");
  ~EngineSink() override;
  EngineSink(const EngineSink&) = delete;
  EngineSink& operator=(const EngineSink&) = delete;

  HResult OnMessageSubmission(MailMsgProperties& message) override;
  HResult OnMessagePostCategorize(MailMsgProperties& message) override;
  void DeferReleases() noexcept override;
  void ReleaseDeferred() noexcept override;

  struct Api;

 private:
  EngineSink(void* library, std::unique_ptr<Api> api, CorvaneSink* sink);
  using Event = int32_t (*)(CorvaneSink*, CorvaneMessage*, void (*)(void*, int32_t), void*);
  HResult Run(MailMsgProperties& message, Event event);

  // The library stays loaded while a message holds bytes of the engine's (AdoptContent).
  std::shared_ptr<void> library_;
  std::unique_ptr<Api> api_;
  CorvaneSink* sink_;
};

}  // namespace drelm::mailhost
