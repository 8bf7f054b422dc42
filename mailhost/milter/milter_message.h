// milter_message.h - one message as the milter callbacks deliver it, and the sink run over it.
//
// MilterMessage collects the envelope, the header fields and the body chunks of one message
// and builds the in-memory message object the sink works on. The header values arrive with
// their leading white space (the host negotiates that) but folded lines joined by a bare LF;
// the CRLF is restored so the content is the message's original bytes. After the sink ran,
// Change() compares the object with what was received.
//
// The content is put together as it arrives, in one buffer: the header fields, the empty line,
// then each body chunk appended where room was made once, from the size the client announced
// or else as the body grows; the message object shares that buffer (the engine reads it where it
// lies) and the change hands back views of both versions, so that a message's bytes are copied
// once on the way in and not at all on the way back.
//
// RunSink calls the sink on a worker thread so the host can keep the MTA waiting (progress)
// and give up after a cap; a worker that overruns keeps its own reference to the message, is
// told that it was given up (SinkStop) and ends at its sink's next safe point.
// Used by one milter connection at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mailhost/milter/mail_host_sink.h"
#include "mailhost/milter/message_content.h"
#include "platform/mailmsg/memory_mail_msg.h"

namespace drelm::mailhost {

class MilterMessage {
 public:
  // StripBrackets - an envelope address without its angle brackets.
  [[nodiscard]] static std::string StripBrackets(std::string_view address);

  void SetSender(std::string_view address) { sender_ = StripBrackets(address); }
  void AddRecipient(std::string_view address) { recipients_.push_back(StripBrackets(address)); }
  // AddHeader - one field; value as received (leading white space kept, LF or CRLF folds).
  void AddHeader(std::string_view name, std::string_view value);
  // ExpectSize - the message's size as the client announced it (MAIL FROM's SIZE): the room
  // for the body is made for that much at its first chunk.
  void ExpectSize(uint64_t bytes) noexcept { expected_ = bytes; }
  void AppendBody(std::string_view chunk);
  // SetReinjected - the message came in on the reinjection listener; Build marks it so
  // (kPropReceivedOnReinjection).
  void SetReinjected(bool reinjected) noexcept { reinjected_ = reinjected; }

  [[nodiscard]] const std::vector<std::string>& Recipients() const noexcept { return recipients_; }
  // Content - the header fields, the empty line and the body; valid until the next change.
  [[nodiscard]] std::string_view Content() const noexcept { return *content_; }
  // Build - a message object holding the content (shared, not copied), the sender and the
  // recipients. A field or chunk added later goes to a copy of the content: the object's
  // bytes never change.
  [[nodiscard]] std::shared_ptr<platform::mailmsg::MemoryMailMsg> Build() const;
  // Change - what the sink changed in built (made by Build). The new body in it is a view of
  // built's content: built must outlive the change.
  [[nodiscard]] MessageChange Change(platform::mailmsg::MemoryMailMsg& built) const;

 private:
  // Writable - the content for a change: copied first when a built message shares it.
  std::string& Writable();

  std::string sender_;
  std::vector<std::string> recipients_;
  std::vector<HeaderField> headers_;
  // The header fields, the empty line and the body received so far.
  std::shared_ptr<std::string> content_ = std::make_shared<std::string>("\r\n");
  size_t headerEnd_ = 0;  // where the empty line after the fields starts
  uint64_t expected_ = 0;
  bool reinjected_ = false;
};

enum class SinkOutcome {
  kDeliver,     // deliver with the sink's changes
  kDiscard,     // status kStatusAbortDelivery
  kQuarantine,  // status kStatusBadMail
  kTempFail,    // the sink failed, threw or overran: the MTA keeps the message and retries
};

struct SinkLimits {
  std::chrono::milliseconds progressEvery{5000};  // how often waiting calls progress
  std::chrono::milliseconds cap{300000};           // how long the sink may take at the most
};

// MakeMessage - a message object holding content, the envelope sender and the recipients;
// shared content is not copied.
[[nodiscard]] std::shared_ptr<platform::mailmsg::MemoryMailMsg> MakeMessage(
    std::shared_ptr<const std::string> content, std::string_view sender,
    const std::vector<std::string>& recipients);
[[nodiscard]] std::shared_ptr<platform::mailmsg::MemoryMailMsg> MakeMessage(
    std::string_view content, std::string_view sender, const std::vector<std::string>& recipients);

// CallSink - OnMessageSubmission then, unless that failed or set a final status,
// OnMessagePostCategorize, on the calling thread; a failure or an exception is kTempFail.
[[nodiscard]] SinkOutcome CallSink(MailHostSink& sink, platform::mailmsg::MemoryMailMsg& message);

// RunSink - CallSink on a worker thread; progress is called while waiting. The worker holds the
// sink a little longer, for the teardown the sink put off (see AwaitSinkLetGo).
[[nodiscard]] SinkOutcome RunSink(std::shared_ptr<MailHostSink> sink,
                                  std::shared_ptr<platform::mailmsg::MemoryMailMsg> message,
                                  const SinkLimits& limits, const std::function<void()>& progress);

// AwaitSinkLetGo - waits, at most wait, until the caller's reference is the sink's only one:
// true when it is. A worker keeps the sink after RunSink has returned, while it tears down what
// the message's events made; an owner that ends the sink (its library, the process) waits for
// that first, so the sink never ends on a worker while the process goes on without it. A
// template, so that the count read is that of the caller's own pointer, not of a converted copy.
template <class Sink>
[[nodiscard]] bool AwaitSinkLetGo(const std::shared_ptr<Sink>& sink,
                                  std::chrono::steady_clock::duration wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (sink.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return sink.use_count() <= 1;
}

}  // namespace drelm::mailhost
