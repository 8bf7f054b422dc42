// recipient_lists.cpp - TR lines, stored entries and the rebuilt recipient list.
#include "engine/resend/recipient_lists.h"

#include <memory>

#include "common/codecs/base64.h"
#include "common/messages/function_code.h"
#include "engine/message/header_lines.h"
#include "engine/pipeline/mail_msg_stream.h"
#include "engine/pipeline/recipients.h"
#include "engine/pipeline/tnef_path.h"
#include "engine/tnefmsg/tnef_resend.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::resend {

using namespace platform::mailmsg;
using platform::text::FormatString;

namespace {

// Turns envelope recipients into text and back, and rebuilds recipient lists from that text. On
// the way out ReadRecipients collects the recipients, TrLine and StoredEntry format them, and
// WriteRecipientList hands the lines to its caller or stores both forms as message properties.
// AddRecipientList depends on those stored properties and places the lines in the headers through
// InsertTrLines. On the way back TakeTrLines and ReplaceRecipientList parse with ParseTrText, and
// SetRecipientList swaps in a new list.
constexpr size_t kFlagDigits = 8;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// ParseFlags - eight hex digits.
std::optional<uint32_t> ParseFlags(std::string_view digits) {
  if (digits.size() != kFlagDigits) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else return std::nullopt;
    // Each digit moves the value up four bits: 1 and then F give 1 * 16 + 15 = 31. Eight digits
    // fill the 32 bits exactly, so nothing is shifted out.
    value = value << 4 | digit;
  }
  return value;
}

// Stores the text and its byte count as two properties, the count only once the text is in.
// AddRecipientList compares the two for the TR lines, so they have to be written together.
HResult PutText(MailMsgProperties& message, uint32_t textProp, uint32_t lengthProp,
                std::string_view text) {
  HResult result = message.PutStringA(textProp, text);
  if (result == kSOk) result = message.PutDWORD(lengthProp, static_cast<uint32_t>(text.size()));
  return result;
}

}  // namespace

std::string TrLine(const TrackedRecipient& recipient) {
  const std::string_view tag = recipient.kind == kPropRecipientAddressX500 ? kTagExchange : kTagSmtp;
  // The address goes in as it stands, never through a terminated string that would end it at
  // a 0 byte.
  return std::string(tag) + FormatString("%08X", recipient.flags) + recipient.address + "\r\n";
}

std::string StoredEntry(const TrackedRecipient& recipient, bool encode, insert::InsertSink& sink) {
  std::string entry = TrLine(recipient);
  // Drops the CR LF that TrLine has just appended, so there are always two characters to lose.
  entry.resize(entry.size() - 2);
  if (encode) {
    std::string encoded = common::Base64EncodeToString(entry);
    if (!encoded.empty()) return std::string(kStoredPrefix) + encoded;
    sink.LogMsg(2, u"Failed to base 64 encode the recipient. Using unencoded recipient");
  }
  if (const size_t at = entry.find('@'); at != std::string::npos) entry[at] = ' ';
  return entry;
}

std::optional<TrackedRecipient> ParseTrText(std::string_view text, bool storedForm) {
  TrackedRecipient recipient;
  if (StartsWith(text, kTagExchange)) {
    text.remove_prefix(kTagExchange.size());
    recipient.kind = kPropRecipientAddressX500;
  } else if (StartsWith(text, kTagSmtp)) {
    text.remove_prefix(kTagSmtp.size());
  } else {
    return std::nullopt;
  }
  if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  // Near the end of the text substr may yield fewer than eight characters, which ParseFlags
  // refuses. The size test that follows turns away a line with flags but no address.
  const std::optional<uint32_t> flags = ParseFlags(text.substr(0, kFlagDigits));
  if (!flags || text.size() <= kFlagDigits) return std::nullopt;
  recipient.flags = *flags;
  recipient.address = std::string(text.substr(kFlagDigits));
  if (storedForm && recipient.kind == kPropRecipientAddressSmtp) {
    if (const size_t blank = recipient.address.find(' '); blank != std::string::npos)
      recipient.address[blank] = '@';
  }
  return recipient;
}

std::optional<std::vector<TrackedRecipient>> ReadRecipients(MailMsgProperties& message,
                                                            insert::InsertSink& sink) {
  MailMsgRecipients* list = message.Recipients();
  uint32_t count = 0;
  if (!list || list->Count(&count) != kSOk) return std::nullopt;
  std::vector<TrackedRecipient> recipients;
  for (uint32_t i = 0; i < count; ++i) {
    TrackedRecipient recipient;
    recipient.address = pipeline::RecipientText(*list, i, kPropRecipientAddressSmtp);
    // The SMTP address wins; the Exchange one is asked for only when it is empty. kind changes
    // along with it, so that the list can be rebuilt under the same property.
    if (recipient.address.empty()) {
      recipient.address = pipeline::RecipientText(*list, i, kPropRecipientAddressX500);
      recipient.kind = kPropRecipientAddressX500;
    }
    if (recipient.address.empty()) {
      sink.LogMsg(3, u"Failed to get the recipient");
      continue;
    }
    if (list->GetDWORD(i, kPropRecipientFlags, &recipient.flags) != kSOk) recipient.flags = 0;
    recipients.push_back(std::move(recipient));
  }
  return recipients;
}

HResult WriteRecipientList(MailMsgProperties& message, std::string* lines, bool encode,
                           insert::InsertSink& sink) {
  common::FunctionCodeGuard code(kCodeWriteRecipientList);
  const std::optional<std::vector<TrackedRecipient>> recipients = ReadRecipients(message, sink);
  if (!recipients) {
    sink.LogMsg(1, u"Failed to get the SMTP list of recipients");
    return kEFail;
  }
  std::string trLines;
  std::string entries;
  for (const TrackedRecipient& recipient : *recipients) {
    // The marker recipient is the engine's own note, never one of the message's recipients.
    if (IsTnefMarkerAddress(recipient.address)) continue;
    trLines += TrLine(recipient);
    if (lines) continue;
    if (!entries.empty()) entries += ',';
    entries += StoredEntry(recipient, encode, sink);
  }
  if (trLines.empty()) sink.LogMsg(1, u"Did not find any recipients");
  if (lines) {
    *lines = std::move(trLines);
    return kSOk;
  }
  if (trLines.empty()) return kSOk;
  HResult result = PutText(message, kPropTrackedEntries, kPropTrackedEntriesLength, entries);
  if (result == kSOk) result = PutText(message, kPropTrackedLines, kPropTrackedLinesLength, trLines);
  return result;
}

// lines has to end with a line end of its own, as TrLine gives it; otherwise the blank line would
// merely finish the last TR line and the headers would run into the body. With "From: a", CR LF,
// CR LF and a body, the insertion point is 9, just before the second CR LF.
std::string InsertTrLines(std::string_view content, std::string_view lines) {
  // The blank line's own line end stays after the inserted lines; a header block without a
  // line end before the blank line gets one.
  size_t end = message::FindHeaderEnd(content);
  std::string out(content.substr(0, end));
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  out += lines;
  out += content.substr(end);
  return out;
}

std::optional<std::string> AddRecipientList(MailMsgProperties& message, insert::InsertSink& sink) {
  common::FunctionCodeGuard code(kCodeAddRecipientList);
  uint32_t size = 0;
  HResult result = message.GetContentSize(&size);
  std::string content(size, '\0');
  uint32_t read = 0;
  if (result == kSOk && size != 0)
    result = message.ReadContent(0, std::span<uint8_t>(reinterpret_cast<uint8_t*>(content.data()), size), &read);
  // A short read counts as a failure too, since a rewrite from partial content would lose the
  // rest. Empty content skips the read and passes as 0 equals 0.
  if (result != kSOk || read != size) {
    sink.LogMsg(1, FormatString(u"Failed to get the message content (size %d) for %ls (%X)",
                                static_cast<int>(size), u"adding the recipient list",
                                static_cast<uint32_t>(result)));
    return std::nullopt;
  }
  uint32_t length = 0;
  if ((result = message.GetDWORD(kPropTrackedLinesLength, &length)) != kSOk) {
    sink.LogMsg(1, FormatString(u"Failed to get the recipient ID list size (%X)",
                                static_cast<uint32_t>(result)));
    return std::nullopt;
  }
  const std::string lines = pipeline::MessageText(message, kPropTrackedLines);
  // A size that differs from the stored length means the text did not come back whole, for example
  // 120 bytes announced and 100 read.
  if (lines.empty() || lines.size() != length) {
    sink.LogMsg(1, FormatString(u"Failed to get the recipient ID list (%X)",
                                static_cast<uint32_t>(kMailMsgPropNotFound)));
    return std::nullopt;
  }
  return InsertTrLines(content, lines);
}

ExtractedTrLines TakeTrLines(std::string& content) {
  // One pass over the header block: the lines that stay are copied once, so the work grows
  // with the size of the headers, however many lines they have.
  ExtractedTrLines found;
  const size_t end = message::FindHeaderEnd(content);
  std::string kept;
  size_t keptEndLength = 0;  // the line end of the last line kept (0: none yet)
  bool removed = false;      // a TR line was taken out since that line
  // Keep - appends content[from, to). A lone CR or LF that ends the line before and one of the
  // other kind that now follows it would read as one line end: the line before gets the
  // other character too, so no line (above all the blank one that ends the headers) is lost.
  auto keep = [&](size_t from, size_t to) {
    // Say the kept line ends in a lone CR and the next piece begins with LF. Joined they would
    // read as one CR LF; the extra LF makes it CR LF LF, so the blank line survives. A
    // keptEndLength of 1 also implies that kept is not empty, which back() needs.
    if (removed && keptEndLength == 1 && from < to) {
      const char last = kept.back();
      const char first = content[from];
      if ((first == '\r' || first == '\n') && first != last) kept += first;
    }
    removed = false;
    kept.append(content, from, to - from);
  };
  size_t pos = 0;
  while (pos < end) {
    const size_t next = message::NextLineStart(content, pos);
    size_t lineEnd = pos;
    while (lineEnd < next && content[lineEnd] != '\n' && content[lineEnd] != '\r') ++lineEnd;
    const std::string_view line(content.data() + pos, lineEnd - pos);
    if (std::optional<TrackedRecipient> recipient = ParseTrText(line)) {
      // kept is filled only at the first TR line, with all that stood before it. Content without
      // TR lines is therefore neither copied nor changed.
      if (found.lines.empty()) {
        kept.reserve(content.size());
        kept.assign(content, 0, pos);
      }
      found.lines.emplace_back(line);
      found.recipients.push_back(std::move(*recipient));
      removed = true;
    } else {
      if (!found.lines.empty()) keep(pos, next);
      // Recorded even before the first TR line is found, since the line just in front of it may be
      // the one whose lone line end needs the extra character.
      keptEndLength = next - lineEnd;
    }
    pos = next;
  }
  if (found.lines.empty()) return found;
  // Blank line and body go through keep as well, because a TR line may have been the last header.
  keep(end, content.size());
  content = std::move(kept);
  return found;
}

HResult SetRecipientList(MailMsgProperties& message, const std::vector<TrackedRecipient>& recipients) {
  MailMsgRecipients* list = message.Recipients();
  if (!list) return kEFail;
  std::unique_ptr<MailMsgRecipientsAdd> added;
  HResult result = list->AllocNewList(&added);
  if (result != kSOk || !added) return result != kSOk ? result : kEFail;
  for (const TrackedRecipient& recipient : recipients) {
    const std::string_view names[] = {recipient.address};
    const uint32_t props[] = {recipient.kind};
    uint32_t index = 0;
    if ((result = added->AddPrimary(names, props, &index)) != kSOk) return result;
    if (recipient.flags != 0 &&
        (result = added->PutDWORD(index, kPropRecipientFlags, recipient.flags)) != kSOk)
      return result;
  }
  // Reached only when every recipient has been added; each earlier return drops the new list and
  // leaves the message's own list alone.
  return list->WriteList(*added);
}

// Moves on one character at a time until a tag begins, then takes everything up to the next CR or
// LF as one entry, so further text on that line becomes part of the address. An entry that does
// not parse is passed over whole, and with no usable entry the old list stays.
HResult ReplaceRecipientList(MailMsgProperties& message, std::string_view text,
                             insert::InsertSink& sink) {
  common::FunctionCodeGuard code(kCodeCheckResendHeaders);
  std::vector<TrackedRecipient> recipients;
  size_t pos = 0;
  while (pos < text.size()) {
    const std::string_view rest = text.substr(pos);
    if (!StartsWith(rest, kTagSmtp) && !StartsWith(rest, kTagExchange)) {
      ++pos;
      continue;
    }
    size_t end = rest.find_first_of("\r\n");
    if (end == std::string_view::npos) end = rest.size();
    if (std::optional<TrackedRecipient> recipient = ParseTrText(rest.substr(0, end)))
      recipients.push_back(std::move(*recipient));
    // end is at least as long as the tag just matched, so the loop always advances.
    pos += end;
  }
  if (recipients.empty()) {
    sink.LogMsg(1, u"Failed to find the recipients in the list");
    return kEFail;
  }
  const HResult result = SetRecipientList(message, recipients);
  if (result == kSOk)
    sink.LogMsg(3, FormatString(u"Successfully replaced the old recipient list with %d new recipients",
                                static_cast<int>(recipients.size())));
  return result;
}

bool IsTnefMarkerAddress(std::string_view address) {
  // Equal sizes are required before std::equal, which gets no end for its second range here. Only
  // address is lowered, so the marker constant has to stay in lower case.
  return address.size() == kTnefMarkerRecipient.size() &&
         std::equal(address.begin(), address.end(), kTnefMarkerRecipient.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

bool HasTnefMarkerRecipient(MailMsgProperties& message) {
  MailMsgRecipients* list = message.Recipients();
  uint32_t count = 0;
  if (!list || list->Count(&count) != kSOk) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (IsTnefMarkerAddress(pipeline::RecipientText(*list, i, kPropRecipientAddressSmtp)))
      return true;
  }
  return false;
}

bool CheckRecipients(MailMsgProperties& message, insert::InsertSink& sink) {
  MailMsgRecipients* list = message.Recipients();
  uint32_t count = 0;
  bool any = false;
  // any also stays false when there is no list or Count fails, so such a message is treated like
  // one without recipients.
  if (list && list->Count(&count) == kSOk) {
    for (uint32_t i = 0; i < count && !any; ++i) {
      for (uint32_t prop : {kPropRecipientAddressSmtp, kPropRecipientAddressX500,
                            kPropRecipientAddressLegacy}) {
        if (!pipeline::RecipientText(*list, i, prop).empty()) any = true;
      }
    }
  }
  if (!any) {
    sink.LogMsg(3, u"Message has no recipients (ignoring)");
    return true;
  }
  // A TNEF message that already carries its disclaimers is not rewritten again.
  try {
    // Where the message object hands its bytes out they are looked at where they lie: most
    // messages are not TNEF, and only their header block is read.
    pipeline::CMailMsgStream stream(&message, sink, {});
    const std::optional<pipeline::MessageBytes> content =
        stream.IsValid() ? pipeline::ReadMessageBytes(stream) : std::nullopt;
    // CheckTnefResend runs only for content that could be read and is TNEF. Unreadable content
    // gives false, meaning that the message still needs work.
    return content && pipeline::IsTnefMessage(*content) &&
           tnefmsg::CheckTnefResend(*content, false, sink).result == tnefmsg::kTnefProcessed;
  } catch (const std::exception&) {
    sink.LogMsg(1, u"Failed to check if the message is a TNEF resend");
    return false;
  }
}

}  // namespace drelm::engine::resend
