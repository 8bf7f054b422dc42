// message_content.h - the header fields and body of a raw message, and the net change between
// two versions of one.
//
// The milter host hands the sink the message as the mail server keeps it (header fields,
// an empty line, the body; CRLF line ends) and, after the sink ran, tells the MTA what changed.
// The MTA cannot take a new message whole: it takes edits to header fields by name and
// occurrence, a new body, and recipients added and removed. NetChange works those edits out.
//
// Header field values are kept as they stand after the colon: with their leading white space
// and with the CRLF of every folded line, without the final CRLF.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drelm::mailhost {

struct HeaderField {
  std::string name;
  std::string value;
  bool operator==(const HeaderField&) const = default;
};

// ParsedMessage - the header section and the body of a message.
struct ParsedMessage {
  std::vector<HeaderField> headers;
  std::string body;
};

// ParseMessage - splits content at its first empty line. A line that is neither a field nor a
// continuation ends the header section there (the rest is body), as the MTA would read it.
[[nodiscard]] ParsedMessage ParseMessage(std::string_view content);
// ParseHeaderSection - the header fields of content into headers, as ParseMessage reads them;
// where the body starts.
size_t ParseHeaderSection(std::string_view content, std::vector<HeaderField>* headers);

// HeaderEdit - one change to the header section as the MTA applies it: index counts the fields
// of that name from 1; no value deletes the field; index 0 adds a field at the end.
struct HeaderEdit {
  std::string name;
  uint32_t index = 0;
  std::optional<std::string> value;
  bool operator==(const HeaderEdit&) const = default;
};

// MessageChange - what the MTA must do to turn the old message into the new one.
struct MessageChange {
  std::vector<HeaderEdit> headers;
  std::optional<std::string_view> body;  // the new body when it differs (a view of after's)
  std::vector<std::string> addedRecipients;
  std::vector<std::string> removedRecipients;
  [[nodiscard]] bool Empty() const noexcept {
    return headers.empty() && !body && addedRecipients.empty() && removedRecipients.empty();
  }
};

// NetChange - the edits from before to after. Fields are matched by name (case-insensitive) and
// occurrence: a changed occurrence is changed in place, surplus old ones are deleted (highest
// index first, so the indexes stay valid), surplus new ones are added at the end. Recipients
// are compared as multisets of addresses. The change's body is a view of after's: after must
// outlive the change.
[[nodiscard]] MessageChange NetChange(const ParsedMessage& before, const ParsedMessage& after,
                                      const std::vector<std::string>& recipientsBefore,
                                      const std::vector<std::string>& recipientsAfter);
// MessageParts - the header fields and the body of one version, where they are held.
struct MessageParts {
  const std::vector<HeaderField>& headers;
  std::string_view body;
};
[[nodiscard]] MessageChange NetChange(const MessageParts& before, const MessageParts& after,
                                      const std::vector<std::string>& recipientsBefore,
                                      const std::vector<std::string>& recipientsAfter);

// FindHeader - the value of the first field called name (case-insensitive), if any.
[[nodiscard]] std::optional<std::string> FindHeader(const ParsedMessage& message,
                                                    std::string_view name);

// SameFieldName - ASCII case-insensitive equality of field names.
[[nodiscard]] bool SameFieldName(std::string_view a, std::string_view b) noexcept;

}  // namespace drelm::mailhost
