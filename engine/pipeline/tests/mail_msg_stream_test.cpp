// The message content stream: retries, the block pass of large reads, seeking, copying and a
// stream without a message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/pipeline/mail_msg_stream.h"
#include "engine/util/tests/recording_sink.h"
#include "platform/mailmsg/forwarding_mail_msg.h"
#include "platform/mailmsg/memory_mail_msg.h"

namespace drelm::engine::pipeline {
namespace {

using platform::mailmsg::MemoryMailMsg;
using platform::mailmsg::kSOk;

// RecordingMsg - a message that notes the size of every content read.
class RecordingMsg final : public platform::mailmsg::ForwardingMailMsg {
 public:
  using ForwardingMailMsg::ForwardingMailMsg;
  HResult ReadContent(uint32_t offset, std::span<uint8_t> b, uint32_t* r) override {
    reads.push_back(b.size());
    return inner_.ReadContent(offset, b, r);
  }

  std::vector<size_t> reads;
};

// NoWait - the retries of the tests, counting the pauses instead of sleeping.
StreamRetry NoWait(int* pauses) {
  return StreamRetry{10, std::chrono::milliseconds(15000),
                     [pauses](std::chrono::milliseconds pause) {
                       EXPECT_EQ(pause.count(), 15000);
                       ++*pauses;
                     }};
}

std::span<uint8_t> Bytes(std::string& s) {
  return {reinterpret_cast<uint8_t*>(s.data()), s.size()};
}

TEST(MailMsgStream, ReadsAndWritesAreRetriedTenTimesThenFail) {
  testing::RecordingSink sink;
  MemoryMailMsg message("0123456789");
  int pauses = 0;
  CMailMsgStream stream(&message, sink, NoWait(&pauses));
  ASSERT_TRUE(stream.IsValid());

  message.FailReads(9);
  std::string buffer(4, '\0');
  uint32_t read = 0;
  EXPECT_EQ(stream.Read(Bytes(buffer), &read), kSOk);
  EXPECT_EQ(buffer, "0123");
  EXPECT_EQ(pauses, 9);
  EXPECT_TRUE(sink.Has("2 MS:Trying to read again (9)..."));

  pauses = 0;
  message.FailReads(10, static_cast<HResult>(0x80070005u));
  EXPECT_EQ(stream.Read(Bytes(buffer), &read), static_cast<HResult>(0x80070005u));
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(pauses, 10);
  EXPECT_EQ(stream.Position(), 4u);
  EXPECT_TRUE(sink.Has("1 MS:Failed to read the message content from 4, 4 bytes (80070005)"));

  pauses = 0;
  message.FailWrites(10);
  const std::string text = "ab";
  EXPECT_NE(stream.Write({reinterpret_cast<const uint8_t*>(text.data()), text.size()}), kSOk);
  EXPECT_EQ(pauses, 10);
  EXPECT_EQ(message.Content(), "0123456789");
  message.FailWrites(2);
  uint32_t written = 0;
  EXPECT_EQ(stream.Write({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, &written), kSOk);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(message.Content(), "0123ab6789");
}

TEST(MailMsgStream, ALargeReadThatFailsWholeIsReadInBlocks) {
  testing::RecordingSink sink;
  MemoryMailMsg inner(std::string(600000, 'x'));
  RecordingMsg message(inner);
  int pauses = 0;
  CMailMsgStream stream(&message, sink, NoWait(&pauses));
  inner.FailReads(1);
  std::string buffer(600000, '\0');
  uint32_t read = 0;
  ASSERT_EQ(stream.Read(Bytes(buffer), &read), kSOk);
  EXPECT_EQ(read, 600000u);
  EXPECT_EQ(message.reads, (std::vector<size_t>{600000, 524288, 75712}));
  EXPECT_EQ(pauses, 0);
  EXPECT_TRUE(sink.Has("MS:Trying blocks..."));

  // At the end: nothing read, no retry.
  message.reads.clear();
  EXPECT_EQ(stream.Read(Bytes(buffer), &read), kSOk);
  EXPECT_EQ(read, 0u);
  EXPECT_TRUE(message.reads.empty());
}

TEST(MailMsgStream, SeekStaysWithinTheContent) {
  testing::RecordingSink sink;
  MemoryMailMsg message("0123456789");
  CMailMsgStream stream(&message, sink);
  uint64_t at = 99;
  EXPECT_EQ(stream.Seek(-1, SeekOrigin::kEnd, &at), kStgSeekRange);
  EXPECT_EQ(at, 99u);
  EXPECT_EQ(stream.Seek(0, SeekOrigin::kEnd, &at), kSOk);
  EXPECT_EQ(at, 10u);
  EXPECT_EQ(stream.Seek(3, SeekOrigin::kStart), kSOk);
  EXPECT_EQ(stream.Seek(2, SeekOrigin::kCurrent, &at), kSOk);
  EXPECT_EQ(at, 5u);
  EXPECT_EQ(stream.Seek(6, SeekOrigin::kCurrent), kStgSeekRange);
  EXPECT_EQ(stream.Position(), 5u);
  EXPECT_EQ(stream.Seek(int64_t{1} << 32, SeekOrigin::kStart), kStgSeekRange);

  EXPECT_EQ(stream.SetSize(3), kSOk);
  EXPECT_EQ(stream.Position(), 3u);
  EXPECT_EQ(message.Content(), "012");
}

TEST(MailMsgStream, CopyToTakesOnlyTheRestAndKeepsThePosition) {
  testing::RecordingSink sink;
  MemoryMailMsg message("0123456789");
  CMailMsgStream stream(&message, sink);
  ASSERT_EQ(stream.Seek(6, SeekOrigin::kStart), kSOk);
  std::string copied;
  uint64_t read = 0, written = 0;
  EXPECT_EQ(stream.CopyTo(
                [&](std::span<const uint8_t> bytes, uint32_t* count) {
                  copied.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                  *count = static_cast<uint32_t>(bytes.size());
                  return kSOk;
                },
                100, &read, &written),
            kSOk);
  EXPECT_EQ(copied, "6789");
  EXPECT_EQ(read, 4u);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(stream.Position(), 6u);
  EXPECT_EQ(stream.CopyTo(nullptr, 1), kStgInvalidPointer);
}

TEST(MailMsgStream, AStreamWithoutAMessageIsInvalid) {
  testing::RecordingSink sink;
  CMailMsgStream stream(nullptr, sink);
  EXPECT_TRUE(sink.Has("1 MS:IMailMsgProperties is not valid"));
  EXPECT_FALSE(stream.IsValid());
  EXPECT_TRUE(sink.Has("2 MS:Message stream is invalid"));
  std::string buffer(4, '\0');
  uint32_t read = 0;
  EXPECT_EQ(stream.Read(Bytes(buffer), &read), kEUnexpected);
  EXPECT_EQ(stream.Write({}), kEUnexpected);
  EXPECT_EQ(stream.Seek(0, SeekOrigin::kStart), kEUnexpected);
  EXPECT_EQ(stream.Commit(), kEUnexpected);
  EXPECT_EQ(CMailMsgStream::Revert(), kENotImpl);
}

TEST(MailMsgStream, AFailedRewritePutsTheOriginalBack) {
  testing::RecordingSink sink;
  MemoryMailMsg message("original content");
  int pauses = 0;
  CMailMsgStream stream(&message, sink, NoWait(&pauses));
  message.FailCommits(1);
  EXPECT_NE(ReplaceContent(stream, "new", "original content"), kSOk);
  EXPECT_EQ(message.Content(), "original content");
  EXPECT_EQ(ReplaceContent(stream, "new", "original content"), kSOk);
  EXPECT_EQ(message.Content(), "new");
}

}  // namespace
}  // namespace drelm::engine::pipeline
