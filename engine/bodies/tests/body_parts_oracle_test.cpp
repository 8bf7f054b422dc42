// Python's email package reads what the body pass wrote: every text body decodes in the charset
// it declares and carries the disclaimer once, everything else is byte for byte the original.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bodies_fixture.h"

namespace drelm::engine::bodies {
namespace {

namespace fs = std::filesystem;
using testing::BodyEnv;
using testing::CheckBodies;
using testing::Mail;

constexpr const char* kSampleDir = "/usr/lib/python3.11/test/test_email/data";

// A message with a plain and an HTML body in charset (no parameter when empty) and transfer
// encoding, and a binary attachment.
std::string Sample(std::string_view charset, std::string_view encoding) {
  const std::string param = charset.empty() ? "" : "; charset=" + std::string(charset);
  const bool base64 = encoding == "base64";
  return Mail({"From: a@example.com", "To: b@example.com", "Subject: charsets",
               "MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"outer\"", "",
               "--outer", "Content-Type: multipart/alternative; boundary=\"inner\"", "",
               "--inner", "Content-Type: text/plain" + param,
               "Content-Transfer-Encoding: " + std::string(encoding), "",
               base64 ? "SGVsbG8gd29ybGQ=" : "Hello world", "--inner",
               "Content-Type: Text/HTML" + param,
               "Content-Transfer-Encoding: " + std::string(encoding), "",
               base64 ? "PGh0bWw+PGJvZHk+SGk8L2JvZHk+PC9odG1sPg=="
                      : "<html><body>Hi</body></html>",
               "--inner--", "--outer", "Content-Type: application/octet-stream",
               "Content-Disposition: attachment; filename=\"data.bin\"",
               "Content-Transfer-Encoding: base64", "", "AAECA/7/gIE=", "--outer--"});
}

struct CharsetCase {
  const char* name;
  const char* charset;
  const char* encoding;
  uint32_t force;
  const char* expectedCharset;  // what the text parts declare afterwards
};

class CharsetTable : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(CharsetTable, EveryTextBodyDecodesAndCarriesTheDisclaimerOnce) {
  const CharsetCase& c = GetParam();
  BodyEnv env(c.force);
  const std::string original = Sample(c.charset, c.encoding);
  const std::string changed = env.Run(original);
  EXPECT_EQ(CheckBodies(original, changed, true), "") << changed;
  std::ostringstream declared;
  declared << "charset=" << c.expectedCharset;
  EXPECT_NE(changed.find(declared.str()), std::string::npos) << changed;
  EXPECT_EQ(changed.find('?' + std::string("\r\n--inner")), std::string::npos);
}

// "Grüße €" fits neither US-ASCII nor ISO-8859-1: every such part ends in UTF-8, whatever is
// forced; windows-1252 holds it and keeps its charset.
INSTANTIATE_TEST_SUITE_P(
    ForceCharset, CharsetTable,
    ::testing::Values(CharsetCase{"NoCharsetAuto", "", "7bit", 0, "utf-8"},
                      CharsetCase{"AsciiAuto", "us-ascii", "7bit", 0, "utf-8"},
                      CharsetCase{"AsciiCapitalsIso", "US-ASCII", "7bit", 2, "utf-8"},
                      CharsetCase{"AsciiUtf8", "us-ascii", "quoted-printable", 3, "utf-8"},
                      CharsetCase{"Latin1Auto", "iso-8859-1", "8bit", 0, "utf-8"},
                      CharsetCase{"Latin1ForcedUtf8", "iso-8859-1", "quoted-printable", 3, "utf-8"},
                      CharsetCase{"Windows1252Auto", "windows-1252", "quoted-printable", 0,
                                  "windows-1252"},
                      CharsetCase{"Windows1252Iso", "windows-1252", "base64", 2, "windows-1252"},
                      CharsetCase{"Utf8Base64Auto", "utf-8", "base64", 0, "utf-8"},
                      CharsetCase{"Utf8ForcedIso", "utf-8", "8bit", 2, "utf-8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BodyPartsOracle, AnUnchangedMessageIsByteIdentical) {
  BodyEnv env;
  env.insertEnv.tables.plainText.clear();  // no disclaimer to add
  env.insertEnv.tables.html.clear();
  for (const auto& entry : fs::directory_iterator(kSampleDir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("msg_", 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(env.Run(original), original) << name;
  }
}

TEST(BodyPartsOracle, SampleMessagesKeepEveryPartAndTakeTheDisclaimerOnce) {
  size_t files = 0, changed = 0;
  for (const auto& entry : fs::directory_iterator(kSampleDir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("msg_", 0) != 0) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BodyEnv env;
    const std::string result = env.Run(original);
    ASSERT_FALSE(result.empty()) << name;
    if (result != original) ++changed;
    EXPECT_EQ(CheckBodies(original, result, false), "") << name;
  }
  EXPECT_GT(files, 40u);
  EXPECT_GT(changed, files / 2) << "most sample messages have a text body";
}

}  // namespace
}  // namespace drelm::engine::bodies
