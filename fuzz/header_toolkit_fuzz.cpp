// The raw header toolkit over arbitrary bytes taken as a message: the header block and body
// found, every header the engine reads looked up, unfolded and removed, the address headers
// parsed (GMime and the exempt check's own entry split), the MIME part walk with its part
// headers, the mail details and the processed-mail line. Removal must take exactly one slice
// out of the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/checks/exempt_checks.h"
#include "engine/checks/sender_decisions.h"
#include "engine/message/header_address.h"
#include "engine/message/header_lines.h"
#include "engine/message/header_params.h"
#include "engine/message/mail_details.h"
#include "engine/message/mail_stats.h"
#include "engine/message/mime_parts.h"
#include "fuzz/fuzz_support.h"

using namespace drelm::engine;

using drelm::fuzz::Require;

namespace {

constexpr std::string_view kNames[] = {"From:", "To:", "Cc:", "Bcc:", "Subject:", "Content-Type:",
                                       "Content-Disposition:", "X-Mailer:", "Received:",
                                       "Content-Transfer-Encoding:"};

void Headers(std::string_view content) {
  const size_t end = message::FindHeaderEnd(content);
  const size_t body = message::FindBody(content);
  Require(end <= content.size() && body >= end && body <= content.size());
  const std::string_view headers = content.substr(0, end);
  for (std::string_view name : kNames) {
    (void)message::GetHeaderValue(headers, name);
    (void)message::GetHeaderValueEx(headers, name, true, true);
    if (const auto offset = message::FindHeaderOffset(headers, name)) {
      Require(*offset < headers.size());
      Require(message::GetFoldedHeaderLength(headers.substr(*offset)) <= headers.size() - *offset);
    }
    std::string copy(content);
    size_t size = copy.size();
    if (const auto removed = message::RemoveHeader(copy.data(), size, name)) {
      // One slice out, the rest moved up unchanged.
      Require(*removed > 0 && size + *removed == content.size());
      const auto offset = message::FindHeaderOffset(content, name);
      Require(offset.has_value());
      Require(std::memcmp(copy.data(), content.data(), *offset) == 0);
      Require(std::memcmp(copy.data() + *offset, content.data() + *offset + *removed,
                        size - *offset) == 0);
    }
  }
  size_t listEnd = 0;
  const message::HeaderList list = message::ParseHeaderList(content, &listEnd);
  Require(listEnd <= content.size());
  for (std::string_view name : kNames) {
    (void)message::FindHeaderInList(list, name);
    (void)message::GetHeaderFromList(list, name);
  }
  (void)message::GetContentDispositionFileName(list);
  (void)message::GetPartBoundary(list);
}

void Addresses(std::string_view content) {
  const std::string_view headers = content.substr(0, message::FindHeaderEnd(content));
  for (std::string_view name : {"From:", "To:", "Cc:", "Bcc:"}) {
    (void)message::GetHeaderAddress(headers, name);
    (void)message::GetHeaderAddressList(headers, name);
    if (const auto value = message::GetHeaderValue(headers, name)) {
      for (const std::string& address : message::ParseAddressList(*value, true))
        (void)message::IsAddressInDomain(address, "@example.com");
      (void)checks::RecipientEntries(*value);
      (void)checks::SenderAddressOf(*value);
    }
  }
}

void Parts(std::string_view content) {
  const std::optional<std::string> boundary = message::GetContentTypeBoundary(content, true);
  if (!boundary) return;
  const std::string_view body = content.substr(message::FindBody(content));
  const message::MimeWalk walk = message::WalkMimeParts(body, *boundary, true, true);
  for (const message::MimePart& part : walk.parts) {
    Require(part.bodyStart + part.length <= body.size());
    (void)message::GetContentDispositionFileName(part.headers);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  Headers(content);
  Addresses(content);
  Parts(content);
  std::unique_ptr<message::MailDetails> details;
  if (message::InitMailDetails(details, content)) {
    message::ParseMailHeaders(*details, insert::NoOpSink());
    message::FreeMailDetails(details);
  }
  (void)message::ReadMailStatsLine(content, "sender@example.com, <reader@example.org>,x@y");
  return 0;
}
