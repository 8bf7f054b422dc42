// milter_socket.cpp - Postfix's socket syntax, read and written, and libmilter's spelling.
#include "mailhost/milter/milter_socket.h"

#include <arpa/inet.h>

#include <cctype>

namespace drelm::mailhost {

namespace {

// inet_pton answers 0 for text that is no address, the normal result for a host name, so only 1
// counts as a match.
bool IsIpv4(const std::string& host) {
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

bool IsIpv6(const std::string& host) {
  in6_addr address{};
  return inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// IsHostName - letters, digits, '-' and '.' in labels of at most 63 characters.
bool IsHostName(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-') return false;
  // Counts the characters since the last dot: "a..b" reaches its second dot with 0 and is refused.
  size_t label = 0;
  for (const char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    // The cast matters for bytes above 127: where char is signed they are negative, which isalnum
    // must not be given.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    if (++label > 63) return false;
  }
  // A name that ends in a dot leaves 0 here and is refused.
  return label != 0;
}

// Works on the parsed address, not the text, so "::" and "0:0:0:0:0:0:0:0" are both caught.
// ParseInet sets ipv6 only after IsIpv6 took the host, hence the unchecked inet_pton; a host name
// fails the IPv4 parse and is no wildcard.
bool Wildcard(const MilterSocket& socket) {
  if (socket.ipv6) {
    in6_addr address{};
    inet_pton(AF_INET6, socket.host.c_str(), &address);
    return IN6_IS_ADDR_UNSPECIFIED(&address);
  }
  in_addr address{};
  return inet_pton(AF_INET, socket.host.c_str(), &address) == 1 && address.s_addr == htonl(INADDR_ANY);
}

// Writes through error without a null check, so callers of ParseMilterSocket must pass a real
// string.
std::optional<MilterSocket> Refuse(std::string* error, std::string text) {
  *error = std::move(text);
  return std::nullopt;
}

// endpoint is the text after "inet:"; spec is kept only to quote in the reasons. "[::1]:8891"
// gives host "::1", ipv6 true and port 8891.
std::optional<MilterSocket> ParseInet(std::string_view spec, std::string_view endpoint, std::string* error) {
  const std::string quoted = "\"" + std::string(spec) + "\"";
  MilterSocket socket;
  socket.kind = MilterSocket::Kind::kInet;
  std::string_view port;
  if (endpoint.find('@') != std::string_view::npos)
    return Refuse(error, quoted + " is libmilter's syntax (PORT@HOST): write inet:HOST:PORT, e.g. inet:127.0.0.1:8891");
  if (!endpoint.empty() && endpoint.front() == '[') {
    const size_t close = endpoint.find(']');
    // The order of the tests counts: the size is checked before the character after the bracket is
    // read.
    if (close == std::string_view::npos || close + 1 >= endpoint.size() || endpoint[close + 1] != ':')
      return Refuse(error, quoted + " is not inet:[ADDRESS]:PORT");
    socket.host = std::string(endpoint.substr(1, close - 1));
    port = endpoint.substr(close + 2);
    socket.ipv6 = IsIpv6(socket.host);
    if (!socket.ipv6 && !IsIpv4(socket.host))
      return Refuse(error, quoted + ": \"" + socket.host + "\" in brackets is no IP address");
  } else {
    // Splitting at the last colon leaves "::1" as the host of "::1:8891"; the colon still in it
    // leads to the advice about brackets.
    const size_t colon = endpoint.rfind(':');
    if (colon == std::string_view::npos)
      return Refuse(error, quoted + " has no port: write inet:HOST:PORT, e.g. inet:127.0.0.1:8891");
    socket.host = std::string(endpoint.substr(0, colon));
    port = endpoint.substr(colon + 1);
    if (socket.host.find(':') != std::string::npos)
      return Refuse(error, quoted + ": an IPv6 address goes in brackets, e.g. inet:[::1]:8891");
    if (socket.host.empty() || socket.host == "*")
      return Refuse(error, quoted + " names no host: write the address to listen on, e.g. "
                                    "inet:127.0.0.1:" + std::string(port));
    if (!IsIpv4(socket.host) && !IsHostName(socket.host))
      return Refuse(error, quoted + ": \"" + socket.host + "\" is no host name or IPv4 address");
  }
  // Has to follow both branches, since it reads the host and ipv6 they set.
  if (Wildcard(socket))
    return Refuse(error, quoted + " would listen on every interface: write the address to listen on, "
                                  "e.g. inet:127.0.0.1:PORT");
  unsigned long number = 0;
  // Five digits at most keep number at 99999 or below, so the sum below cannot overflow. "00025"
  // is taken as 25.
  if (port.empty() || port.size() > 5) return Refuse(error, quoted + ": the port must be a number from 1 to 65535");
  for (const char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c)))
      return Refuse(error, quoted + ": the port must be a number from 1 to 65535");
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  if (number == 0 || number > 65535) return Refuse(error, quoted + ": the port must be a number from 1 to 65535");
  socket.port = static_cast<uint16_t>(number);
  return socket;
}

// ParseUnix - a path without "." or ".." components, so that where it leads is plain to see.
std::optional<MilterSocket> ParseUnix(std::string_view spec, std::string_view path, std::string* error) {
  const std::string quoted = "\"" + std::string(spec) + "\"";
  if (path.empty()) return Refuse(error, quoted + " names no path");
  size_t start = 0;
  // Runs once more when start equals the size, for the empty part after a final slash. "/run/.."
  // gives "", "run" and "..", and the last is refused; empty parts pass.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return Refuse(error, quoted + ": write the path without \".\" or \"..\"");
    start = end + 1;
  }
  if (path.back() == '/') return Refuse(error, quoted + " names a folder, not a socket");
  MilterSocket socket;
  socket.path = std::string(path);
  return socket;
}

}  // namespace

std::optional<MilterSocket> ParseMilterSocket(std::string_view spec, std::string* error) {
  const std::string quoted = "\"" + std::string(spec) + "\"";
  if (spec.empty()) return Refuse(error, "the milter socket is empty");
  // Done before any branch, so it covers paths and hosts alike. Blanks and commas separate the
  // entries of Postfix's milter lists, so a socket holding one would be read there as two.
  for (const char c : spec) {
    if (std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c)) || c == ',')
      return Refuse(error, quoted + " holds a blank, a comma or a control character");
  }
  // Comes before the search for a colon, so a bare path that contains one is not split.
  if (spec.front() == '/') return ParseUnix(spec, spec, error);
  // The first colon ends the type; later ones stay in the endpoint, as "[::1]:8891" needs.
  const size_t colon = spec.find(':');
  if (colon == std::string_view::npos)
    return Refuse(error, quoted + " is no socket: write unix:/PATH, inet:HOST:PORT or inet:[ADDRESS]:PORT");
  const std::string_view transport = spec.substr(0, colon);
  const std::string_view endpoint = spec.substr(colon + 1);
  if (transport == "unix" || transport == "local") return ParseUnix(spec, endpoint, error);
  if (transport == "inet") return ParseInet(spec, endpoint, error);
  if (transport == "inet6")
    return Refuse(error, quoted + " is libmilter's syntax: write inet:[ADDRESS]:PORT");
  return Refuse(error, quoted + ": \"" + std::string(transport) +
                           "\" is no socket type: write unix:/PATH, inet:HOST:PORT or inet:[ADDRESS]:PORT");
}

std::string MilterSocket::ForPostfix() const {
  if (kind == Kind::kUnix) return "unix:" + path;
  return "inet:" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The port goes first and an IPv6 host has no brackets: "::1" with port 8891 becomes
// "inet6:8891@::1".
std::string MilterSocket::ForLibmilter() const {
  if (kind == Kind::kUnix) return "unix:" + path;
  return std::string(ipv6 ? "inet6:" : "inet:") + std::to_string(port) + "@" + host;
}

// Names are not resolved: apart from the exact text "localhost", a host name gives false.
bool MilterSocket::Loopback() const {
  if (kind == Kind::kUnix) return true;
  if (host == "localhost") return true;
  if (ipv6) {
    in6_addr address{};
    inet_pton(AF_INET6, host.c_str(), &address);
    if (IN6_IS_ADDR_LOOPBACK(&address)) return true;
    if (!IN6_IS_ADDR_V4MAPPED(&address)) return false;
    return address.s6_addr[12] == 127;
  }
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

std::string PostfixClientName(const MilterSocket& socket, std::string_view queueDirectory) {
  if (socket.kind != MilterSocket::Kind::kUnix) return socket.ForPostfix();
  // A copy, so that trailing slashes can be dropped before the comparison; a lone "/" stays.
  std::string queue(queueDirectory);
  while (queue.size() > 1 && queue.back() == '/') queue.pop_back();
  // The slash required right after the prefix keeps "/var/spool/postfix2/m" from matching
  // "/var/spool/postfix", and the size test leaves at least one character after that slash.
  if (!queue.empty() && queue.front() == '/' && socket.path.size() > queue.size() + 1 &&
      socket.path.compare(0, queue.size(), queue) == 0 && socket.path[queue.size()] == '/')
    return "unix:" + socket.path.substr(queue.size() + 1);
  return socket.ForPostfix();
}

}  // namespace drelm::mailhost
