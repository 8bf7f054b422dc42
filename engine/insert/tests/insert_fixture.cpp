// insert_fixture.cpp - test doubles for the insertion tests.
#include "insert_fixture.h"

#include "engine/insert/reply_separator.h"
#include "platform/text/utf.h"

namespace drelm::engine::insert::testing {

void RecordingSink::LogMsg(int level, std::u16string_view text) {
  lines.push_back(std::to_string(level) + " " + U8(text));
}

void RecordingSink::CountAdded(bool internal, std::chrono::steady_clock::duration) {
  ++added;
  if (internal) ++addedInternal;
}

void RecordingSink::CountFailed() { ++failed; }

bool RecordingSink::Logged(std::string_view text) const {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

bool FixedChoice::ContainsExemptText(std::u16string_view body) {
  return !exemptText.empty() && body.find(exemptText) != std::u16string_view::npos;
}

DisclaimerRecord Record(std::string_view top, std::string_view signature, std::string_view bottom,
                        uint32_t positioning) {
  DisclaimerRecord record;
  record.name = u"test";
  if (!top.empty()) record.top = platform::text::W(top);
  if (!signature.empty()) record.signature = platform::text::W(signature);
  if (!bottom.empty()) record.bottom = platform::text::W(bottom);
  record.positioning = positioning;
  return record;
}

std::string U8(std::u16string_view text) { return platform::text::Utf16ToUtf8(text); }

size_t CountOf(std::u16string_view text, std::u16string_view needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::u16string_view::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

}  // namespace drelm::engine::insert::testing

namespace drelm::engine::insert::testing {

InsertEnv::InsertEnv(uint32_t positioning, int32_t choice) : callouts(choice) {
  settings.replySeparators = ParseReplySeparators(kDefaultReplySeparators);
  tables.plainText.push_back(Record("[TOP]", "[SIG]", "[BOTTOM]", positioning));
  tables.html.push_back(Record("<b>[TOP]</b>", "<i>[SIG]</i>", "<u>[BOTTOM]</u>", positioning));
}

}  // namespace drelm::engine::insert::testing
