// mail_host_sink.h - what the milter host calls for each message, and the sinks it has now.
//
// The mail server calls the engine's sink at two events per message: at submission, then after
// categorisation. MailHostSink is that seam, kept small until the engine library provides the
// sink: both entries take the message object (content, envelope sender 0x1002, recipients
// 0x2009, status 0x1014) and answer an HRESULT; a failure or an exception leaves the message to
// the MTA's retry (tempfail), never lost. A sink may set the status property to
// kStatusAbortDelivery (discard) or kStatusBadMail (quarantine).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mailmsg/mail_msg.h"

namespace drelm::mailhost {

using platform::mailmsg::HResult;
using platform::mailmsg::MailMsgProperties;

class MailHostSink {
 public:
  virtual ~MailHostSink() = default;
  virtual HResult OnMessageSubmission(MailMsgProperties& message) = 0;
  virtual HResult OnMessagePostCategorize(MailMsgProperties& message) = 0;
  // Stopping - the host stops: it takes no new message, and a message that waits for
  // something other than its own work should give up now (the MTA tries it again later).
  // Any thread; messages still running go on.
  virtual void Stopping() noexcept {}
  // DeferReleases / ReleaseDeferred - on a worker's thread, around a message's events: the sink
  // may put off tearing down what the events made until ReleaseDeferred, which the host calls
  // once the message's answer is out.
  virtual void DeferReleases() noexcept {}
  virtual void ReleaseDeferred() noexcept {}
};

// SinkStop - how a host that stops waiting for a sink's work on a message (the MTA was told to
// try again) tells the sink so. RunSink makes one for each message and gives it to the worker
// thread that runs the sink (CurrentSinkStop); a sink that can leave its work early watches it
// for as long as that work runs, so that a given-up message does not keep a core busy.
class SinkStop {
 public:
  // Stop - on the waiting thread: the watcher's action runs now, or when one starts watching.
  void Stop();
  // Watch - action is run by Stop until Unwatch; false (action not kept) when stopped already.
  [[nodiscard]] bool Watch(std::function<void()> action);
  // Unwatch - the action is dropped; once this returns, Stop no longer runs it.
  void Unwatch();

 private:
  std::mutex mutex_;
  bool stopped_ = false;
  std::function<void()> action_;
};

// CurrentSinkStop - the stop of the sink's work on the calling thread; null on a thread that
// does not run a sink for RunSink.
[[nodiscard]] SinkStop* CurrentSinkStop() noexcept;

// SinkStopScope - makes stop the calling thread's stop for the scope.
class SinkStopScope {
 public:
  explicit SinkStopScope(SinkStop* stop) noexcept;
  ~SinkStopScope();
  SinkStopScope(const SinkStopScope&) = delete;
  SinkStopScope& operator=(const SinkStopScope&) = delete;

 private:
  SinkStop* previous_;
};

// PassThroughSink - changes nothing.
class PassThroughSink final : public MailHostSink {
 public:
  HResult OnMessageSubmission(MailMsgProperties&) override { return platform::mailmsg::kSOk; }
  HResult OnMessagePostCategorize(MailMsgProperties&) override { return platform::mailmsg::kSOk; }
};

// TestSink - stands in for the engine in the host's tests. After categorisation it appends
// kTestSinkLine to a text body; the header field "X-Drelm-Test-Sink" (comma-separated words)
// asks for other behaviour instead: "none", "append", "header" (prefixes the Subject with
// "[checked]", adds "X-Drelm-Checked: yes", deletes every "X-Drelm-Remove"), "add-recipient=A",
// "drop-recipient=A", "discard" (status 2), "quarantine" (status 3), "fail" (E_FAIL), "throw",
// "sleep=SECONDS". Never selected for production mail.
class TestSink final : public MailHostSink {
 public:
  HResult OnMessageSubmission(MailMsgProperties&) override { return platform::mailmsg::kSOk; }
  HResult OnMessagePostCategorize(MailMsgProperties& message) override;
};

inline constexpr std::string_view kTestSinkLine = "[checked by the test sink]\r\n";

// ReadContent / WriteContent - the whole content of a message object.
[[nodiscard]] HResult ReadContent(MailMsgProperties& message, std::string* content);
[[nodiscard]] HResult WriteContent(MailMsgProperties& message, std::string_view content);

// RewriteRecipients - the recipient list with add appended and every drop removed; the kept
// recipients keep their properties.
[[nodiscard]] HResult RewriteRecipients(MailMsgProperties& message,
                                        const std::vector<std::string>& add,
                                        const std::vector<std::string>& drop);

// MakeSink - the sink called name ("pass" or "test"); null for another name.
[[nodiscard]] std::unique_ptr<MailHostSink> MakeSink(std::string_view name);

}  // namespace drelm::mailhost
