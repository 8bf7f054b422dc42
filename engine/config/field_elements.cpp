// field_elements.cpp - the field walk and the four lookup tables.
#include "engine/config/field_elements.h"

#include <array>
#include <utility>

#include "engine/insert/insert_text.h"
#include "engine/util/local_host.h"
#include "platform/text/utf.h"

namespace drelm::engine::config {
namespace {

// The console's names of directory attributes.
constexpr std::array<std::pair<std::u16string_view, std::u16string_view>, 27> kDisplayNames{{
    {u"Full name", u"Name"},
    {u"First name", u"givenName"},
    {u"Last name", u"sn"},
    {u"Initials", u"initials"},
    {u"Display name", u"displayName"},
    {u"Job title", u"title"},
    {u"Company", u"company"},
    {u"Office", u"physicalDeliveryOfficeName"},
    {u"Department", u"department"},
    {u"Street", u"streetAddress"},
    {u"P.O. box", u"postOfficeBox"},
    {u"City", u"l"},
    {u"State/province", u"st"},
    {u"Zip/postcode", u"postalCode"},
    {u"Country", u"co"},
    {u"Telephone", u"telephoneNumber"},
    {u"Home phone", u"homePhone"},
    {u"Postal address", u"postalAddress"},
    {u"Fax", u"facsimileTelephoneNumber"},
    {u"E-mail", u"mail"},
    {u"Home page", u"wWWHomePage"},
    {u"Description", u"description"},
    {u"Notes", u"info"},
    {u"Photo", u"jpegPhoto"},
    {u"Thumbnail logo", u"thumbnailLogo"},
    {u"Thumbnail photo", u"thumbnailPhoto"},
    {u"Mobile", u"mobile"},
}};

constexpr std::array<std::u16string_view, 4> kServerNames{u"Server name", u"Server IP",
                                                          u"Server FQDN", u"Server domain name"};

constexpr std::array<std::u16string_view, 10> kMailFieldNames{u"Sender",
                                                              u"Subject",
                                                              u"Recipients",
                                                              u"To",
                                                              u"CC",
                                                              u"BCC",
                                                              u"Attachments",
                                                              u"Number of attachments",
                                                              u"Attachments size",
                                                              u"Message date"};

// LookUp - the field a name stands for, in the order of the tables.
std::optional<FieldElement> LookUp(std::u16string_view name,
                                   const std::vector<std::u16string>& attributes) {
  FieldElement field;
  for (const auto& [display, attribute] : kDisplayNames) {
    if (name == display) {
      field.attribute = attribute;
      return field;
    }
  }
  for (const auto& attribute : attributes) {
    if (name.size() == attribute.size() && insert::StartsWithNoCase(name, 0, attribute)) {
      field.attribute = attribute;
      return field;
    }
  }
  for (size_t i = 0; i < kServerNames.size(); ++i) {
    if (name == kServerNames[i]) {
      field.kind = FieldKind::kServerValue;
      field.number = static_cast<uint32_t>(i);
      return field;
    }
  }
  for (size_t i = 0; i < kMailFieldNames.size(); ++i) {
    if (name == kMailFieldNames[i]) {
      field.kind = FieldKind::kMailField;
      field.number = static_cast<uint32_t>(i);
      return field;
    }
  }
  return std::nullopt;
}

}  // namespace

// CreateFieldElementList - see the header. A "{" that opens no well-formed name is copied as
// text and the walk goes on after it, so a stray brace never swallows the following fields.
FieldElementList CreateFieldElementList(std::u16string_view text,
                                        const std::vector<std::u16string>& attributes) {
  FieldElementList list;
  list.text.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c != u'{') {
      list.text += c;
      ++i;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == u'{') {
      list.text += u'{';
      i += 2;
      continue;
    }
    const size_t close = text.find(u'}', i + 1);
    const size_t nested = text.find(u'{', i + 1);
    if (close == std::u16string_view::npos ||
        (nested != std::u16string_view::npos && nested < close)) {
      list.text += c;
      ++i;
      continue;
    }
    std::u16string name;
    for (char16_t n : text.substr(i + 1, close - i - 1))
      if (n != u'\r' && n != u'\n' && n != u'\t') name += n;
    std::optional<FieldElement> field;
    if (name.size() <= kMaxFieldNameChars && !name.empty() && name[0] != u'.')
      field = LookUp(name, attributes);
    if (field) {
      field->position = list.text.size();
      list.fields.push_back(std::move(*field));
    } else {
      list.text.append(text.substr(i, close - i + 1));
    }
    i = close + 1;
  }
  return list;
}

// LoadServerValues - see the header.
ServerValues LoadServerValues(insert::InsertSink& sink) {
  ServerValues values;
  const auto names = util::GetLocalHostNames(sink);
  if (!names) return values;
  values.name = names->hostName;
  values.ip = platform::text::W(names->addressText);
  values.fqdn = names->fullName.empty() ? names->hostName : names->fullName;
  const size_t dot = values.fqdn.find(u'.');
  if (dot != std::u16string::npos) values.domainName = values.fqdn.substr(dot + 1);
  return values;
}

}  // namespace drelm::engine::config
