// message_bench - header work on a message whose To and Cc headers list many recipients
// (1,000 and 2,000, folded one per line, with display names): a lookup of a header behind
// them, the address list of To, the part walk, and the whole ParseMailHeaders. Each must grow
// linearly with the number of recipients (the reported complexity is O(N)).
#include <benchmark/benchmark.h>

#include <string>

#include "engine/message/header_address.h"
#include "engine/message/header_lines.h"
#include "engine/message/mail_details.h"
#include "engine/message/mime_parts.h"

namespace {

using namespace drelm::engine::message;

// Message - a multipart message with recipients in To and as many in Cc.
std::string Message(int64_t recipients) {
  std::string text = "From: \"Sender, The\" <sender@example.com>\r\nTo: ";
  for (int64_t i = 0; i < recipients; ++i)
    text += "\"User, Number " + std::to_string(i) + "\" <user" + std::to_string(i) +
            "@mail.example.com>,\r\n ";
  text += "last@example.com\r\nCc: ";
  for (int64_t i = 0; i < recipients; ++i) text += "copy" + std::to_string(i) + "@example.org,\r\n\t";
  text += "lastcopy@example.org\r\nSubject: =?utf-8?q?quarterly_report?=\r\nImportance: high\r\n"
          "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
          "--b1\r\nContent-Type: text/plain\r\n\r\nHello\r\n"
          "--b1\r\nContent-Disposition: attachment; filename=\"report.pdf\"\r\n\r\n" +
          std::string(4096, 'A') + "\r\n--b1--\r\n";
  return text;
}

void BM_LookupBehindRecipients(benchmark::State& state) {
  const std::string message = Message(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(GetHeaderValue(message, "Importance:"));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LookupBehindRecipients)->Arg(1000)->Arg(2000)->Complexity(benchmark::oN);

void BM_ToAddressList(benchmark::State& state) {
  const std::string message = Message(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(GetHeaderAddressList(message, "To:"));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ToAddressList)->Arg(1000)->Arg(2000)->Complexity(benchmark::oN);

void BM_ParseMailHeaders(benchmark::State& state) {
  const std::string message = Message(state.range(0));
  for (auto _ : state) {
    std::unique_ptr<MailDetails> details;
    if (!InitMailDetails(details, message)) state.SkipWithError("no record");
    ParseMailHeaders(*details, drelm::engine::insert::NoOpSink());
    benchmark::DoNotOptimize(details->recipients.data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseMailHeaders)->Arg(1000)->Arg(2000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
