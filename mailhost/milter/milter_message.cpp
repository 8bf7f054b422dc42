// milter_message.cpp - assembling the message and running the sink.
#include "mailhost/milter/milter_message.h"

#include <algorithm>
#include <exception>

#include "mailhost/milter/sink_workers.h"
#include "platform/mailmsg/large_buffer.h"

namespace drelm::mailhost {

namespace mm = platform::mailmsg;

namespace {

// The most room made ahead for an announced size: a client's SIZE is a claim, and past this
// the body grows as it comes.
constexpr uint64_t kMostAnnounced = uint64_t{64} << 20;

}  // namespace

std::string MilterMessage::StripBrackets(std::string_view address) {
  if (address.size() >= 2 && address.front() == '<') {
    const size_t close = address.find('>');
    if (close != std::string_view::npos) return std::string(address.substr(1, close - 1));
  }
  return std::string(address);
}

void MilterMessage::AddHeader(std::string_view name, std::string_view value) {
  std::string restored;
  restored.reserve(value.size() + 8);
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\n' && (i == 0 || value[i - 1] != '\r')) restored.push_back('\r');
    restored.push_back(value[i]);
  }
  std::string line;
  line.reserve(name.size() + restored.size() + 3);
  line.append(name).append(":").append(restored).append("\r\n");
  // Fields come before the body, so this lands in front of the empty line and nothing moves.
  Writable().insert(headerEnd_, line);
  headerEnd_ += line.size();
  headers_.push_back({std::string(name), std::move(restored)});
}

void MilterMessage::AppendBody(std::string_view chunk) {
  std::string& content = Writable();
  const size_t needed = content.size() + chunk.size();
  if (needed > content.capacity()) {
    // The first chunk makes room for the whole message the client announced; without an
    // announcement (or past it) the room doubles, so that a body is moved a few times at most.
    size_t room = std::max(needed, 2 * content.capacity());
    if (content.size() == headerEnd_ + 2 && expected_ > 0)
      room = std::max(needed, content.size() + static_cast<size_t>(std::min(expected_, kMostAnnounced)));
    mm::ReserveLarge(content, room);
  }
  content.append(chunk);
}

std::string& MilterMessage::Writable() {
  if (content_.use_count() > 1) content_ = std::make_shared<std::string>(*content_);
  return *content_;
}

std::shared_ptr<mm::MemoryMailMsg> MakeMessage(std::shared_ptr<const std::string> content,
                                               std::string_view sender,
                                               const std::vector<std::string>& recipients) {
  auto message = std::make_shared<mm::MemoryMailMsg>(std::move(content));
  (void)message->PutStringA(mm::kPropSenderAddressSmtp, sender);
  for (const auto& rcpt : recipients) message->RecipientList().AddSmtp(rcpt);
  return message;
}

std::shared_ptr<mm::MemoryMailMsg> MakeMessage(std::string_view content, std::string_view sender,
                                               const std::vector<std::string>& recipients) {
  return MakeMessage(std::make_shared<const std::string>(content), sender, recipients);
}

std::shared_ptr<mm::MemoryMailMsg> MilterMessage::Build() const {
  auto message = MakeMessage(std::shared_ptr<const std::string>(content_), sender_, recipients_);
  if (reinjected_) (void)message->PutDWORD(mm::kPropReceivedOnReinjection, 1);
  return message;
}

MessageChange MilterMessage::Change(mm::MemoryMailMsg& built) const {
  // Both versions are compared where they are held: the received fields and body, and the
  // built object's content, of which only the header fields are parsed into copies.
  const std::string_view content = built.Content();
  std::vector<HeaderField> headers;
  const size_t bodyAt = ParseHeaderSection(content, &headers);
  return NetChange(MessageParts{headers_, Content().substr(headerEnd_ + 2)},
                   MessageParts{headers, content.substr(bodyAt)},
                   recipients_, built.RecipientList().Addresses());
}

namespace {

SinkOutcome StatusOutcome(mm::MemoryMailMsg& message) {
  uint32_t status = 0;
  if (message.GetDWORD(mm::kPropMessageStatus, &status) != mm::kSOk) return SinkOutcome::kDeliver;
  if (status == mm::kStatusAbortDelivery) return SinkOutcome::kDiscard;
  if (status == mm::kStatusBadMail) return SinkOutcome::kQuarantine;
  return SinkOutcome::kDeliver;
}

}  // namespace

SinkOutcome CallSink(MailHostSink& sink, mm::MemoryMailMsg& message) {
  try {
    if (sink.OnMessageSubmission(message) < 0) return SinkOutcome::kTempFail;
    if (SinkOutcome outcome = StatusOutcome(message); outcome != SinkOutcome::kDeliver) return outcome;
    if (sink.OnMessagePostCategorize(message) < 0) return SinkOutcome::kTempFail;
    return StatusOutcome(message);
  } catch (...) {
    return SinkOutcome::kTempFail;
  }
}

SinkOutcome RunSink(std::shared_ptr<MailHostSink> sink, std::shared_ptr<mm::MemoryMailMsg> message,
                    const SinkLimits& limits, const std::function<void()>& progress) {
  auto work = std::make_shared<SinkWorkers::Work>();
  work->deadline = std::chrono::steady_clock::now() + limits.cap;
  auto outcome = std::make_shared<SinkOutcome>(SinkOutcome::kTempFail);
  // What the sink's teardown can wait for is done once the host is answered.
  work->after = [sink] { sink->ReleaseDeferred(); };
  work->run = [sink = std::move(sink), message = std::move(message), outcome] {
    sink->DeferReleases();
    *outcome = CallSink(*sink, *message);
  };
  // Given up at the cap: the MTA keeps the message and tries again; the sink was told to stop.
  if (!SinkWorkers::Shared().Run(work, limits.progressEvery, progress)) return SinkOutcome::kTempFail;
  return *outcome;
}

}  // namespace drelm::mailhost
