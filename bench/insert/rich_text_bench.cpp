// rich_text_bench - CreateAndAddDisclaimer on rich-text bodies of growing size, through the
// settings callouts (RTF form of the texts, removal of old disclaimers, the reader's scans for
// the first text, the reply separator and the two validations). The bodies are mail-like RTF
// (font and colour tables, paragraphs with escapes) without a reply separator, so the separator
// search reads every line; one body carries an earlier disclaimer to remove. bytes/s is per
// byte of input body.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine/config/settings_callouts.h"
#include "engine/insert/body_insertion.h"
#include "engine/insert/reply_separator.h"
#include "engine/richtext/rich_text_placement.h"
#include "engine/rtf/tests/rtf_samples.h"

namespace {

using namespace drelm::engine;

struct FirstRecord : config::SettingsCallouts {
  using SettingsCallouts::SettingsCallouts;
  int32_t SelectDisclaimer(const insert::MailDetails&, insert::DisclaimerBodyType) override { return 0; }
};

config::SettingsPtr Settings() {
  auto s = std::make_shared<config::EngineSettings>();
  s->insert.replySeparators = insert::ParseReplySeparators(insert::kDefaultReplySeparators);
  insert::DisclaimerRecord record;
  record.top = u"This message is confidential and meant for its addressee only.\r\n";
  record.signature = u"-- \r\nExample Ltd, 1 Example Road";
  record.bottom = u"Please consider the environment before printing this e-mail.";
  record.positioning = 6;
  s->disclaimers.plainText.push_back(record);
  return s;
}

void Measure(benchmark::State& state, const std::u16string& body) {
  const config::SettingsPtr settings = Settings();
  FirstRecord callouts(settings, insert::NoOpSink());
  const insert::InsertContext context{settings->insert, settings->disclaimers, callouts, insert::NoOpSink()};
  for (auto _ : state) {
    std::u16string work = body;
    const insert::AddOutcome outcome =
        insert::CreateAndAddDisclaimer(work, insert::MailDetails{}, insert::DisclaimerBodyType::kRichText, context);
    if (outcome.result != insert::kDisclaimerAdded) state.SkipWithError("no disclaimer added");
    benchmark::DoNotOptimize(work.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

std::u16string Body(size_t size) { return richtext::RtfBytesToText(rtf::SampleTextRtf(size)); }

void BM_RichTextBody(benchmark::State& state) { Measure(state, Body(static_cast<size_t>(state.range(0)))); }

// BM_RichTextSecondPass - the body already carries the disclaimer once.
void BM_RichTextSecondPass(benchmark::State& state) {
  std::u16string body = Body(static_cast<size_t>(state.range(0)));
  const config::SettingsPtr settings = Settings();
  FirstRecord callouts(settings, insert::NoOpSink());
  const insert::InsertContext context{settings->insert, settings->disclaimers, callouts, insert::NoOpSink()};
  (void)insert::CreateAndAddDisclaimer(body, insert::MailDetails{}, insert::DisclaimerBodyType::kRichText, context);
  Measure(state, body);
}

}  // namespace

BENCHMARK(BM_RichTextBody)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RichTextSecondPass)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
