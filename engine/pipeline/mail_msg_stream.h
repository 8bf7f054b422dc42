// mail_msg_stream.h - CMailMsgStream, the content of one mail server message as a byte stream.
//
// The message pipeline parses a message from this stream and saves the rewritten message back
// into it. Reads and writes go straight to the message's content at a running position. The
// mail server's content store fails for a while under load, so every content read and write is
// tried up to ten times, 15 s apart, before it gives up (StreamRetry; tests pass a pause of 0).
//
// Contract: one stream serves one message on one thread at a time; the message outlives the
// stream. A stream made without a message is invalid and answers kEUnexpected to every content
// operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/insert/insert_types.h"
#include "platform/mailmsg/mail_msg.h"

namespace drelm::engine::pipeline {

using platform::mailmsg::HResult;
using platform::mailmsg::MailMsgProperties;

inline constexpr HResult kEUnexpected = static_cast<HResult>(0x8000FFFFu);
inline constexpr HResult kENotImpl = static_cast<HResult>(0x80004001u);
inline constexpr HResult kStgInvalidPointer = static_cast<HResult>(0x80030009u);
inline constexpr HResult kStgSeekRange = static_cast<HResult>(0x8003001Du);

// Reads above this size that fail whole are tried again in blocks of kReadBlock bytes.
inline constexpr uint32_t kReadBlock = 0x80000;

// StreamRetry - how often and how far apart content operations are tried.
struct StreamRetry {
  uint32_t tries = 10;
  std::chrono::milliseconds pause{15000};
  // sleep - waits pause; null sleeps the calling thread.
  std::function<void(std::chrono::milliseconds)> sleep;

  void Wait() const;
};

// Seek origins.
enum class SeekOrigin : uint32_t { kStart = 0, kCurrent = 1, kEnd = 2 };

// StreamStat - what Stat reports.
struct StreamStat {
  uint64_t size = 0;
  std::chrono::system_clock::time_point created;
  std::chrono::system_clock::time_point modified;
  std::chrono::system_clock::time_point accessed;
};

class CMailMsgStream {
 public:
  CMailMsgStream(MailMsgProperties* message, insert::InsertSink& sink, StreamRetry retry = {});
  ~CMailMsgStream();
  CMailMsgStream(const CMailMsgStream&) = delete;
  CMailMsgStream& operator=(const CMailMsgStream&) = delete;

  // IsValid - whether a message is bound; logs "MS:Message stream is invalid" when not.
  [[nodiscard]] bool IsValid() const;
  // GetStreamSize - the kept content size.
  [[nodiscard]] uint32_t GetStreamSize() const noexcept { return size_; }
  [[nodiscard]] uint32_t Position() const noexcept { return position_; }

  // Read - up to buffer.size() bytes at the position (read is required).
  HResult Read(std::span<uint8_t> buffer, uint32_t* read);
  // Write - the bytes at the position (written is optional).
  HResult Write(std::span<const uint8_t> bytes, uint32_t* written = nullptr);
  // Seek - moves the position; never beyond the kept size.
  HResult Seek(int64_t move, SeekOrigin origin, uint64_t* newPosition = nullptr);
  // SetSize - cuts or extends the content; the position is pulled back to the new size.
  HResult SetSize(uint64_t size);
  // CopyTo - up to count bytes from the position into target, without moving the position.
  HResult CopyTo(const std::function<HResult(std::span<const uint8_t>, uint32_t*)>& target,
                 uint64_t count, uint64_t* bytesRead = nullptr, uint64_t* bytesWritten = nullptr);
  // TakeContent - bytes become the message's whole content, handed to the message object
  // without a copy (MailMsgProperties::TakeContent, retried as a write): bytes is then left
  // empty and *content views them where the object keeps them. kENotImpl when the object does
  // not take bytes so; on any failure nothing changed.
  HResult TakeContent(std::string& bytes, std::string_view* content);
  // DeferContent - source becomes the message's whole content in place of original, made only
  // as the host writes it out (MailMsgProperties::DeferContent, retried as a write); the kept
  // size is unknown from then on (0). kENotImpl when the object does not take a content so; on
  // any failure nothing changed.
  HResult DeferContent(std::shared_ptr<const platform::mailmsg::ContentSource> source,
                       std::string_view original);
  // Commit - hands the content to the mail server.
  HResult Commit();
  // Stat - the kept statistics.
  HResult Stat(StreamStat* stat) const;
  // ContentView - the message's whole content where it lies, when the message object hands
  // its bytes out (MailMsgProperties::ContentView) and they are the kept size.
  [[nodiscard]] std::optional<std::string_view> ContentView();
  // Revert, LockRegion, UnlockRegion and Clone are not offered.
  static HResult Revert() noexcept { return kENotImpl; }

 private:
  HResult ReadOnce(std::span<uint8_t> buffer, uint32_t* read);
  // Retried - attempt() up to the retry count, pausing after each failure; the last result.
  template <class Attempt>
  HResult Retried(const char16_t* verb, Attempt&& attempt);

  MailMsgProperties* message_ = nullptr;
  insert::InsertSink& sink_;
  StreamRetry retry_;
  bool valid_ = false;
  int32_t lockNumber_ = -1;
  uint32_t position_ = 0;
  uint32_t size_ = 0;
  StreamStat stat_;
};

// ReadWholeContent - the message's whole content through a stream at its start; null when it
// could not be read (the stream logged why).
[[nodiscard]] std::optional<std::string> ReadWholeContent(CMailMsgStream& stream);

// MessageBytes - the content of the message in hand: the bytes the message object handed out
// where they lie (MailMsgProperties::ContentView), or a copy read through the stream. Replace
// keeps the bytes it replaces until the MessageBytes ends, so views of them taken earlier (the
// parsed message's) stay good.
class MessageBytes {
 public:
  [[nodiscard]] static MessageBytes Lent(std::string_view bytes);
  [[nodiscard]] static MessageBytes Own(std::string bytes);
  operator std::string_view() const noexcept { return bytes_; }  // NOLINT: read as bytes
  [[nodiscard]] std::string_view View() const noexcept { return bytes_; }
  [[nodiscard]] size_t size() const noexcept { return bytes_.size(); }
  [[nodiscard]] bool empty() const noexcept { return bytes_.empty(); }
  // Replace - bytes are the content from now on.
  void Replace(std::string bytes);

 private:
  std::string_view bytes_;
  std::vector<std::unique_ptr<const std::string>> held_;  // heap-held: moves keep the bytes put
};

// ReadMessageBytes - the message's whole content, where the message object keeps it when it
// hands its bytes out, else read through the stream as ReadWholeContent does.
[[nodiscard]] std::optional<MessageBytes> ReadMessageBytes(CMailMsgStream& stream);

// ReplaceContent - makes bytes the message's whole content and commits it. When any step
// fails the original bytes are written back, so the message is never left half rewritten.
HResult ReplaceContent(CMailMsgStream& stream, std::string_view bytes, std::string_view original);

// HandOverContent - as ReplaceContent, with bytes handed to the message object whole when it
// takes them so (CMailMsgStream::TakeContent; bytes is then left empty), else written. On
// success *saved views the content as saved: where the message object keeps it when taken,
// else bytes.
HResult HandOverContent(CMailMsgStream& stream, std::string& bytes, std::string_view original,
                        std::string_view* saved);

// HandOverSource - source made the message's whole content and committed, to be made only as
// the host writes it out (CMailMsgStream::DeferContent). kENotImpl when the object does not
// take a content so (nothing changed: hand the bytes over instead); when the commit fails the
// original bytes are written back.
HResult HandOverSource(CMailMsgStream& stream,
                       std::shared_ptr<const platform::mailmsg::ContentSource> source,
                       std::string_view original);

}  // namespace drelm::engine::pipeline
