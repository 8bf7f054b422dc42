// resend_check.cpp - TR lines, hidden headers and tracked entries of a message coming back.
#include "engine/resend/resend_check.h"

#include <algorithm>

#include "common/codecs/base64.h"
#include "common/messages/function_code.h"
#include "engine/checks/message_source.h"
#include "engine/message/header_lines.h"
#include "engine/pipeline/mail_msg_stream.h"
#include "engine/pipeline/recipients.h"
#include "engine/report/log_settings.h"
#include "engine/report/message_files.h"
#include "engine/resend/hidden_headers.h"
#include "engine/resend/recipient_lists.h"
#include "engine/resend/resend_tag.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::resend {

using namespace platform::mailmsg;
using platform::text::FormatString;

namespace {

// Recognises a resent message that comes back and restores its envelope recipients.
// CheckResendHeaders tries two forms in turn: ReadTrackedRecipientList looks for entries carried
// as recipient addresses, which TrackedAddress wraps and TrackedEntryOf unwraps, and TrLineForm
// looks for TR lines in the header block. Both gather their data first, take the resend tag from a
// copy of the content, and ask Trusted before they set found or change the message. Only then does
// SetRecipientList write the recipients and WriteBack the changed content.
constexpr uint32_t kYes = insert::kYes;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<ptrdiff_t>(suffix.size()),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

bool LooksTracked(std::string_view entry) {
  return StartsWith(entry, kStoredPrefix) || StartsWith(entry, kTagSmtp) ||
         StartsWith(entry, kTagExchange);
}

int LogLevel() { return report::CurrentLogSettings()->logLevel; }

// Trusted - whether recipient data found in a message may be obeyed; logs why not.
bool Trusted(MailMsgProperties& message, const std::optional<std::string>& tag, int type,
             const std::vector<std::string>& entries, insert::InsertSink& sink) {
  // Both tests have to pass: a tag does not help a message that came in another way, nor does the
  // listener help one without a tag.
  if (!ReceivedOnReinjection(message)) {
    sink.LogMsg(1, u"Ignoring resend recipients in a message that did not come in on the "
                   u"reinjection listener");
    return false;
  }
  // The tag is checked together with the resend type and the entry strings, so callers pass the
  // lines or entries as they were read, not the parsed recipients.
  if (!tag || !VerifyResendTag(*tag, type, entries)) {
    sink.LogMsg(1, u"Ignoring resend recipients in a message without a valid resend tag");
    return false;
  }
  return true;
}

// Content - the message's content and its stream, for a rewrite.
struct Content {
  // text is read through stream, so stream has to stay the first member: members are initialised
  // in the order of their declaration. text is nullopt when the stream is invalid or the read
  // fails, and WriteBack dereferences it, so callers test it first.
  explicit Content(MailMsgProperties& message, insert::InsertSink& sink)
      : stream(&message, sink, {}), text(stream.IsValid() ? pipeline::ReadWholeContent(stream)
                                                          : std::nullopt) {}
  pipeline::CMailMsgStream stream;
  std::optional<std::string> text;
};

HResult WriteBack(Content& content, std::string_view rewritten, insert::InsertSink& sink) {
  const HResult result = pipeline::ReplaceContent(content.stream, rewritten, *content.text);
  if (result != kSOk)
    sink.LogMsg(1, FormatString(u"Failed to write the fixed mail message content (%X)",
                                static_cast<uint32_t>(result)));
  return result;
}

// TrLineForm passes 3 and 5 before its rewrite and 4 and 5 after it, so a dumpTr of 3 gives only
// the first dump, 4 only the second and 5 both. At log level 2 or lower nothing is written.
void Dump(const config::EngineSettings& settings, std::initializer_list<uint32_t> values,
          std::string_view content) {
  if (LogLevel() > 2 && std::find(values.begin(), values.end(), settings.dumpTr) != values.end())
    static_cast<void>(report::WriteMailDump(content, 4, "TR", nullptr));
}

// TrLineForm - the TR-line form of the check (types 1 and 2).
HResult TrLineForm(MailMsgProperties& message, bool* found, const config::EngineSettings& settings,
                   insert::InsertSink& sink) {
  sink.LogMsg(3, u"Checking message for TR headers");
  // TR lines stand in the header block only: most messages carry none, and for them the
  // block alone is read, never the whole message.
  if (const std::optional<checks::HeaderBlock> headers = checks::ReadHeaderBlock(message)) {
    // A copy, as TakeTrLines edits what it is given. If the header block cannot be read alone, the
    // check goes on with the whole content below.
    std::string block(headers->Text());
    if (TakeTrLines(block).recipients.empty()) {
      sink.LogMsg(3, u"TR headers NOT found");
      return kSFalse;
    }
  }
  Content content(message, sink);
  if (!content.text) return kEFail;
  std::string rewritten = *content.text;
  const ExtractedTrLines lines = TakeTrLines(rewritten);
  if (lines.recipients.empty()) {
    sink.LogMsg(3, u"TR headers NOT found");
    return kSFalse;
  }
  sink.LogMsg(3, u"TR headers found");
  // Asked before RestoreHiddenHeaders turns the hidden names back. The answer also picks the type
  // the tag is checked for: 2 with hidden headers, 1 without.
  const bool im = HasHiddenHeaders(rewritten);
  const std::optional<std::string> tag = TakeResendTag(rewritten);
  if (!Trusted(message, tag, im ? 2 : 1, lines.lines, sink)) return kSFalse;
  *found = true;
  Dump(settings, {3, 5}, *content.text);
  if (StartsWith(rewritten, "Received: from")) {
    size_t size = message::FindHeaderEnd(rewritten);
    const size_t before = size;
    if (message::RemoveHeader(rewritten.data(), size, "Received:"))
      rewritten.erase(size, before - size);
  }
  if (im) RestoreHiddenHeaders(rewritten, sink);
  sink.LogMsg(3, im ? u"Found an IM TR message" : u"Found an SMTP TR message");
  // Recipients come before content: if setting them fails, the content is not written and still
  // holds its TR lines.
  HResult result = SetRecipientList(message, lines.recipients);
  if (result != kSOk) {
    sink.LogMsg(1, FormatString(u"Failed to set the recipients of the message (%X)",
                                static_cast<uint32_t>(result)));
  } else if ((result = WriteBack(content, rewritten, sink)) == kSOk) {
    sink.LogMsg(3, u"Successfully set the new TR message content");
    Dump(settings, {4, 5}, rewritten);
  }
  if (result < 0) static_cast<void>(report::WriteMailDump(*content.text, 1, "TR", nullptr));
  return result;
}

}  // namespace

// An entry can hold blanks and colons, so it travels as a quoted local part in which each quote
// and backslash gets a backslash in front. The entry x"y becomes "x\"y" followed by @ and the
// tracked domain.
std::string TrackedAddress(std::string_view entry) {
  std::string local = "\"";
  for (char c : entry) {
    if (c == '"' || c == '\\') local += '\\';
    local += c;
  }
  return local + "\"@" + std::string(kTrackedDomain);
}

std::string TrackedEntryOf(std::string_view address) {
  if (!address.empty() && address.front() == '<' && address.back() == '>')
    address = address.substr(1, address.size() - 2);
  const std::string suffix = "@" + std::string(kTrackedDomain);
  if (EndsWithNoCase(address, suffix)) {
    std::string_view local = address.substr(0, address.size() - suffix.size());
    std::string entry;
    if (local.size() >= 2 && local.front() == '"' && local.back() == '"') {
      local = local.substr(1, local.size() - 2);
      for (size_t i = 0; i < local.size(); ++i) {
        // The backslash is dropped and the character after it taken as it is, which undoes
        // TrackedAddress. A backslash at the very end has nothing to escape and is kept.
        if (local[i] == '\\' && i + 1 < local.size()) ++i;
        entry += local[i];
      }
    } else {
      entry = std::string(local);
    }
    return LooksTracked(entry) ? entry : std::string();
  }
  return LooksTracked(address) ? std::string(address) : std::string();
}

HResult ReadTrackedRecipientList(MailMsgProperties& message, bool* found,
                                 const config::EngineSettings& settings, insert::InsertSink& sink) {
  common::FunctionCodeGuard code(kCodeReadTrackedRecipientList);
  *found = false;
  sink.LogMsg(3, u"Checking message for IM TR recipient list");
  MailMsgRecipients* list = message.Recipients();
  if (!list) return kEFail;
  uint32_t count = 0;
  if (list->Count(&count) != kSOk) count = 0;
  std::vector<TrackedRecipient> tracked;
  std::vector<std::string> entries;
  std::vector<std::string> ordinary;
  const bool encoded = settings.encodeRecipients == kYes;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string address = pipeline::RecipientText(*list, i, kPropRecipientAddressSmtp);
    if (address.empty()) continue;
    const std::string entry = TrackedEntryOf(address);
    std::string text = entry;
    if (!entry.empty() && StartsWith(entry, kStoredPrefix)) {
      // With encoding off, an address with the RSID: prefix counts as an ordinary recipient and
      // does not by itself make the message a tracked one.
      if (!encoded) {
        ordinary.push_back(address);
        continue;
      }
      // Noted before decoding, so that the tag is also checked against entries that then fail to
      // decode or parse.
      entries.push_back(entry);
      const std::optional<std::string> decoded =
          common::Base64DecodeToString(std::string_view(entry).substr(kStoredPrefix.size()));
      if (!decoded) {
        sink.LogMsg(1, u"Failed to base 64 decode the recipient (ignoring)");
        continue;
      }
      text = *decoded;
    } else if (!entry.empty()) {
      entries.push_back(entry);
    }
    std::optional<TrackedRecipient> recipient =
        entry.empty() ? std::nullopt : ParseTrText(text, true);
    // An entry that does not parse is left out of both lists; only an address that is no entry
    // becomes ordinary.
    if (!recipient) {
      if (entry.empty()) ordinary.push_back(address);
      continue;
    }
    tracked.push_back(std::move(*recipient));
  }
  if (entries.empty()) {
    sink.LogMsg(3, u"IM TR recipient list NOT found");
    return kSFalse;
  }
  Content content(message, sink);
  if (!content.text) return kEFail;
  std::string rewritten = *content.text;
  const std::optional<std::string> tag = TakeResendTag(rewritten);
  if (!Trusted(message, tag, 3, entries, sink)) return kSFalse;
  *found = true;
  sink.LogMsg(3, FormatString(u"Found %d IM TR recipient%ls", static_cast<int>(tracked.size()),
                              tracked.size() == 1 ? u"" : u"s"));
  // The ordinary addresses are added behind the tracked ones, not put in their place: 1 tracked
  // and 3 ordinary give up to 4 recipients, while with 2 of each only the 2 tracked ones go into
  // the list.
  if (tracked.size() < ordinary.size()) {
    sink.LogMsg(2, u"IM TR recipient list is too small. Using original list");
    for (const std::string& address : ordinary) {
      if (address.find('@') == std::string::npos) {
        sink.LogMsg(3, FormatString(u"Invalid recipient: %ls",
                                    platform::text::AnsiToWide(address).c_str()));
        continue;
      }
      tracked.push_back({address, kPropRecipientAddressSmtp, 0});
    }
  }
  HResult result = SetRecipientList(message, tracked);
  // The content is written only when taking the tag has changed it and the recipients are already
  // in place.
  if (result == kSOk && rewritten != *content.text) result = WriteBack(content, rewritten, sink);
  return result;
}

HResult CheckResendHeaders(MailMsgProperties& message, bool* found,
                           const config::EngineSettings& settings, insert::InsertSink& sink) {
  common::FunctionCodeGuard code(kCodeCheckResendHeaders);
  *found = false;
  // Tracked entries are looked for whenever the engine may send them, and TR lines whenever
  // no tracked entry was obeyed: a type 1 resend that fell back to a tracked one still
  // comes home.
  if (settings.trackImRecipients == kYes) {
    const HResult result = ReadTrackedRecipientList(message, found, settings, sink);
    // kSFalse is not negative, so a search without result falls through to the TR lines, while an
    // error or an obeyed list ends the check here.
    if (*found || result < 0) return result;
  }
  return TrLineForm(message, found, settings, sink);
}

}  // namespace drelm::engine::resend
