// The resend headers and recipient lists over arbitrary bytes: the TR lines taken out of the
// header block (a second take finds none), put back, and parsed as a list that replaces the
// recipients; the hidden headers and the resend tag taken out; every line parsed as a TR line
// and as a stored entry, written again and parsed back to the same recipient; tracked
// envelope addresses built and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/insert/insert_types.h"
#include "engine/message/header_lines.h"
#include "engine/resend/hidden_headers.h"
#include "engine/resend/recipient_lists.h"
#include "engine/resend/resend_check.h"
#include "engine/resend/resend_tag.h"
#include "fuzz/fuzz_support.h"
#include "platform/mailmsg/memory_mail_msg.h"

using namespace drelm::engine;
using drelm::platform::mailmsg::MemoryMailMsg;

using drelm::fuzz::Require;

namespace {

void TrLines(std::string_view content) {
  std::string taken(content);
  const resend::ExtractedTrLines found = resend::TakeTrLines(taken);
  Require(found.lines.size() == found.recipients.size());
  Require(taken.size() <= content.size());
  std::string again = taken;
  Require(resend::TakeTrLines(again).lines.empty() && again == taken);
  std::string lines;
  for (const resend::TrackedRecipient& recipient : found.recipients) lines += resend::TrLine(recipient);
  (void)resend::InsertTrLines(taken, lines);

  MemoryMailMsg message(content);
  message.RecipientList().AddSmtp("reader@example.org");
  (void)resend::ReplaceRecipientList(message, content, insert::NoOpSink());
  (void)resend::ReadRecipients(message, insert::NoOpSink());
  std::string written;
  (void)resend::WriteRecipientList(message, &written, true, insert::NoOpSink());
}

void Lines(std::string_view content) {
  size_t pos = 0;
  while (pos < content.size()) {
    const size_t next = message::NextLineStart(content, pos);
    std::string_view line = content.substr(pos, next - pos);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    pos = next;
    for (bool stored : {false, true}) {
      const auto recipient = resend::ParseTrText(line, stored);
      if (!recipient) continue;
      if (!stored) {
        const std::string written = resend::TrLine(*recipient);
        Require(resend::ParseTrText(std::string_view(written).substr(0, written.size() - 2)) == *recipient);
      }
      (void)resend::StoredEntry(*recipient, stored, insert::NoOpSink());
    }
    const std::string entry = resend::TrackedEntryOf(line);
    if (!entry.empty()) Require(resend::TrackedEntryOf(resend::TrackedAddress(entry)) == entry);
  }
}

void Hidden(std::string_view content) {
  const std::string hidden = resend::HideHeaders(content);
  Require(resend::HasHiddenHeaders(hidden) || hidden.size() == content.size());
  std::string restored = hidden;
  resend::RestoreHiddenHeaders(restored, insert::NoOpSink());
  std::string tagged(content);
  (void)resend::TakeResendTag(tagged);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  TrLines(content);
  Lines(content);
  Hidden(content);
  return 0;
}
