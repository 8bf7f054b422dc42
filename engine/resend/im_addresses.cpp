// im_addresses.cpp - the comma scan over the address headers.
#include "engine/resend/im_addresses.h"

#include <cctype>

#include "common/messages/function_code.h"
#include "engine/message/header_lines.h"
#include "platform/text/format.h"

namespace drelm::engine::resend {

namespace {

// Rewrites commas in address headers so that they no longer look like address separators.
// AlterImAddresses walks the field table, finds the folded value of each header present and hands
// it to AlterImAddress, which scans it byte by byte with the help of StartsNoCase. Only a value
// with non-ASCII text or the start of an encoded word is written back; for others the scan yields
// nullopt.
bool StartsNoCase(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> AlterImAddress(std::string_view value) {
  std::string copy(value);
  bool quoted = false;
  bool angled = false;
  bool plain = true;
  for (size_t i = 0; i < copy.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(copy[i]);
    // A literal quote and its encoded form =22 both switch the state, so a quoted part may begin
    // with one and end with the other.
    if (c == '"' || copy.compare(i, 3, "=22") == 0) quoted = !quoted;
    if (c > 0x7F || StartsNoCase(copy, i, "=?iso") || StartsNoCase(copy, i, "=?utf")) plain = false;
    if (quoted) {
      if (c == ',') copy[i] = ' ';
    } else if (c == '<') {
      angled = true;
    } else if (c == '>') {
      angled = false;
    }
    // Changing only the last character keeps the length: =2C turns into =20, an encoded blank.
    if (!angled && copy.compare(i, 3, "=2C") == 0) copy[i + 2] = '0';
  }
  if (plain) return std::nullopt;
  return copy;
}

void AlterImAddresses(std::string& content, insert::InsertSink& sink) noexcept {
  common::FunctionCodeGuard code(kCodeAlterImAddresses);
  int field = 0;
  const char* stage = "get";
  try {
    for (; field < static_cast<int>(kImAddressFields.size()); ++field) {
      stage = "get";
      const std::string_view name = kImAddressFields[static_cast<size_t>(field)];
      // Taken anew for each field, because the replace below may invalidate earlier views of
      // content.
      const std::string_view headers(content.data(), message::FindHeaderEnd(content));
      const std::optional<size_t> at = message::FindHeaderOffset(headers, name);
      if (!at) continue;
      const size_t start = *at + name.size();
      const size_t length = message::GetFoldedHeaderLength(headers.substr(*at)) - name.size();
      const std::optional<std::string> altered = AlterImAddress(headers.substr(start, length));
      if (!altered) continue;
      stage = "set";
      content.replace(start, length, *altered);
    }
  } catch (const std::exception&) {
    sink.ReportEvent(kEventAlterFailed, 2,
                     platform::text::FormatString(u"Failed to alter the IM addresses (%s %d).",
                                                  stage, field));
  }
}

}  // namespace drelm::engine::resend
