// directory_schema.cpp - attribute syntaxes and class attributes from the subschema.
#include "platform/directory/directory_schema.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <unordered_set>

#include "platform/directory/ldap_client.h"

namespace drelm::platform::directory {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct SyntaxKind {
  std::string_view oid;
  ValueKind kind;
};

// Syntaxes by OID; "1.3.6.1.4.1.1466.115.121.1." is left off the standard ones.
constexpr SyntaxKind kStandardSyntaxes[] = {
    {"12", ValueKind::kDnString},          {"15", ValueKind::kCaseIgnoreString},
    {"26", ValueKind::kPrintableString},   {"44", ValueKind::kPrintableString},
    {"36", ValueKind::kNumericString},     {"50", ValueKind::kCaseIgnoreString},
    {"11", ValueKind::kCaseIgnoreString},  {"38", ValueKind::kCaseIgnoreString},
    {"7", ValueKind::kBoolean},            {"27", ValueKind::kInteger},
    {"24", ValueKind::kUtcTime},           {"53", ValueKind::kUtcTime},
    {"40", ValueKind::kOctetString},       {"5", ValueKind::kOctetString},
    {"28", ValueKind::kOctetString},       {"8", ValueKind::kOctetString},
    {"9", ValueKind::kOctetString},        {"10", ValueKind::kOctetString},
    {"4", ValueKind::kOctetString},        {"49", ValueKind::kOctetString},
};

// Syntaxes that AD servers publish under their own OIDs.
constexpr SyntaxKind kAdSyntaxes[] = {
    {"1.2.840.113556.1.4.906", ValueKind::kLargeInteger},
    {"1.2.840.113556.1.4.907", ValueKind::kOctetString},  // security descriptor
    {"1.2.840.113556.1.4.905", ValueKind::kCaseIgnoreString},
    {"1.2.840.113556.1.4.1221", ValueKind::kCaseIgnoreString},
    {"1.2.840.113556.1.4.1362", ValueKind::kCaseExactString},
};

// L - the client library's functions (loaded: a schema is read over a connection).
const LdapFunctions& L() { return *LdapClient(); }

struct AttributeTypeDeleter {
  void operator()(LDAPAttributeType* p) const { L().attributetype_free(p); }
};
struct ObjectClassDeleter {
  void operator()(LDAPObjectClass* p) const { L().objectclass_free(p); }
};

std::vector<std::string> Strings(char** list) {
  std::vector<std::string> out;
  for (char** p = list; p && *p; ++p) out.emplace_back(*p);
  return out;
}

// AppendOnce - add name unless one of the seen names equals it without case.
void AppendOnce(const std::string& name, std::unordered_set<std::string>* seen,
                std::vector<std::string>* out) {
  if (seen->insert(Lower(name)).second) out->push_back(name);
}

}  // namespace

ValueKind ValueKindOfSyntax(std::string_view oid) noexcept {
  // A length bound ("...15{256}") does not change the syntax.
  oid = oid.substr(0, oid.find('{'));
  constexpr std::string_view kStandard = "1.3.6.1.4.1.1466.115.121.1.";
  if (oid.substr(0, kStandard.size()) == kStandard) {
    std::string_view tail = oid.substr(kStandard.size());
    for (const SyntaxKind& s : kStandardSyntaxes)
      if (s.oid == tail) return s.kind;
    return ValueKind::kOther;
  }
  for (const SyntaxKind& s : kAdSyntaxes)
    if (s.oid == oid) return s.kind;
  return ValueKind::kOther;
}

bool DirectorySchema::AddAttributeType(std::string_view definition) {
  if (LdapClient() == nullptr) return false;
  int code = 0;
  const char* error = nullptr;
  std::string text(definition);
  std::unique_ptr<LDAPAttributeType, AttributeTypeDeleter> at(
      L().str2attributetype(text.c_str(), &code, &error, LDAP_SCHEMA_ALLOW_ALL));
  if (!at) return false;
  AttributeType type;
  std::vector<std::string> names = Strings(at->at_names);
  type.name = names.empty() ? std::string(at->at_oid ? at->at_oid : "") : names.front();
  if (at->at_syntax_oid) type.syntax = at->at_syntax_oid;
  if (at->at_sup_oid) type.superior = at->at_sup_oid;
  size_t index = attributes_.size();
  attributes_.push_back(std::move(type));
  for (const std::string& name : names) attribute_index_.emplace(Lower(name), index);
  if (at->at_oid) attribute_index_.emplace(Lower(at->at_oid), index);
  return true;
}

bool DirectorySchema::AddObjectClass(std::string_view definition) {
  if (LdapClient() == nullptr) return false;
  int code = 0;
  const char* error = nullptr;
  std::string text(definition);
  std::unique_ptr<LDAPObjectClass, ObjectClassDeleter> oc(
      L().str2objectclass(text.c_str(), &code, &error, LDAP_SCHEMA_ALLOW_ALL));
  if (!oc) return false;
  ObjectClass cls{Strings(oc->oc_sup_oids), Strings(oc->oc_at_oids_must),
                  Strings(oc->oc_at_oids_may)};
  size_t index = classes_.size();
  classes_.push_back(std::move(cls));
  for (const std::string& name : Strings(oc->oc_names)) class_index_.emplace(Lower(name), index);
  if (oc->oc_oid) class_index_.emplace(Lower(oc->oc_oid), index);
  return true;
}

const DirectorySchema::AttributeType* DirectorySchema::FindAttribute(std::string_view name) const {
  // "cn;lang-en" has the syntax of cn.
  auto it = attribute_index_.find(Lower(name.substr(0, name.find(';'))));
  return it == attribute_index_.end() ? nullptr : &attributes_[it->second];
}

const DirectorySchema::ObjectClass* DirectorySchema::FindClass(std::string_view name) const {
  auto it = class_index_.find(Lower(name));
  return it == class_index_.end() ? nullptr : &classes_[it->second];
}

ValueKind DirectorySchema::KindOf(std::string_view attribute) const {
  const AttributeType* type = FindAttribute(attribute);
  if (!type) return ValueKind::kCaseIgnoreString;
  // Follow SUP to the first type with a syntax; the bound stops a cyclic schema.
  for (int depth = 0; type && depth < 16; ++depth) {
    if (!type->syntax.empty()) return ValueKindOfSyntax(type->syntax);
    type = type->superior.empty() ? nullptr : FindAttribute(type->superior);
  }
  return ValueKind::kOther;
}

bool DirectorySchema::ClassAttributes(std::string_view class_name, std::vector<std::string>* must,
                                      std::vector<std::string>* may) const {
  if (!FindClass(class_name)) return false;
  // The class first, then its superiors breadth first, each class once (the schema may
  // contain cycles or diamonds).
  std::vector<const ObjectClass*> order;
  std::unordered_set<const ObjectClass*> visited;
  std::vector<std::string> pending{std::string(class_name)};
  for (size_t i = 0; i < pending.size(); ++i) {
    const ObjectClass* cls = FindClass(pending[i]);
    if (!cls || !visited.insert(cls).second) continue;
    order.push_back(cls);
    pending.insert(pending.end(), cls->superiors.begin(), cls->superiors.end());
  }
  auto canonical = [this](const std::string& name) {
    const AttributeType* type = FindAttribute(name);
    return type && !type->name.empty() ? type->name : name;
  };
  std::unordered_set<std::string> seen;
  must->clear();
  may->clear();
  for (const ObjectClass* cls : order)
    for (const std::string& name : cls->must) AppendOnce(canonical(name), &seen, must);
  for (const ObjectClass* cls : order)
    for (const std::string& name : cls->may) AppendOnce(canonical(name), &seen, may);
  return true;
}

}  // namespace drelm::platform::directory
