// tnef_message_bench - a 25 MB TNEF message (winmail.dat in base64: an RTF, an HTML and a plain
// body and one 25 MB attachment) through the pipeline's TNEF path: the checks, the strict decode,
// the disclaimers into the three bodies, a picture added as an attachment, the write, the count
// check and the new MIME text written into the message object. Time is per message; in a child
// process of its own one message also gives the peak resident size before and after the call
// (peak_before_MB holds the message and its copies in the message object).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "common/codecs/base64.h"
#include "common/disclaimer/disclaimer_record.h"
#include "common/registry/registry.h"
#include "engine/config/config_values.h"
#include "engine/config/settings_state.h"
#include "engine/pipeline/message_pipeline.h"
#include "engine/rtf/compressed_rtf.h"
#include "engine/tnef/tnef.h"
#include "platform/mailmsg/memory_mail_msg.h"
#include "platform/registry/registry.h"

namespace {

using namespace drelm::engine;
namespace fs = std::filesystem;
namespace reg = drelm::platform::registry;

constexpr size_t kAttachmentSize = 25u * 1024 * 1024;
constexpr char kCorrelator[] = "<bench.0@mail.drelm.test>";

void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v);
  out += static_cast<char>(v >> 8);
}
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}
void Attribute(std::string& out, uint8_t level, uint32_t id, std::string_view data) {
  out += static_cast<char>(level);
  Put32(out, id);
  Put32(out, static_cast<uint32_t>(data.size()));
  out += data;
  uint32_t sum = 0;
  for (char b : data) sum += static_cast<uint8_t>(b);
  Put16(out, static_cast<uint16_t>(sum));
}
void Variable(std::string& props, uint32_t tag, std::string_view value) {
  Put32(props, tag);
  Put32(props, 1);
  Put32(props, static_cast<uint32_t>(value.size()));
  props += value;
  props.resize((props.size() + 3) / 4 * 4, '\0');
}

// Message - the TNEF message, built once.
const std::string& Message() {
  static const std::string message = [] {
    std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n";
    std::string html = "<html><head><meta charset=\"windows-1252\"></head><body>\r\n";
    std::string plain;
    for (int i = 0; i < 400; ++i) {
      rtf += "\\pard\\f0\\fs20 Line of the sender's text, number " + std::to_string(i) + ".\\par\r\n";
      html += "<p>Line of the sender's text, number " + std::to_string(i) + ".</p>\r\n";
      plain += "Line of the sender's text, number " + std::to_string(i) + ".\r\n";
    }
    rtf += "}\r\n";
    html += "</body></html>\r\n";
    plain += '\0';
    std::string props;
    Put32(props, 5);
    Variable(props, 0x007F0102u, std::string(kCorrelator) + '\0');
    Put32(props, 0x3FDE0003u);
    Put32(props, 1252);
    Variable(props, 0x10090102u, *rtf::CompressRtf(rtf));
    Variable(props, tnef::kPrHtml, html);
    Variable(props, 0x1000001Eu, plain);

    std::string stream;
    Put32(stream, tnef::kTnefSignature);
    Put16(stream, 0x0102);
    std::string v;
    Put32(v, 0x00010000);
    Attribute(stream, 1, tnef::attTnefVersion, v);
    v.clear();
    Put32(v, 1252);
    Put32(v, 0);
    Attribute(stream, 1, tnef::attOemCodepage, v);
    Attribute(stream, 1, tnef::attMessageClass, std::string("IPM.Note") + '\0');
    Attribute(stream, 1, tnef::attMsgProps, props);
    Attribute(stream, 2, tnef::attAttachRendData, std::string(14, '\0'));
    std::string data(kAttachmentSize, '\0');
    std::mt19937 random(1);
    for (char& c : data) c = static_cast<char>(random());
    Attribute(stream, 2, tnef::attAttachData, data);
    std::string attachmentProps;
    Put32(attachmentProps, 1);
    Variable(attachmentProps, 0x3707001Eu, std::string("large.bin") + '\0');
    Attribute(stream, 2, tnef::attAttachment, attachmentProps);

    const std::string encoded = drelm::common::Base64EncodeToString(stream);
    std::string out =
        "From: sender@drelm.test\r\nTo: reader@example.org\r\nSubject: Large TNEF\r\n"
        "MIME-Version: 1.0\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
        "Content-Transfer-Encoding: base64\r\nX-MS-TNEF-Correlator: " +
        std::string(kCorrelator) + "\r\n\r\n";
    out.reserve(out.size() + encoded.size() + encoded.size() / 38);
    for (size_t i = 0; i < encoded.size(); i += 76) out.append(encoded, i, 76).append("\r\n");
    return out;
  }();
  return message;
}

void Dword(const char16_t* subkey, const char16_t* name, uint32_t value) {
  std::u16string path = config::kLiveKey;
  if (*subkey) path += std::u16string(u"\\") + subkey;
  (void)drelm::common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, path.c_str(), name, value);
}

// Install - a store with a top and bottom text (rich text made from it) and an HTML disclaimer
// with a picture, for one domain.
void Install() {
  static bool done = false;
  if (done) return;
  done = true;
  char dir[] = "/tmp/drelm-tnef-bench-XXXXXX";
  if (!::mkdtemp(dir)) return;
  ::setenv("DRELM_ROOT", dir, 1);
  reg::RegUseStoreFile(reg::RegStore::kMachine, fs::path(dir) / "machine.db");
  const fs::path picture = fs::path(dir) / "logo.png";
  std::ofstream(picture, std::ios::binary) << std::string(4096, 'p');
  Dword(u"", u"Status", 2);
  Dword(u"Status", u"Com up time", 1234);
  const std::u16string html =
      u"<p>Please consider the environment.</p><img src=\"" +
      std::u16string(picture.u16string()) + u"\">";
  {
    reg::RegTransaction transaction;
    (void)transaction.Begin(reg::HKEY_LOCAL_MACHINE);
    (void)drelm::common::WriteDisclaimerRecord(0, 0, false, u"Company notice", u"",
                                               u"Please consider the environment.", u"p", 0, 3);
    (void)drelm::common::WriteDisclaimerRecord(1, 0, false, u"", u"", html, u"h", 0, 0);
    (void)transaction.Commit();
  }
  Dword(u"Domains", u"Count", 1);
  std::u16string key = config::kLiveKey;
  key += u"\\Domains\\0";
  (void)drelm::common::RegWriteString(reg::HKEY_LOCAL_MACHINE, key.c_str(), u"DomainName",
                                      u"@drelm.test");
  for (const char16_t* name : {u"PlainText", u"PlainText_IN", u"HTML", u"HTML_IN"})
    Dword(u"Domains\\0", name, 0);
  (void)config::LoadSettings(false, insert::NoOpSink());
}

// RewriteOnce - one message through the TNEF path; true when it was rewritten.
bool RewriteOnce() {
  pipeline::PipelineHooks hooks;
  hooks.sink = &insert::NoOpSink();
  hooks.reload = [](insert::InsertSink&) {};
  drelm::platform::mailmsg::MemoryMailMsg message(Message());
  (void)message.PutStringA(drelm::platform::mailmsg::kPropSenderAddressSmtp, "sender@drelm.test");
  message.RecipientList().AddSmtp("reader@example.org");
  (void)pipeline::ProcessMessage(&message, pipeline::kKindTnef, hooks);
  return message.Content().size() > Message().size();
}

void BM_TnefMessageRewrite(benchmark::State& state) {
  Install();
  (void)Message();
  for (auto _ : state) {
    if (!RewriteOnce()) state.SkipWithError("the message was not rewritten");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Message().size()));
  state.counters["message_MB"] = static_cast<double>(Message().size()) / (1 << 20);
}
BENCHMARK(BM_TnefMessageRewrite)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TnefMessageRewritePeakMemory(benchmark::State& state) {
  Install();
  struct Peaks {
    long before_kb = 0, after_kb = -1;
  };
  Peaks peaks;
  for (auto _ : state) {
    const std::optional<Peaks> measured = drelm::bench::MeasureInChild<Peaks>([] {
      (void)Message();
      Peaks child{drelm::bench::PeakKb(), -1};
      if (RewriteOnce()) child.after_kb = drelm::bench::PeakKb();
      return child;
    });
    if (!measured || measured->after_kb < 0) {
      state.SkipWithError("the measuring child failed");
      return;
    }
    peaks = *measured;
  }
  state.counters["peak_before_MB"] = static_cast<double>(peaks.before_kb) / 1024;
  state.counters["peak_after_MB"] = static_cast<double>(peaks.after_kb) / 1024;
  state.counters["message_MB"] = static_cast<double>(Message().size()) / (1 << 20);
}
BENCHMARK(BM_TnefMessageRewritePeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
