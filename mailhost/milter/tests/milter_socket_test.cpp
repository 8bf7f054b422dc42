// The milter socket in Postfix's syntax: what parses, how libmilter and a Postfix with a
// queue directory are told it, and what is refused (with the reason named).
#include "mailhost/milter/milter_socket.h"

#include <gtest/gtest.h>

namespace drelm::mailhost {
namespace {

// One accepted spec with the text expected for each reader of the socket; the strings are
// literals, so a row may be copied freely.
struct Parsed {
  // Becomes the last part of the test's name, so it must be unique in the suite and hold only
  // letters, digits and underscores.
  const char* name;
  const char* spec;
  const char* postfix;    // ForPostfix
  // The port goes before the host and IPv6 gets its own type: inet:[::1]:8891 gives
  // inet6:8891@::1. Unix sockets read the same as for Postfix.
  const char* libmilter;  // ForLibmilter
  // A path inside the queue directory is made relative to it, so /var/spool/postfix/m.sock gives
  // unix:m.sock. The match must end at a folder boundary: /var/spool/postfixother/m.sock stays
  // whole.
  const char* client;     // PostfixClientName with the queue directory /var/spool/postfix
  bool loopback;
};

class MilterSocketParses : public ::testing::TestWithParam<Parsed> {};

TEST_P(MilterSocketParses, InEveryForm) {
  const Parsed& c = GetParam();
  std::string error;
  const std::optional<MilterSocket> socket = ParseMilterSocket(c.spec, &error);
  // ASSERT rather than EXPECT, as the lines below dereference the optional.
  ASSERT_TRUE(socket) << error;
  EXPECT_EQ(socket->ForPostfix(), c.postfix);
  EXPECT_EQ(socket->ForLibmilter(), c.libmilter);
  // The directory is passed with a trailing slash here, which must leave neither a doubled nor a
  // leading slash in the result.
  EXPECT_EQ(PostfixClientName(*socket, "/var/spool/postfix/"), c.client);
  EXPECT_EQ(socket->Loopback(), c.loopback);
  // What Postfix is told reads back as the same socket.
  const std::optional<MilterSocket> again = ParseMilterSocket(socket->ForPostfix(), &error);
  ASSERT_TRUE(again) << error;
  // The libmilter form stands in for comparing the sockets, since it carries type, host and port
  // or the path.
  EXPECT_EQ(again->ForLibmilter(), socket->ForLibmilter());
}

// Ports 1 and 65535 are the accepted ends of the range; the refused rows hold their neighbours 0
// and 65536.
INSTANTIATE_TEST_SUITE_P(
    Specs, MilterSocketParses,
    ::testing::Values(
        Parsed{"UnixInQueue", "unix:/var/spool/postfix/drelm/milter.sock", "unix:/var/spool/postfix/drelm/milter.sock",
               "unix:/var/spool/postfix/drelm/milter.sock", "unix:drelm/milter.sock", true},
        Parsed{"UnixElsewhere", "unix:/run/drelm/milter.sock", "unix:/run/drelm/milter.sock",
               "unix:/run/drelm/milter.sock", "unix:/run/drelm/milter.sock", true},
        Parsed{"UnixBesideQueue", "unix:/var/spool/postfixother/m.sock", "unix:/var/spool/postfixother/m.sock",
               "unix:/var/spool/postfixother/m.sock", "unix:/var/spool/postfixother/m.sock", true},
        Parsed{"Local", "local:/run/m.sock", "unix:/run/m.sock", "unix:/run/m.sock", "unix:/run/m.sock", true},
        Parsed{"BarePath", "/var/spool/postfix/m.sock", "unix:/var/spool/postfix/m.sock",
               "unix:/var/spool/postfix/m.sock", "unix:m.sock", true},
        Parsed{"RelativeForPostfix", "unix:drelm/milter.sock", "unix:drelm/milter.sock", "unix:drelm/milter.sock",
               "unix:drelm/milter.sock", true},
        Parsed{"Ipv4Loopback", "inet:127.0.0.1:18891", "inet:127.0.0.1:18891", "inet:18891@127.0.0.1",
               "inet:127.0.0.1:18891", true},
        Parsed{"Localhost", "inet:localhost:8891", "inet:localhost:8891", "inet:8891@localhost", "inet:localhost:8891",
               true},
        Parsed{"Ipv6Loopback", "inet:[::1]:8891", "inet:[::1]:8891", "inet6:8891@::1", "inet:[::1]:8891", true},
        Parsed{"Ipv4InBrackets", "inet:[127.0.0.2]:10", "inet:127.0.0.2:10", "inet:10@127.0.0.2", "inet:127.0.0.2:10",
               true},
        Parsed{"Ipv4Public", "inet:192.0.2.7:8891", "inet:192.0.2.7:8891", "inet:8891@192.0.2.7",
               "inet:192.0.2.7:8891", false},
        Parsed{"Ipv6Public", "inet:[2001:db8::7]:65535", "inet:[2001:db8::7]:65535", "inet6:65535@2001:db8::7",
               "inet:[2001:db8::7]:65535", false},
        Parsed{"HostName", "inet:milter.example.org:1", "inet:milter.example.org:1", "inet:1@milter.example.org",
               "inet:milter.example.org:1", false}),
    [](const ::testing::TestParamInfo<Parsed>& info) { return std::string(info.param.name); });

struct Refused {
  const char* name;
  const char* spec;
  // Matched as a substring, so the rest of the sentence may be reworded; it must not be empty, as
  // an empty string is found in any text.
  const char* reason;  // a part of the error sentence
};

// A fixture of its own, because a parameterised suite has one parameter type.
class MilterSocketRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(MilterSocketRefuses, WithTheReason) {
  const Refused& c = GetParam();
  std::string error;
  EXPECT_FALSE(ParseMilterSocket(c.spec, &error));
  // A refusal that leaves error empty fails here as well.
  EXPECT_NE(error.find(c.reason), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Specs, MilterSocketRefuses,
    ::testing::Values(Refused{"Empty", "", "empty"},
                      Refused{"LibmilterInet", "inet:18891@127.0.0.1", "libmilter's syntax"},
                      Refused{"LibmilterInet6", "inet6:18891@::1", "libmilter's syntax"},
                      Refused{"NoPort", "inet:127.0.0.1", "has no port"},
                      Refused{"PortZero", "inet:127.0.0.1:0", "from 1 to 65535"},
                      Refused{"PortTooBig", "inet:127.0.0.1:65536", "from 1 to 65535"},
                      Refused{"PortName", "inet:127.0.0.1:milter", "from 1 to 65535"},
                      Refused{"NoHost", "inet::8891", "names no host"},
                      Refused{"StarHost", "inet:*:8891", "names no host"},
                      Refused{"AnyIpv4", "inet:0.0.0.0:8891", "every interface"},
                      Refused{"AnyIpv6", "inet:[::]:8891", "every interface"},
                      Refused{"Ipv6WithoutBrackets", "inet:::1:8891", "in brackets"},
                      Refused{"UnclosedBracket", "inet:[::1:8891", "inet:[ADDRESS]:PORT"},
                      Refused{"NameInBrackets", "inet:[localhost]:8891", "no IP address"},
                      Refused{"UnknownType", "tcp:127.0.0.1:8891", "no socket type"},
                      Refused{"NoType", "milter.sock", "is no socket"},
                      Refused{"UnixWithoutPath", "unix:", "names no path"},
                      Refused{"DotDot", "unix:/var/spool/postfix/../run/m.sock", "without"},
                      Refused{"Folder", "unix:/run/drelm/", "names a folder"},
                      Refused{"Blank", "unix:/run/my milter.sock", "blank"},
                      Refused{"List", "unix:/a.sock,unix:/b.sock", "comma"}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drelm::mailhost
