// insert_bench - AddDisclaimerToBody on plain and HTML bodies of growing size beside a copy of
// the same body (also on bodies where the searches' rare units occur), and on bodies built to
// push the searches towards quadratic time. Sizes are in characters (one byte each in
// the ASCII mail they stand for); bytes/s is reported per character of input body.
// BM_NarrowPlainBody, BM_NarrowHtmlBody and their Varied forms run the same plain and HTML
// bodies as 8-bit text through CreateAndAddDisclaimerToNarrow (how plain-text and HTML parts in
// such text take their disclaimer), beside a scan and a copy of the same bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>

#include "engine/insert/body_insertion.h"
#include "engine/insert/reply_separator.h"

namespace {

using namespace drelm::engine::insert;

constexpr std::u16string_view kTop = u"This message is confidential and meant for its addressee only.\r\n";
constexpr std::u16string_view kSignature = u"-- \r\nExample Ltd, 1 Example Road\r\n";
constexpr std::u16string_view kBottom = u"Please consider the environment before printing this e-mail.";

// Environment - settings and tables of one benchmark, with one disclaimer for both lists.
struct Environment {
  explicit Environment(uint32_t tagging = 2, uint32_t flags = 0) {
    settings.useTaggedDisclaimers = tagging;
    settings.advancedDuplicateRemoval = flags;
    settings.usePlainTextForEnriched = kYes;
    settings.replySeparators = ParseReplySeparators(kDefaultReplySeparators);
    DisclaimerRecord plain;
    plain.top = std::u16string(kTop);
    plain.signature = std::u16string(kSignature);
    plain.bottom = std::u16string(kBottom);
    plain.positioning = 6;
    tables.plainText.push_back(plain);
    DisclaimerRecord html = plain;
    html.top = u"<p>" + *plain.top + u"</p>";
    html.bottom = u"<p><i>" + *plain.bottom + u"</i></p>";
    tables.html.push_back(html);
  }
  InsertSettings settings;
  DisclaimerTables tables;
  struct Chooser : InsertCallouts {
    int32_t SelectDisclaimer(const MailDetails&, DisclaimerBodyType) override { return 0; }
    [[nodiscard]] bool ChecksExemptText() const override { return false; }
  } callouts;
  [[nodiscard]] InsertContext Context() { return InsertContext{settings, tables, callouts, NoOpSink()}; }
};

// Repeat - the unit repeated to the size, cut at the size.
std::u16string Repeat(std::u16string_view unit, size_t size) {
  std::u16string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out.append(unit);
  out.resize(size);
  return out;
}

std::u16string PlainBody(size_t size) {
  return Repeat(u"Thanks for the report; the numbers for March look right to me, see below.\r\n", size);
}

std::u16string HtmlBody(size_t size) {
  return u"<html><head><title>x</title></head><body>" +
         Repeat(u"<p>Thanks for the <b>report</b>; the numbers &amp; totals look right.</p>\r\n", size) +
         u"</body></html>";
}

// kVaried - a line that holds every letter, the rare ones too, and a word outside ASCII, so that
// the searches' rare units all occur in the body (every few lines one of the disclaimers' own
// words comes near to a match).
constexpr std::u16string_view kVaried =
    u"Yes, Kate will move the quarterly review to next week; the zip file has every figure. "
    u"Das Meeting ist am Donnerstag \u00fcber Jira.\r\nPlease confirm the message before the environment review.\r\n";

std::u16string VariedPlainBody(size_t size) { return Repeat(kVaried, size); }

std::u16string VariedHtmlBody(size_t size) {
  return u"<html><head><title>x</title></head><body>" + Repeat(std::u16string(u"<p>") + std::u16string(kVaried) + u"</p>", size) +
         u"</body></html>";
}

// Measure - one insertion per iteration on a fresh copy of the body.
void Measure(benchmark::State& state, const std::u16string& body, DisclaimerBodyType type, Environment& env) {
  const InsertContext context = env.Context();
  for (auto _ : state) {
    std::u16string work = body;
    const AddOutcome outcome = CreateAndAddDisclaimer(work, MailDetails{}, type, context);
    if (outcome.result != kDisclaimerAdded) state.SkipWithError("no disclaimer added");
    benchmark::DoNotOptimize(work.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

// kRoom - the characters the MIME layer leaves free behind a text it reads (kTextRoom), so
// that the disclaimers go in where the text lies.
constexpr size_t kRoom = 64 * 1024;

// SetCounters - insert_MBps and peer_MBps (body characters per second; one byte each in the
// ASCII mail they stand for) and peer_ratio (the insertion's time over the peer's).
void SetCounters(benchmark::State& state, size_t size, double inserting, double peer) {
  const double mb = static_cast<double>(size) / 1e6 * static_cast<double>(state.iterations());
  state.counters["insert_MBps"] = mb / inserting;
  state.counters["peer_MBps"] = mb / peer;
  state.counters["peer_ratio"] = inserting / peer;
}

// MeasureBesideCopy - one insertion per iteration on a fresh copy of the body (with the room
// the MIME layer leaves; the copy is not timed), beside the peer measured in the same
// iteration: one scan of the same characters (a find of one they do not hold) and one copy of
// them into a buffer already in memory - the least any insertion reads and writes. Counters:
// insert_MBps and peer_MBps (body characters per second; one byte each in the ASCII mail they
// stand for) and peer_ratio (the insertion's time over the peer's).
void MeasureBesideCopy(benchmark::State& state, const std::u16string& body, DisclaimerBodyType type) {
  Environment env;
  const InsertContext context = env.Context();
  std::u16string target(body.size(), u' ');
  double inserting = 0, peer = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::u16string work;
    work.reserve(body.size() + kRoom);
    work = body;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const AddOutcome outcome = CreateAndAddDisclaimer(work, MailDetails{}, type, context);
    const auto inserted = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(work.data());
    if (outcome.result != kDisclaimerAdded) state.SkipWithError("no disclaimer added");
    state.PauseTiming();
    const auto peerStart = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(std::u16string_view(body).find(u'\x1f'));
    std::char_traits<char16_t>::copy(target.data(), body.data(), body.size());
    benchmark::DoNotOptimize(target.data());
    const auto peerEnd = std::chrono::steady_clock::now();
    work = std::u16string();
    state.ResumeTiming();
    inserting += std::chrono::duration<double>(inserted - start).count();
    peer += std::chrono::duration<double>(peerEnd - peerStart).count();
  }
  SetCounters(state, body.size(), inserting, peer);
}

// Latin1 - the bytes of a text in ISO-8859-1 (nullopt where it cannot be).
std::optional<std::string> Latin1(std::u16string_view text, uint32_t) {
  std::string out;
  for (const char16_t c : text) {
    if (c > 0xFF) return std::nullopt;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// MeasureNarrowBesideCopy - MeasureBesideCopy for a body held as 8-bit text: one narrow
// insertion per iteration (the splice of its pieces into a new text included), beside one scan
// and one copy of the same bytes. Counters as for MeasureBesideCopy; narrow is 1 when the body
// took the 8-bit path.
void MeasureNarrowBesideCopy(benchmark::State& state, const std::u16string& wide, DisclaimerBodyType type) {
  Environment env;
  const InsertContext context = env.Context();
  const std::string body = *Latin1(wide, 0);
  std::string target(body.size() + kRoom, ' ');
  double inserting = 0, peer = 0;
  bool narrow = true;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    NarrowOutcome outcome =
        CreateAndAddDisclaimerToNarrow(NarrowBody{body, false, Latin1}, MailDetails{}, type, context);
    size_t from = 0, at = 0;
    for (const NarrowPiece& piece : outcome.pieces) {
      std::char_traits<char>::copy(target.data() + at, body.data() + from, piece.at - from);
      at += piece.at - from;
      std::char_traits<char>::copy(target.data() + at, piece.bytes.data(), piece.bytes.size());
      at += piece.bytes.size();
      from = piece.at;
    }
    std::char_traits<char>::copy(target.data() + at, body.data() + from, body.size() - from);
    benchmark::DoNotOptimize(target.data());
    const auto inserted = std::chrono::steady_clock::now();
    if (outcome.outcome.result != kDisclaimerAdded) state.SkipWithError("no disclaimer added");
    narrow = narrow && !outcome.wide;
    state.PauseTiming();
    const auto peerStart = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(std::string_view(body).find('\x1f'));
    std::char_traits<char>::copy(target.data(), body.data(), body.size());
    benchmark::DoNotOptimize(target.data());
    const auto peerEnd = std::chrono::steady_clock::now();
    state.ResumeTiming();
    inserting += std::chrono::duration<double>(inserted - start).count();
    peer += std::chrono::duration<double>(peerEnd - peerStart).count();
  }
  SetCounters(state, body.size(), inserting, peer);
  state.counters["narrow"] = narrow ? 1 : 0;
}

void BM_NarrowPlainBody(benchmark::State& state) {
  MeasureNarrowBesideCopy(state, PlainBody(static_cast<size_t>(state.range(0))), DisclaimerBodyType::kPlainText);
}

void BM_VariedNarrowPlainBody(benchmark::State& state) {
  MeasureNarrowBesideCopy(state, VariedPlainBody(static_cast<size_t>(state.range(0))), DisclaimerBodyType::kPlainText);
}

void BM_NarrowHtmlBody(benchmark::State& state) {
  MeasureNarrowBesideCopy(state, HtmlBody(static_cast<size_t>(state.range(0))), DisclaimerBodyType::kHtml);
}

void BM_VariedNarrowHtmlBody(benchmark::State& state) {
  MeasureNarrowBesideCopy(state, VariedHtmlBody(static_cast<size_t>(state.range(0))), DisclaimerBodyType::kHtml);
}

void BM_PlainBody(benchmark::State& state) {
  MeasureBesideCopy(state, PlainBody(static_cast<size_t>(state.range(0))), DisclaimerBodyType::kPlainText);
}

void BM_HtmlBody(benchmark::State& state) {
  MeasureBesideCopy(state, HtmlBody(static_cast<size_t>(state.range(0))), DisclaimerBodyType::kHtml);
}

void BM_VariedPlainBody(benchmark::State& state) {
  MeasureBesideCopy(state, VariedPlainBody(static_cast<size_t>(state.range(0))), DisclaimerBodyType::kPlainText);
}

void BM_VariedHtmlBody(benchmark::State& state) {
  MeasureBesideCopy(state, VariedHtmlBody(static_cast<size_t>(state.range(0))), DisclaimerBodyType::kHtml);
}

// Adversarial bodies: every removal flag is on so that "&", "<", "-" and "_" take their longest
// paths; enriched bodies let the tag and entity rules run on the whole body.
// BM_Adversarial - one repeated unit; state.range(0) is the body type, state.range(1) the size
// (1 M and 4 M characters: the time must grow 4 times).
void BM_Adversarial(benchmark::State& state, std::u16string_view unit) {
  Environment env(2, 7);
  Measure(state, Repeat(unit, static_cast<size_t>(state.range(1))), static_cast<DisclaimerBodyType>(state.range(0)),
          env);
}

// TypesAndSizes - plain text, HTML and enriched bodies of 1 M and 4 M characters.
void TypesAndSizes(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{0, 1, 2}, {1 << 20, 4 << 20}})->Unit(benchmark::kMillisecond);
}

void BM_DisclaimerRepeated(benchmark::State& state) {
  Environment env(1, 7);
  // state.range(1) 1: each copy misses its last character, so every copy is a near match.
  std::u16string unit(kBottom);
  if (state.range(1) == 1) unit.pop_back();
  Measure(state, Repeat(unit + u"\r\n", (unit.size() + 2) * 10000), static_cast<DisclaimerBodyType>(state.range(0)), env);
}

}  // namespace

BENCHMARK(BM_PlainBody)->Arg(64 << 10)->Arg(1 << 20)->Arg(4 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlBody)->Arg(64 << 10)->Arg(1 << 20)->Arg(4 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NarrowPlainBody)->Arg(1 << 20)->Arg(4 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VariedNarrowPlainBody)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NarrowHtmlBody)->Arg(1 << 20)->Arg(4 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VariedNarrowHtmlBody)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VariedPlainBody)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VariedHtmlBody)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Adversarial, AmpersandsWithoutSemicolon, u"&")->Apply(TypesAndSizes);
BENCHMARK_CAPTURE(BM_Adversarial, LessThanSigns, u"<")->Apply(TypesAndSizes);
BENCHMARK_CAPTURE(BM_Adversarial, OpenTagsWithoutEnd, u"<a ")->Apply(TypesAndSizes);
BENCHMARK_CAPTURE(BM_Adversarial, NoLineBreak, u"word ")->Apply(TypesAndSizes);
BENCHMARK(BM_DisclaimerRepeated)->Args({0, 0})->Args({0, 1})->Args({2, 1})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
