// bodies_bench - one message through parse, the body pass and serialisation: a plain-text and an
// HTML body (quoted-printable and base64) of growing size beside a 1 MiB attachment, with and
// without a disclaimer to add. bytes/s counts the whole message.
#include <benchmark/benchmark.h>

#include <string>

#include "common/codecs/base64.h"
#include "engine/bodies/body_parts.h"

namespace {

using namespace drelm::engine;

// Message - the sample message with bodies of about size bytes each.
std::string Message(size_t size) {
  std::string text;
  while (text.size() < size) text += "A line of the sender's text, Gr=C3=BC=C3=9Fe.\r\n";
  std::string html;
  for (size_t n = 0; html.size() < size * 3 / 4; ++n) html += "<p>Paragraph " + std::to_string(n) + "</p>";
  std::string attachment(1 << 20, '\x7f');
  auto base64 = [](const std::string& bytes) {
    std::string flat = drelm::common::Base64EncodeToString(bytes), out;
    for (size_t i = 0; i < flat.size(); i += 76) out += flat.substr(i, 76) + "\r\n";
    return out;
  };
  return "From: a@example.com\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\n"
         "Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\n"
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
         text + "--a\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         base64(html) + "--a--\r\n--m\r\nContent-Type: application/octet-stream\r\n"
         "Content-Disposition: attachment; filename=a.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         base64(attachment) + "--m--\r\n";
}

struct Chooser : insert::InsertCallouts {
  explicit Chooser(int32_t index) : index(index) {}
  int32_t SelectDisclaimer(const insert::MailDetails&, insert::DisclaimerBodyType) override { return index; }
  int32_t index;
};

void BodyPass(benchmark::State& state, int32_t choice) {
  const std::string message = Message(static_cast<size_t>(state.range(0)));
  insert::InsertSettings settings;
  insert::DisclaimerTables tables;
  insert::DisclaimerRecord record;
  record.bottom = u"\r\nPlease consider the environment before printing this e-mail. Grüße €";
  tables.plainText.push_back(record);
  record.bottom = u"<p>Please consider the environment before printing this e-mail. Grüße €</p>";
  tables.html.push_back(record);
  Chooser callouts(choice);
  const insert::InsertContext context{settings, tables, callouts, insert::NoOpSink()};
  const bodies::BodySettings bodySettings;
  const bodies::BodyContext bodyContext{bodySettings, context};
  const insert::MailDetails details;
  for (auto _ : state) {
    std::optional<mime::MimeMessage> parsed = mime::MimeMessage::Parse(message);
    bodies::BodyPass pass;
    benchmark::DoNotOptimize(
        bodies::ProcessBodyParts(*parsed, parsed->Root(), details, 0, pass, bodyContext));
    std::string out = parsed->Serialise();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}

void BM_BodyPassAddsDisclaimer(benchmark::State& state) { BodyPass(state, 0); }
void BM_BodyPassNothingToAdd(benchmark::State& state) { BodyPass(state, -1); }

BENCHMARK(BM_BodyPassAddsDisclaimer)->Arg(16 << 10)->Arg(256 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BodyPassNothingToAdd)->Arg(16 << 10)->Arg(256 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
