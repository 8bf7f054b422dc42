// The whole message through the engine's event sink, as a mail host hands it over: the
// submission and the categorisation events on the calling thread, under a configuration with a
// plain-text and an HTML disclaimer (with an image and a unique tag) for the sender's domain.
// That takes the bytes through the header checks, the MIME walk, the character sets, the
// removal of an earlier disclaimer, the insertion and the images; the result goes through a
// second time, where the removal finds what the first pass added.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "common/disclaimer/disclaimer_record.h"
#include "common/registry/registry.h"
#include "engine/config/config_values.h"
#include "engine/core/engine_start.h"
#include "engine/sink/add_disclaimer.h"
#include "fuzz/fuzz_support.h"
#include "mailhost/agent_standin_setup.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

using namespace drelm;

namespace {

namespace reg = platform::registry;

// The smallest PNG there is: one transparent pixel.
constexpr unsigned char kPixel[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F,
    0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x00,
    0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00, 0x00, 0x00, 0x00, 0x49,
    0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

void SetSetting(const char16_t* name, uint32_t value) {
  const std::u16string path = std::u16string(engine::config::kLiveKey) + u"\\Settings";
  if (common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, path.c_str(), name, value) != 1) std::abort();
}

void Configure(const std::string& root) {
  const char* domains[] = {"example.com"};
  if (AgentStandinWriteDefaultConfiguration(domains, 1) != 0) std::abort();
  const std::string image = root + "/logo.png";
  std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(kPixel), sizeof kPixel);
  const std::u16string html = u"<p>Confidential. <img src=\"" + platform::text::W(image) +
                              u"\" alt=\"logo\"></p>";
  if (!common::WriteDisclaimerRecord(1, 0, false, u"<b>Top</b>", u"", html, u"Default", 0, 0))
    std::abort();
  const std::u16string settings = std::u16string(engine::config::kLiveKey) + u"\\Settings";
  SetSetting(u"Use a unique tag", 3);
  if (common::RegWriteString(reg::HKEY_LOCAL_MACHINE, settings.c_str(), u"Unique tag", u"fz") != 1)
    std::abort();
  // Errors only: the log is written for every message.
  if (common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, engine::config::kLiveKey, u"Log level", 1) != 1)
    std::abort();
}

engine::sink::CAddDisclaimer* sink = nullptr;

// Pass - both events over content; the content as the engine left it.
std::string Pass(std::string_view content) {
  platform::mailmsg::MemoryMailMsg message(content);
  (void)message.PutStringA(platform::mailmsg::kPropSenderAddressSmtp, "sender@example.com");
  message.RecipientList().AddSmtp("reader@example.org");
  message.RecipientList().AddSmtp("colleague@example.com");
  (void)sink->OnMessageSubmission(&message, {});
  (void)sink->OnMessagePostCategorize(&message, {});
  return std::string(message.Content());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Configure(fuzz::UsePrivateRoot());
  engine::core::StartEngine("fuzz", nullptr);
  sink = new engine::sink::CAddDisclaimer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string once = Pass(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)Pass(once);
  return 0;
}
