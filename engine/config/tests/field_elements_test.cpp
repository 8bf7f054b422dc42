// Fields of disclaimer texts: lookup order, literal braces, names that are no fields.
#include "engine/config/field_elements.h"

#include <gtest/gtest.h>

namespace drelm::engine::config {
namespace {

TEST(CreateFieldElementList, FieldsAreCutOutAndRecorded) {
  struct Case {
    const char* name;
    std::u16string text;
    std::u16string remaining;
    std::vector<FieldElement> fields;
  };
  const Case cases[] = {
      {"display name",
       u"Dear {First name},",
       u"Dear ,",
       {{5, FieldKind::kDirectoryAttribute, u"givenName", 0}}},
      {"directory attribute ignoring case",
       u"x{EXTENSIONATTRIBUTE1}",
       u"x",
       {{1, FieldKind::kDirectoryAttribute, u"extensionAttribute1", 0}}},
      {"server and mail fields",
       u"{Server IP}/{Subject}",
       u"/",
       {{0, FieldKind::kServerValue, u"", 1}, {1, FieldKind::kMailField, u"", 1}}},
      {"literal brace", u"{{First name}", u"{First name}", {}},
      {"unknown name stays",
       u"{Nothing} {Sender}",
       u"{Nothing} ",
       {{10, FieldKind::kMailField, u"", 0}}},
      {"dotted name is no field", u"{.First name}", u"{.First name}", {}},
      {"line breaks inside a name",
       u"{First \r\nname}",
       u"",
       {{0, FieldKind::kDirectoryAttribute, u"givenName", 0}}},
      {"stray brace", u"a { b {CC}", u"a { b ", {{6, FieldKind::kMailField, u"", 4}}},
      {"case matters for display names", u"{first name}", u"{first name}", {}},
      {"too long",
       u"{" + std::u16string(260, u'a') + u"}",
       u"{" + std::u16string(260, u'a') + u"}",
       {}},
  };
  const std::vector<std::u16string> attributes{u"extensionAttribute1"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FieldElementList list = CreateFieldElementList(c.text, attributes);
    EXPECT_EQ(list.text, c.remaining);
    ASSERT_EQ(list.fields.size(), c.fields.size());
    for (size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(list.fields[i].position, c.fields[i].position);
      EXPECT_EQ(list.fields[i].kind, c.fields[i].kind);
      EXPECT_EQ(list.fields[i].attribute, c.fields[i].attribute);
      EXPECT_EQ(list.fields[i].number, c.fields[i].number);
    }
  }
}

}  // namespace
}  // namespace drelm::engine::config
