// pipeline_fixture.cpp - see pipeline_fixture.h.
#include "pipeline_fixture.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/config/settings_state.h"
#include "platform/text/utf.h"
#include "python_run.h"

namespace drelm::engine::pipeline::testing {

namespace fs = std::filesystem;
using platform::mailmsg::MemoryMailMsg;

void PipelineTest::SetUp() {
  ConfigStoreTest::SetUp();
  Running();
  AddDisclaimers(0, 1, u"Drelm notice");
  AddDisclaimers(1, 1, u"<b>Drelm notice</b>");
  SetNumber(u"Domains", u"Count", 1);
  SetText(u"Domains\\0", u"DomainName", u"@drelm.test");
  for (const char16_t* name : {u"PlainText", u"PlainText_IN", u"HTML", u"HTML_IN"})
    SetNumber(u"Domains\\0", name, 0);
  Reload();
  Publish(6);
  hooks_.sink = &sink_;
  hooks_.reload = [](insert::InsertSink&) {};
  hooks_.retry.sleep = [](std::chrono::milliseconds) {};
}

void PipelineTest::Publish(int32_t errorProcedure, int32_t sendCopy) {
  report::LogSettings settings;
  settings.errorProcedure = errorProcedure;
  settings.sendCopy = sendCopy;
  settings.sendCopyEmail = platform::text::W(kCopyAddress);
  settings.logsFolder = platform::text::W(root_.string());
  settings.archiveFolder = settings.logsFolder;
  report::PublishLogSettings(settings);
}

void PipelineTest::Reload() { ASSERT_TRUE(config::LoadSettings(false, sink_)); }

void PipelineTest::Address(MemoryMailMsg& message, std::string_view sender) {
  ASSERT_EQ(message.PutStringA(platform::mailmsg::kPropSenderAddressSmtp, sender),
            platform::mailmsg::kSOk);
  message.RecipientList().AddSmtp("reader@example.org");
}

uint32_t PipelineTest::Process(MemoryMailMsg& message) { return ProcessMessage(&message, 2, hooks_); }

size_t PipelineTest::Dumps() const {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(root_))
    if (entry.path().extension() == ".dmc") ++count;
  return count;
}

// Nested - a message whose leaf part stands levels multiparts deep.
std::string Nested(int levels, std::string_view headers, std::string_view leaf) {
  std::string head = std::string(headers) + "MIME-Version: 1.0\r\n";
  std::string tail;
  for (int n = 0; n < levels; ++n) {
    head += "Content-Type: multipart/mixed; boundary=b" + std::to_string(n) + "\r\n\r\n--b" +
            std::to_string(n) + "\r\n";
    tail = "\r\n--b" + std::to_string(n) + "--\r\n" + tail;
  }
  return head + std::string(leaf) + tail;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

std::string WriteTemp(std::string_view bytes) {
  char name[] = "/tmp/drelm-pipeline-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return {};
  const bool whole = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return whole ? name : "";
}

}  // namespace

std::string CheckBodies(std::string_view original, std::string_view changed, bool all) {
  const std::string before = WriteTemp(original), after = WriteTemp(changed);
  int exit = -1;
  const std::string out = engine::testing::RunPython(
      engine::testing::Quoted(std::string(DRELM_SOURCE_DIR) + "/engine/bodies/tests/check_bodies.py") +
          " " + before + " " + after + " " + engine::testing::Quoted(std::string(kMarker)) +
          (all ? " --all" : ""),
      &exit);
  ::unlink(before.c_str());
  ::unlink(after.c_str());
  if (exit != 0 && out.empty()) return "check_bodies.py failed to run";
  return out;
}

}  // namespace drelm::engine::pipeline::testing
