// The milter host's message assembly and its net change, over arbitrary callbacks: the bytes
// are read as a run of callbacks (envelope sender and recipients, header fields, body chunks)
// and then as edits that a sink makes to the message built from them (fields changed, removed
// and added, the body extended, recipients added and dropped). The change the host works out
// is applied the way the MTA applies it; the result must be the sink's message: every field
// name with the same values in the same order, the same body, the same recipients.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mailhost/milter/mail_host_sink.h"
#include "mailhost/milter/message_content.h"
#include "mailhost/milter/milter_message.h"

using namespace drelm::mailhost;

using drelm::fuzz::Require;

namespace {

// Reader - the input as records: a byte, then up to 255 bytes of text.
struct Reader {
  std::string_view rest;
  bool More() const { return rest.size() >= 2; }
  uint8_t Byte() {
    const uint8_t b = static_cast<uint8_t>(rest.front());
    rest.remove_prefix(1);
    return b;
  }
  std::string_view Text() {
    const uint8_t declared = rest.empty() ? 0 : Byte();
    const size_t length = std::min<size_t>(declared, rest.size());
    const std::string_view text = rest.substr(0, length);
    rest.remove_prefix(length);
    return text;
  }
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return lower;
}

// ValuesByName - each field name (without case) with its values in order.
std::map<std::string, std::vector<std::string>> ValuesByName(const std::vector<HeaderField>& fields) {
  std::map<std::string, std::vector<std::string>> values;
  for (const HeaderField& field : fields) values[Lower(field.name)].push_back(field.value);
  return values;
}

// Apply - the change as the MTA applies it to the message as received.
ParsedMessage Apply(ParsedMessage message, const MessageChange& change,
                    std::vector<std::string>& recipients) {
  for (const HeaderEdit& edit : change.headers) {
    if (edit.index == 0) {
      Require(edit.value.has_value());
      message.headers.push_back({edit.name, *edit.value});
      continue;
    }
    uint32_t seen = 0;
    auto it = std::find_if(message.headers.begin(), message.headers.end(), [&](const HeaderField& f) {
      return SameFieldName(f.name, edit.name) && ++seen == edit.index;
    });
    Require(it != message.headers.end());
    if (edit.value) {
      it->value = *edit.value;
    } else {
      message.headers.erase(it);
    }
  }
  if (change.body) message.body = *change.body;
  for (const std::string& added : change.addedRecipients) recipients.push_back(added);
  for (const std::string& removed : change.removedRecipients) {
    const auto it = std::find(recipients.begin(), recipients.end(), removed);
    Require(it != recipients.end());
    recipients.erase(it);
  }
  return message;
}

// Edit - the sink's edits of the built message, read from the input.
void Edit(Reader& in, drelm::platform::mailmsg::MemoryMailMsg& built) {
  ParsedMessage parsed = ParseMessage(built.Content());
  std::vector<std::string> add, drop;
  const std::vector<std::string> recipients = built.RecipientList().Addresses();
  while (in.More()) {
    const uint8_t op = in.Byte();
    const std::string_view text = in.Text();
    const size_t at = parsed.headers.empty() ? 0 : op % parsed.headers.size();
    switch (op % 6) {
      case 0:
        if (!parsed.headers.empty()) parsed.headers[at].value = " " + std::string(text);
        break;
      case 1:
        if (!parsed.headers.empty()) parsed.headers.erase(parsed.headers.begin() + static_cast<long>(at));
        break;
      case 2:
        parsed.headers.insert(parsed.headers.begin() + static_cast<long>(at),
                              {op & 8 ? "X-Added" : "Subject", " " + std::string(text)});
        break;
      case 3:
        parsed.body.append(text);
        break;
      case 4:
        add.emplace_back(text);
        break;
      case 5:
        if (!recipients.empty()) drop.push_back(recipients[op % recipients.size()]);
        break;
    }
  }
  std::string content;
  for (const HeaderField& field : parsed.headers)
    content.append(field.name).append(":").append(field.value).append("\r\n");
  content.append("\r\n").append(parsed.body);
  Require(WriteContent(built, content) == drelm::platform::mailmsg::kSOk);
  Require(RewriteRecipients(built, add, drop) == drelm::platform::mailmsg::kSOk);
}

// Clean - a header value the MTA could hand over: no line end but folds (line end, blank).
std::string Clean(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\r' || c == '\n') {
      out += "\n ";
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{std::string_view(reinterpret_cast<const char*>(data), size)};
  MilterMessage received;
  // The callbacks, up to a record with the byte 0xFF.
  while (in.More()) {
    const uint8_t op = in.Byte();
    if (op == 0xFF) break;
    const std::string_view text = in.Text();
    switch (op % 5) {
      case 0:
        received.SetSender(text);
        break;
      case 1:
        received.AddRecipient(text);
        break;
      case 2: {
        // A field name as the MTA passes it: printable, no colon, not empty.
        const size_t colon = text.find(':');
        std::string name(text.substr(0, std::min(colon, text.size())));
        std::erase_if(name, [](char c) { return c <= ' ' || c >= 127 || c == ':'; });
        if (name.empty()) name = "X-Field";
        received.AddHeader(name, Clean(colon == std::string_view::npos ? "" : text.substr(colon + 1)));
        break;
      }
      case 3:
        received.AppendBody(text);
        break;
      case 4:
        received.SetReinjected(text.size() % 2 == 1);
        break;
    }
  }
  const auto built = received.Build();
  const ParsedMessage before = ParseMessage(received.Content());
  Edit(in, *built);
  const MessageChange change = received.Change(*built);
  std::vector<std::string> recipients = received.Recipients();
  const ParsedMessage applied = Apply(before, change, recipients);
  const ParsedMessage after = ParseMessage(built->Content());
  Require(ValuesByName(applied.headers) == ValuesByName(after.headers));
  Require(applied.body == after.body);
  std::vector<std::string> expected = built->RecipientList().Addresses();
  std::sort(recipients.begin(), recipients.end());
  std::sort(expected.begin(), expected.end());
  Require(recipients == expected);
  return 0;
}
