// pipeline_fixture.h - a store configuration with one domain and a plain-text and an HTML
// disclaimer, and messages through ProcessMessage over an in-memory message object.
#pragma once

#include <string>
#include <string_view>

#include "engine/config/tests/config_fixture.h"
#include "engine/pipeline/message_pipeline.h"
#include "engine/report/log_settings.h"
#include "platform/mailmsg/memory_mail_msg.h"

namespace drelm::engine::pipeline::testing {

// The words both disclaimers carry; the HTML one wraps them in markup.
inline constexpr std::string_view kMarker = "Drelm notice";
inline constexpr std::string_view kCopyAddress = "copies@drelm.test";
inline constexpr std::string_view kSampleDir = "/usr/lib/python3.11/test/test_email/data";

class PipelineTest : public engine::testing::ConfigStoreTest {
 protected:
  void SetUp() override;
  // Publish - the log settings with this error procedure and "Send copy" mode, dumps and
  // archives into the store's folder, copies to kCopyAddress.
  void Publish(int32_t errorProcedure, int32_t sendCopy = 4);
  // Reload - loads the store's configuration again after a change.
  void Reload();
  // NewMessage - a message from sender@drelm.test to reader@example.org.
  static void Address(platform::mailmsg::MemoryMailMsg& message,
                      std::string_view sender = "sender@drelm.test");
  // Process - ProcessMessage without pauses between retries.
  uint32_t Process(platform::mailmsg::MemoryMailMsg& message);
  // Dumps - the number of message dumps written so far.
  [[nodiscard]] size_t Dumps() const;

  PipelineHooks hooks_;
};

// Nested - a message with the header lines head (by default from sender@drelm.test) whose
// leaf part (its header lines, a blank line and its content) stands levels multiparts deep.
[[nodiscard]] std::string Nested(
    int levels, std::string_view head = "From: sender@drelm.test\r\nSubject: Deep\r\n",
    std::string_view leaf = "Content-Type: text/plain\r\n\r\nHello");

// ReadFile - a whole file.
[[nodiscard]] std::string ReadFile(const std::string& path);

// CheckBodies - the body checker's problems for original and changed ("" when none).
[[nodiscard]] std::string CheckBodies(std::string_view original, std::string_view changed,
                                      bool all);

}  // namespace drelm::engine::pipeline::testing
