// mail_msg_stream.cpp - the message content stream with its retries.
#include "engine/pipeline/mail_msg_stream.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "common/messages/function_code.h"
#include "engine/util/uninitialised_resize.h"
#include "engine/util/worker_control.h"
#include "platform/text/format.h"

namespace drelm::engine::pipeline {

using platform::mailmsg::kEOutOfMemory;
using platform::mailmsg::kSOk;
using platform::text::FormatString;

namespace {

// Wraps a mail message object as a seekable stream with a 32-bit position and size, retrying reads
// and writes that fail and logging each step to the sink. The stream keeps its own copy of the
// size, which the writing calls update after the object accepts a change, and position_ stays
// within it. The functions after the class build on it: ReadMessageBytes borrows or reads the
// whole content, and ReplaceContent, HandOverContent and HandOverSource store a new one, commit it
// and try to write the original back when that fails.
std::atomic<int32_t> g_lockNumbers{0};

long ThreadId() noexcept { return static_cast<long>(common::CurrentThreadId()); }

}  // namespace

// A sleep function, when set, takes the place of the real wait and is called even for a zero
// pause.
void StreamRetry::Wait() const {
  if (sleep) {
    sleep(pause);
  } else if (pause.count() > 0) {
    util::WorkerSleep(pause);
  }
}

// Without a message the stream stays invalid and its operations return kEUnexpected. A failed size
// query is milder: the size counts as 0 and the stream is still valid.
CMailMsgStream::CMailMsgStream(MailMsgProperties* message, insert::InsertSink& sink,
                               StreamRetry retry)
    : message_(message), sink_(sink), retry_(std::move(retry)) {
  if (!message_) {
    sink_.LogMsg(1, u"MS:IMailMsgProperties is not valid");
    return;
  }
  // The number ties this log line to the one the destructor writes for the same stream; the atomic
  // counter keeps it distinct across threads.
  lockNumber_ = ++g_lockNumbers;
  sink_.LogMsg(3, FormatString(u"MS:Adding a reference lock to MailMsg object %ld for thread %ld",
                               static_cast<long>(lockNumber_), ThreadId()));
  const HResult result = message_->GetContentSize(&size_);
  if (result == kSOk) {
    sink_.LogMsg(3, FormatString(u"MS:MailMsg stream content size %ld", static_cast<long>(size_)));
  } else {
    size_ = 0;
    sink_.LogMsg(1, FormatString(u"MS:Failed to get the MailMsg stream content size (%X)",
                                 static_cast<uint32_t>(result)));
  }
  stat_.size = size_;
  stat_.created = std::chrono::system_clock::now();
  valid_ = true;
}

CMailMsgStream::~CMailMsgStream() {
  if (message_) {
    sink_.LogMsg(3, FormatString(u"MS:Releasing a reference lock to MailMsg object %ld for thread %ld",
                                 static_cast<long>(lockNumber_), ThreadId()));
  }
}

bool CMailMsgStream::IsValid() const {
  if (!valid_) sink_.LogMsg(2, u"MS:Message stream is invalid");
  return valid_;
}

// Asks for the whole buffer first and, if that fails, goes through it in pieces of kReadBlock; a
// buffer of two and a half blocks takes three reads, the last one half as long. A buffer no larger
// than one block has no second way. position_ is not moved here, so Read can repeat the call from
// the same place.
HResult CMailMsgStream::ReadOnce(std::span<uint8_t> buffer, uint32_t* read) {
  HResult result = message_->ReadContent(position_, buffer, read);
  if (result == kSOk || buffer.size() <= kReadBlock) return result;
  sink_.LogMsg(2, u"MS:Trying blocks...");
  for (size_t offset = 0; offset < buffer.size(); offset += kReadBlock) {
    const auto block = buffer.subspan(offset, std::min<size_t>(kReadBlock, buffer.size() - offset));
    uint32_t got = 0;
    result = message_->ReadContent(position_ + static_cast<uint32_t>(offset), block, &got);
    if (result != kSOk) return result;
    // The count reported at the end is the full buffer size, so a short block must not pass as
    // success.
    if (got < block.size()) return platform::mailmsg::kEFail;
  }
  *read = static_cast<uint32_t>(buffer.size());
  return kSOk;
}

// Calls attempt until it gives kSOk or the tries run out, then returns the last result. With three
// tries that all fail, the log says "again (1)" and "again (2)", and a wait follows each failure.
template <class Attempt>
HResult CMailMsgStream::Retried(const char16_t* verb, Attempt&& attempt) {
  HResult result = kSOk;
  for (uint32_t n = 0; n < retry_.tries; ++n) {
    if (n > 0)
      sink_.LogMsg(2, FormatString(u"MS:Trying to %ls again (%d)...", verb, static_cast<int>(n)));
    result = attempt();
    if (result == kSOk) return result;
    retry_.Wait();
  }
  return result;
}

HResult CMailMsgStream::Read(std::span<uint8_t> buffer, uint32_t* read) {
  if (!message_) return kEUnexpected;
  if (!read) return kStgInvalidPointer;
  *read = 0;
  // At the end of the content this is success with a count of 0, which ReadWholeContent takes as
  // its signal to stop.
  if (buffer.empty() || size_ == 0 || position_ >= size_) return kSOk;
  const HResult result = Retried(u"read", [&] {
    const HResult tried = ReadOnce(buffer, read);
    // A failed attempt may have left a count behind; the caller must not see it.
    if (tried != kSOk) *read = 0;
    return tried;
  });
  if (result == kSOk) {
    position_ += *read;
    stat_.accessed = std::chrono::system_clock::now();
    return result;
  }
  sink_.LogMsg(1, FormatString(u"MS:Failed to read the message content from %ld, %ld bytes (%X)",
                               static_cast<long>(position_), static_cast<long>(buffer.size()),
                               static_cast<uint32_t>(result)));
  return result;
}

// Writes at the position and moves it by the count the object reports. The size grows but never
// shrinks here: with size 100 and position 80, writing 30 bytes makes both 110, while writing 10
// leaves the size at 100. Cutting off a tail takes SetSize.
HResult CMailMsgStream::Write(std::span<const uint8_t> bytes, uint32_t* written) {
  if (!message_) return kEUnexpected;
  if (written) *written = 0;
  if (bytes.empty()) return kSOk;
  uint32_t moved = 0;
  const HResult result =
      Retried(u"write", [&] { return message_->WriteContent(position_, bytes, &moved); });
  if (result == kSOk) {
    position_ += moved;
    if (position_ > size_) {
      size_ = position_;
      stat_.size = size_;
    }
    if (written) *written = moved;
    stat_.modified = std::chrono::system_clock::now();
    return result;
  }
  sink_.LogMsg(1, FormatString(u"MS:Failed to write from %ld, size %ld (%X)",
                               static_cast<long>(position_), static_cast<long>(bytes.size()),
                               static_cast<uint32_t>(result)));
  return result;
}

HResult CMailMsgStream::Seek(int64_t move, SeekOrigin origin, uint64_t* newPosition) {
  if (!message_) return kEUnexpected;
  // Refuses negative moves as well, since their upper 32 bits are set after the cast. Going back
  // is therefore done from kStart.
  if ((static_cast<uint64_t>(move) >> 32) != 0) return kStgSeekRange;
  uint64_t target = 0;
  switch (origin) {
    case SeekOrigin::kStart: target = static_cast<uint64_t>(move); break;
    case SeekOrigin::kCurrent: target = position_ + static_cast<uint64_t>(move); break;
    case SeekOrigin::kEnd: target = size_ + static_cast<uint64_t>(move); break;
    default: return kSOk;
  }
  // The position may stand at the end but not beyond it, so from kEnd only a move of 0 succeeds.
  // The sums above are 64-bit and cannot wrap.
  if (target > size_) return kStgSeekRange;
  position_ = static_cast<uint32_t>(target);
  if (newPosition) *newPosition = position_;
  return kSOk;
}

HResult CMailMsgStream::SetSize(uint64_t size) {
  if (!message_) return kEUnexpected;
  const uint32_t low = static_cast<uint32_t>(size);
  const HResult result = message_->SetContentSize(low);
  if (result == kSOk) {
    size_ = low;
    stat_.size = size_;
    // Shrinking pulls the position back to the new end, which keeps it within the size.
    position_ = std::min(position_, size_);
  } else {
    sink_.LogMsg(1, FormatString(u"MS:Failed to set the size to %ld (%X)", static_cast<long>(low),
                                 static_cast<uint32_t>(result)));
  }
  return result;
}

// Hands up to count bytes from the position to target in one piece. The position does not move,
// and neither the read nor the write is retried.
HResult CMailMsgStream::CopyTo(
    const std::function<HResult(std::span<const uint8_t>, uint32_t*)>& target, uint64_t count,
    uint64_t* bytesRead, uint64_t* bytesWritten) {
  if (!message_) return kEUnexpected;
  if (!target) return kStgInvalidPointer;
  // Bounded by what is left: size 100, position 70 and count 50 give 30.
  const uint32_t n = std::min(static_cast<uint32_t>(count), size_ - std::min(position_, size_));
  HResult result = kSOk;
  uint32_t read = 0;
  uint32_t written = 0;
  if (n != 0) {
    std::vector<uint8_t> buffer;
    try {
      buffer.resize(n);
    } catch (const std::bad_alloc&) {
      return kEOutOfMemory;
    }
    result = message_->ReadContent(position_, buffer, &read);
    if (result != kSOk) {
      sink_.LogMsg(1, FormatString(u"MS:Failed to copy the content (%X)", static_cast<uint32_t>(result)));
      return result;
    }
    result = target(std::span<const uint8_t>(buffer.data(), read), &written);
    if (result != kSOk)
      sink_.LogMsg(1, FormatString(u"MS:Failed to write to the copy stream (%X)",
                                   static_cast<uint32_t>(result)));
  }
  // Reached also when target failed, so the caller still learns both counts; a failed read returns
  // earlier and leaves them untouched.
  if (bytesRead) *bytesRead = read;
  if (bytesWritten) *bytesWritten = written;
  return result;
}

HResult CMailMsgStream::TakeContent(std::string& bytes, std::string_view* content) {
  if (!message_) return kEUnexpected;
  if (bytes.size() > UINT32_MAX) return platform::mailmsg::kEInvalidArg;
  // Measured before the call, because the object may take the string's content away.
  const uint32_t size = static_cast<uint32_t>(bytes.size());
  const HResult result = Retried(u"write", [&] { return message_->TakeContent(bytes, content); });
  if (result == kSOk) {
    size_ = size;
    position_ = size;
    stat_.size = size_;
    stat_.modified = std::chrono::system_clock::now();
  } else if (result != kENotImpl) {
    sink_.LogMsg(1, FormatString(u"MS:Failed to write the content, size %ld (%X)",
                                 static_cast<long>(size), static_cast<uint32_t>(result)));
  }
  return result;
}

HResult CMailMsgStream::DeferContent(std::shared_ptr<const platform::mailmsg::ContentSource> source,
                                     std::string_view original) {
  if (!message_) return kEUnexpected;
  // An object that does not take a content so is not asked again.
  HResult result = message_->DeferContent(source, original);
  if (result == kENotImpl) return result;
  if (result != kSOk)
    result = Retried(u"write", [&] { return message_->DeferContent(source, original); });
  if (result == kSOk) {
    // The length of the deferred content is not known here, so the stream counts as empty and
    // reads from it return no bytes.
    size_ = 0;
    position_ = 0;
    stat_.size = 0;
    stat_.modified = std::chrono::system_clock::now();
  } else {
    sink_.LogMsg(1, FormatString(u"MS:Failed to write the content, size %ld (%X)",
                                 static_cast<long>(original.size()), static_cast<uint32_t>(result)));
  }
  return result;
}

HResult CMailMsgStream::Commit() {
  if (!message_) return kEUnexpected;
  const HResult result = message_->Commit();
  if (result != kSOk)
    sink_.LogMsg(1, FormatString(u"MS:Failed to commit the stream (%X)", static_cast<uint32_t>(result)));
  return result;
}

HResult CMailMsgStream::Stat(StreamStat* stat) const {
  if (!message_) return kEUnexpected;
  if (!stat) return kStgInvalidPointer;
  *stat = stat_;
  return kSOk;
}

// Rewinds the stream and reads until the known size is filled or a read gives nothing, so the
// caller's position is lost.
std::optional<std::string> ReadWholeContent(CMailMsgStream& stream) {
  if (stream.Seek(0, SeekOrigin::kStart) != kSOk) return std::nullopt;
  std::string content;
  util::ResizeUninitialised(content, stream.GetStreamSize());
  size_t filled = 0;
  while (filled < content.size()) {
    uint32_t read = 0;
    const auto rest = std::span<uint8_t>(reinterpret_cast<uint8_t*>(content.data()) + filled,
                                         content.size() - filled);
    if (stream.Read(rest, &read) != kSOk) return std::nullopt;
    if (read == 0) break;
    filled += read;
  }
  // Cuts off the part that no read filled, whose bytes were never initialised.
  content.resize(filled);
  return content;
}

std::optional<std::string_view> CMailMsgStream::ContentView() {
  if (!message_) return std::nullopt;
  const std::optional<std::string_view> view = message_->ContentView();
  // A view whose length differs from the stream's size is not used; the caller then reads the
  // content instead.
  if (!view || view->size() != size_) return std::nullopt;
  return view;
}

// Nothing is copied, so the lender must keep the bytes alive as long as the result is used.
MessageBytes MessageBytes::Lent(std::string_view bytes) {
  MessageBytes result;
  result.bytes_ = bytes;
  return result;
}

MessageBytes MessageBytes::Own(std::string bytes) {
  MessageBytes result;
  result.Replace(std::move(bytes));
  return result;
}

// Earlier strings stay in held_, so views taken before a replacement remain valid. Each string has
// its own allocation because a short one may keep its characters inside the object, which would
// move when the vector grows.
void MessageBytes::Replace(std::string bytes) {
  held_.push_back(std::make_unique<const std::string>(std::move(bytes)));
  bytes_ = *held_.back();
}

std::optional<MessageBytes> ReadMessageBytes(CMailMsgStream& stream) {
  if (const std::optional<std::string_view> view = stream.ContentView())
    return MessageBytes::Lent(*view);
  std::optional<std::string> read = ReadWholeContent(stream);
  if (!read) return std::nullopt;
  return MessageBytes::Own(std::move(*read));
}

namespace {

// Overwrites from the start, then sets the size, then commits. The size step removes the old tail:
// 60 bytes written over 100 would otherwise leave the last 40 in place.
HResult WriteAll(CMailMsgStream& stream, std::string_view bytes) {
  HResult result = stream.Seek(0, SeekOrigin::kStart);
  if (result != kSOk) return result;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t done = 0;
  while (done < bytes.size()) {
    uint32_t written = 0;
    result = stream.Write(std::span<const uint8_t>(data + done, bytes.size() - done), &written);
    if (result != kSOk) return result;
    // Success without progress would keep this loop running forever.
    if (written == 0) return platform::mailmsg::kEFail;
    done += written;
  }
  result = stream.SetSize(bytes.size());
  if (result != kSOk) return result;
  return stream.Commit();
}

}  // namespace

// Returns the result of the first rewrite, whatever becomes of the second. original must stay
// readable until then, even after bytes has been partly written.
HResult ReplaceContent(CMailMsgStream& stream, std::string_view bytes, std::string_view original) {
  const HResult result = WriteAll(stream, bytes);
  // A failed rewrite puts the original back (best effort: the store may be failing still).
  if (result != kSOk) static_cast<void>(WriteAll(stream, original));
  return result;
}

// Offers the string to the object and falls back to an ordinary rewrite when that is not
// supported. saved is set on success alone; after the fallback it views bytes itself, so the
// caller must keep that string unchanged while using it.
HResult HandOverContent(CMailMsgStream& stream, std::string& bytes, std::string_view original,
                        std::string_view* saved) {
  std::string_view taken;
  HResult result = stream.TakeContent(bytes, &taken);
  if (result == kENotImpl) {
    result = ReplaceContent(stream, bytes, original);
    if (result == kSOk) *saved = bytes;
    return result;
  }
  // A failed take changed nothing; a failed commit puts the original back.
  if (result != kSOk) return result;
  result = stream.Commit();
  if (result != kSOk) {
    static_cast<void>(WriteAll(stream, original));
    return result;
  }
  *saved = taken;
  return result;
}

// Has no fallback of its own: kENotImpl goes back to the caller, with the content as it was, so
// that another way can be chosen.
HResult HandOverSource(CMailMsgStream& stream,
                       std::shared_ptr<const platform::mailmsg::ContentSource> source,
                       std::string_view original) {
  HResult result = stream.DeferContent(std::move(source), original);
  // Refused or failed, nothing changed; a failed commit puts the original back.
  if (result != kSOk) return result;
  result = stream.Commit();
  if (result != kSOk) static_cast<void>(WriteAll(stream, original));
  return result;
}

}  // namespace drelm::engine::pipeline
