// directory_path.cpp - parsing and formatting of directory paths; LDAP escaping.
#include "platform/directory/directory_path.h"

#include <cctype>

namespace drelm::platform::directory {
namespace {

constexpr std::string_view kLdapPrefix = "LDAP://";
constexpr std::string_view kGcPrefix = "GC://";

// StartsNoCase - prefix test folding ASCII letters.
bool StartsNoCase(std::string_view text, std::string_view prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && StartsNoCase(a, b);
}

// FindBareSlash - the first "/" that is not escaped by a backslash; npos when none.
size_t FindBareSlash(std::string_view text) noexcept {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;  // the escaped character, whatever it is
    } else if (text[i] == '/') {
      return i;
    }
  }
  return std::string_view::npos;
}

// UnescapePathDn - "\/" becomes "/"; every other escape pair stays for the DN parser.
std::string UnescapePathDn(std::string_view text) {
  std::string dn;
  dn.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      if (text[i + 1] != '/') dn += '\\';
      dn += text[++i];
    } else {
      dn += text[i];
    }
  }
  return dn;
}

// EscapePathDn - the reverse of UnescapePathDn.
std::string EscapePathDn(std::string_view dn) {
  std::string text;
  text.reserve(dn.size());
  for (char c : dn) {
    if (c == '/') text += '\\';
    text += c;
  }
  return text;
}

// ValidServer - "host", "host:port" or "[v6]" / "[v6]:port" with a port of 1..65535.
bool ValidServer(std::string_view server) noexcept {
  if (server.empty()) return false;
  size_t port_at = std::string_view::npos;
  if (server.front() == '[') {
    size_t close = server.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    if (close + 1 < server.size()) {
      if (server[close + 1] != ':') return false;
      port_at = close + 2;
    }
  } else {
    size_t colon = server.find(':');
    if (colon == 0) return false;
    if (colon != std::string_view::npos) port_at = colon + 1;
    for (char c : server.substr(0, colon)) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
        return false;
    }
  }
  if (port_at == std::string_view::npos) return true;
  std::string_view port = server.substr(port_at);
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// SetTarget - what follows the server part: "rootDSE", "schema/CLASS" or a DN.
void SetTarget(std::string_view rest, DirectoryPath* path) {
  if (EqualsNoCase(rest, "rootDSE")) {
    path->target = PathTarget::kRootDse;
  } else if (StartsNoCase(rest, "schema/") && rest.size() > 7) {
    path->target = PathTarget::kSchemaClass;
    path->class_name = std::string(rest.substr(7));
  } else {
    path->target = PathTarget::kObject;
    path->dn = UnescapePathDn(rest);
  }
}

}  // namespace

bool IsDirectoryPath(std::string_view text) noexcept {
  return StartsNoCase(text, kLdapPrefix) || StartsNoCase(text, kGcPrefix);
}

std::optional<DirectoryPath> ParseDirectoryPath(std::string_view text) {
  DirectoryPath path;
  if (StartsNoCase(text, kLdapPrefix)) {
    text.remove_prefix(kLdapPrefix.size());
  } else if (StartsNoCase(text, kGcPrefix)) {
    path.scheme = PathScheme::kGlobalCatalog;
    text.remove_prefix(kGcPrefix.size());
  } else {
    return std::nullopt;
  }

  size_t slash = FindBareSlash(text);
  std::string_view head = text.substr(0, slash);
  bool head_is_word = EqualsNoCase(head, "rootDSE") || EqualsNoCase(head, "schema");
  if (slash == std::string_view::npos) {
    // One part: a DN ("CN=x,DC=y"), a bare server ("dc1"), "rootDSE" or nothing.
    if (head.empty() || head_is_word || head.find('=') != std::string_view::npos) {
      SetTarget(head, &path);
    } else {
      if (!ValidServer(head)) return std::nullopt;
      path.server = std::string(head);
    }
    return path;
  }
  if (EqualsNoCase(head, "schema")) {  // "schema/CLASS" without a server
    SetTarget(text, &path);
    return path;
  }
  if (!ValidServer(head)) return std::nullopt;
  path.server = std::string(head);
  SetTarget(text.substr(slash + 1), &path);
  return path;
}

std::string FormatDirectoryPath(const DirectoryPath& path) {
  std::string text(path.scheme == PathScheme::kGlobalCatalog ? kGcPrefix : kLdapPrefix);
  std::string target;
  switch (path.target) {
    case PathTarget::kRootDse:
      target = "rootDSE";
      break;
    case PathTarget::kSchemaClass:
      target = "schema/" + path.class_name;
      break;
    case PathTarget::kObject:
      target = EscapePathDn(path.dn);
      break;
  }
  if (!path.server.empty()) {
    text += path.server;
    if (!target.empty()) text += '/';
  }
  return text + target;
}

std::string EscapeDnValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(value.size() + 8);
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    bool special = c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' ||
                   c == ';' || c == '=';
    bool edge = (i == 0 && (c == ' ' || c == '#')) || (i + 1 == value.size() && c == ' ');
    if (c == '\0') {
      out += "\\00";
    } else if (special || edge) {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      out += '\\';
      out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
      out += kHex[static_cast<unsigned char>(c) & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string EscapeFilterValue(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (char c : value) {
    switch (c) {
      case '*': out += "\\2a"; break;
      case '(': out += "\\28"; break;
      case ')': out += "\\29"; break;
      case '\\': out += "\\5c"; break;
      case '\0': out += "\\00"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::optional<std::string> EscapeFilterTerm(std::string_view term) {
  size_t eq = term.find('=');
  if (eq == 0 || eq == std::string_view::npos) return std::nullopt;
  std::string_view attribute = term.substr(0, eq);
  for (char c : attribute) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != ';' && c != '.')
      return std::nullopt;
  }
  return std::string(attribute) + '=' + EscapeFilterValue(term.substr(eq + 1));
}

}  // namespace drelm::platform::directory
