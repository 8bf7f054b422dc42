// A message of 200,000 header fields through the private Postfix and the engine milter: it is
// delivered with the disclaimer, its parts otherwise as sent (judged by Python's email
// package), instead of being held back while the engine scans its headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mail_road.h"
#include "standin_fixture.h"

namespace drelm::mailhost::testing {
namespace {

constexpr char kPhrase[] = "If you are not the intended recipient";

TEST(HostileMailE2E, TwoHundredThousandHeaderFieldsArriveWithTheDisclaimer) {
  RoadHost road({"example.com"}, 6);
  ASSERT_TRUE(road.Ok()) << "the private Postfix with drelm-milter did not start";
  const std::filesystem::path sent = road.Root() / "fields.eml";
  {
    std::ofstream out(sent, std::ios::binary);
    out << "From: Anna <anna@example.com>\r\nTo: ben@y.test\r\nSubject: many fields\r\n";
    for (int i = 0; i < 200000; ++i) out << "X-Field-" << i << ": value " << i << "\r\n";
    out << "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello Ben.\r\n";
  }
  ASSERT_EQ(road.Send(sent, "anna@example.com", "many-fields@y.test"), 250);
  const auto captured = road.CapturedFor("many-fields@y.test");
  ASSERT_TRUE(captured) << "not delivered";
  EXPECT_EQ(RoadCheck("parts " + Quoted(sent) + " " + Quoted(*captured) + " 1 " + Quoted(kPhrase)),
            "ok");
}

}  // namespace
}  // namespace drelm::mailhost::testing
