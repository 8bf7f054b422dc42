// field_elements.h - the fields of a disclaimer text ("{First name}", "{Server IP}",
// "{Subject}"), found once at load so that a message only fills values in.
//
// A field is a name between "{" and "}"; "{{" stands for a literal "{". Names are looked up in
// the display-name table (directory attributes by their console names), the directory's own
// attribute names, the server values and the mail fields, in that order; a name that none of
// them holds stays in the text as it is. Found fields are cut out of the text and recorded with
// their position in what remains.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/insert/insert_types.h"

namespace drelm::engine::config {

// FieldKind - what fills a field.
enum class FieldKind : uint8_t {
  kDirectoryAttribute = 1,  // an attribute of the sender's directory entry
  kServerValue = 2,         // a value of this server, the same for every message
  kMailField = 3,           // a value of the message
};

// The server values, in their field order.
enum class ServerValue : uint8_t { kName, kIp, kFqdn, kDomainName };
// The mail fields, recorded by number 0 to 9.
enum class MailField : uint8_t {
  kSender,
  kSubject,
  kRecipients,
  kTo,
  kCc,
  kBcc,
  kAttachments,
  kNumberOfAttachments,
  kAttachmentsSize,
  kMessageDate
};

// FieldElement - one field: where it stands in the remaining text and what fills it.
struct FieldElement {
  size_t position = 0;
  FieldKind kind = FieldKind::kDirectoryAttribute;
  std::u16string attribute;  // kDirectoryAttribute: the attribute name
  uint32_t number = 0;       // kServerValue: ServerValue; kMailField: MailField
};

// FieldElementList - a text with its fields cut out, and the fields.
struct FieldElementList {
  std::u16string text;
  std::vector<FieldElement> fields;
};

// The longest field name, in characters.
inline constexpr size_t kMaxFieldNameChars = 259;

// CreateFieldElementList - the fields of text. attributes are the directory's user attribute
// names (matched ignoring case).
[[nodiscard]] FieldElementList CreateFieldElementList(
    std::u16string_view text, const std::vector<std::u16string>& attributes);

// ServerValues - the texts of the four server fields, learnt once at start.
struct ServerValues {
  std::u16string name;
  std::u16string ip;
  std::u16string fqdn;
  std::u16string domainName;
};

// LoadServerValues - the host's name, first IPv4 address, canonical name and its DNS domain
// (the canonical name after its first dot).
[[nodiscard]] ServerValues LoadServerValues(insert::InsertSink& sink = insert::NoOpSink());

}  // namespace drelm::engine::config
