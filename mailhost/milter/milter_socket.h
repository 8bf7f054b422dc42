// milter_socket.h - the milter's socket as Postfix names it, read in one place.
//
// Administrators name a milter's socket in main.cf in Postfix's syntax, so the installer
// (scripts/install --milter-socket) and the milter daemon (drelm-milter --socket) both take
// that syntax, and both read it here:
//   unix:PATH            a unix socket ("local:PATH" and a bare absolute PATH mean the same)
//   inet:HOST:PORT       TCP; HOST a name or an IPv4 address
//   inet:[ADDRESS]:PORT  TCP; an IPv6 (or IPv4) address in brackets
// libmilter spells TCP sockets the other way round ("inet:PORT@HOST", "inet6:PORT@HOST") and
// would read "inet:127.0.0.1:18891" as port 127 on every interface, so the daemon hands
// libmilter ForLibmilter(), never the text it was given. A TCP socket listens on the host named
// and nowhere else; a wildcard host (empty, "*", 0.0.0.0, ::) is refused, so the milter never
// listens beyond loopback unless an address beyond loopback is written out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drelm::mailhost {

struct MilterSocket {
  enum class Kind { kUnix, kInet };
  Kind kind = Kind::kUnix;
  std::string path;   // kUnix
  std::string host;   // kInet, without brackets
  uint16_t port = 0;  // kInet
  bool ipv6 = false;  // kInet: host is an IPv6 address

  // ForPostfix - the socket in Postfix's syntax: "unix:/path", "inet:host:port",
  // "inet:[::1]:port".
  [[nodiscard]] std::string ForPostfix() const;
  // ForLibmilter - the same socket in libmilter's syntax: "unix:/path", "inet:port@host",
  // "inet6:port@host".
  [[nodiscard]] std::string ForLibmilter() const;
  // Loopback - a unix socket, or TCP on a loopback address or "localhost".
  [[nodiscard]] bool Loopback() const;
};

// ParseMilterSocket - the socket of spec; nullopt, and the reason as a sentence in *error,
// when spec is not a socket in Postfix's syntax.
[[nodiscard]] std::optional<MilterSocket> ParseMilterSocket(std::string_view spec, std::string* error);

// PostfixClientName - how a Postfix whose queue directory is queueDirectory reaches socket:
// a unix socket inside the queue directory by its path relative to that directory
// ("unix:drelm/milter.sock"), because Postfix's daemons work in the queue directory whether
// they run chrooted into it or not; any other socket as ForPostfix().
[[nodiscard]] std::string PostfixClientName(const MilterSocket& socket, std::string_view queueDirectory);

}  // namespace drelm::mailhost
