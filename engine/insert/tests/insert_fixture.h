// insert_fixture.h - shared test doubles for the insertion tests: a sink that records log lines
// and counters, callouts that choose a fixed record, and a context builder.
#pragma once

#include <string>
#include <vector>

#include "engine/insert/insert_types.h"

namespace drelm::engine::insert::testing {

// RecordingSink - keeps every log line (UTF-8) and the statistics calls.
class RecordingSink : public InsertSink {
 public:
  void LogMsg(int level, std::u16string_view text) override;
  void CountAdded(bool internal, std::chrono::steady_clock::duration) override;
  void CountFailed() override;
  // Logged - true when a line containing the text was logged.
  [[nodiscard]] bool Logged(std::string_view text) const;

  std::vector<std::string> lines;
  int added = 0;
  int addedInternal = 0;
  int failed = 0;
};

// FixedChoice - callouts that choose the same index for every body type.
class FixedChoice : public InsertCallouts {
 public:
  explicit FixedChoice(int32_t index) : index_(index) {}
  int32_t SelectDisclaimer(const MailDetails&, DisclaimerBodyType) override { return index_; }
  bool ContainsExemptText(std::u16string_view body) override;
  [[nodiscard]] bool ChecksExemptText() const override { return !exemptText.empty(); }
  std::u16string exemptText;

 private:
  int32_t index_;
};

// Record - a disclaimer record from UTF-8 texts; empty texts are absent.
[[nodiscard]] DisclaimerRecord Record(std::string_view top, std::string_view signature,
                                      std::string_view bottom, uint32_t positioning);

// U8 - UTF-8 of wide text, for readable failure messages.
[[nodiscard]] std::string U8(std::u16string_view text);

// CountOf - occurrences of needle in text.
[[nodiscard]] size_t CountOf(std::u16string_view text, std::u16string_view needle);

}  // namespace drelm::engine::insert::testing

namespace drelm::engine::insert::testing {

// InsertEnv - settings, tables, callouts and sink of one test, with record 0 in both lists.
struct InsertEnv {
  explicit InsertEnv(uint32_t positioning = 6, int32_t choice = 0);
  InsertSettings settings;
  DisclaimerTables tables;
  FixedChoice callouts;
  RecordingSink sink;
  [[nodiscard]] InsertContext Context() { return InsertContext{settings, tables, callouts, sink}; }
};

}  // namespace drelm::engine::insert::testing
