// directory_schema.h - what the directory's subschema says about attributes and classes.
//
// Two questions need the schema: how to render an attribute's values (its syntax, as ADSI's
// value kinds) and which attributes a class may carry. The schema is parsed from the
// subschema entry's "attributeTypes" and "objectClasses" with libldap's schema parser.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace drelm::platform::directory {

// ValueKind - ADSI's value types (ADSTYPE numbers) for the syntaxes we render.
enum class ValueKind : int {
  kOther = 0,
  kDnString = 1,
  kCaseExactString = 2,
  kCaseIgnoreString = 3,
  kPrintableString = 4,
  kNumericString = 5,
  kBoolean = 6,
  kInteger = 7,
  kOctetString = 8,
  kUtcTime = 9,
  kLargeInteger = 10,
};

// ValueKindOfSyntax - the kind of an LDAP syntax OID (kOther when we do not render it).
[[nodiscard]] ValueKind ValueKindOfSyntax(std::string_view syntax_oid) noexcept;

class DirectorySchema {
 public:
  // Add* - one definition as the subschema entry holds it; a definition that does not parse
  // is skipped (servers publish odd ones), and false is returned.
  bool AddAttributeType(std::string_view definition);
  bool AddObjectClass(std::string_view definition);

  // KindOf - the value kind of an attribute (by any of its names or its OID, without case),
  // following its superior types for the syntax. Unknown attributes are case-ignore strings.
  [[nodiscard]] ValueKind KindOf(std::string_view attribute) const;

  // ClassAttributes - the attributes a class must and may carry, its superior classes
  // included, each once, named as the attribute type's first name. False when the class is
  // unknown.
  [[nodiscard]] bool ClassAttributes(std::string_view class_name, std::vector<std::string>* must,
                                     std::vector<std::string>* may) const;

 private:
  struct AttributeType {
    std::string name;  // first NAME, or the OID
    std::string syntax;
    std::string superior;
  };
  struct ObjectClass {
    std::vector<std::string> superiors;
    std::vector<std::string> must;
    std::vector<std::string> may;
  };
  [[nodiscard]] const AttributeType* FindAttribute(std::string_view name) const;
  [[nodiscard]] const ObjectClass* FindClass(std::string_view name) const;

  std::vector<AttributeType> attributes_;
  std::unordered_map<std::string, size_t> attribute_index_;  // lower-case name or OID
  std::vector<ObjectClass> classes_;
  std::unordered_map<std::string, size_t> class_index_;
};

}  // namespace drelm::platform::directory
