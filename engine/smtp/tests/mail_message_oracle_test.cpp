// The engine's plain mails as Python's email parser reads them: header texts, encoded-word
// subjects, the body through 7bit or quoted-printable, a Date and a Message-ID.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "engine/report/mail_queue.h"
#include "python_run.h"

namespace drelm::engine::report {
namespace {

using engine::testing::Quoted;
using engine::testing::RunPython;

// Turns pairs of hex digits into bytes, so "4f6b" gives "Ok"; an odd last digit is ignored. Fields
// in hex can contain line breaks without upsetting the line split in Parse.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Lf - text with LF line ends and a last line ended, as Python hands out a text body.
std::string Lf(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops only the CR of a CR LF pair, and a lone CR becomes LF: "a\r\nb\rc" gives "a\nb\nc\n".
    // Empty text stays empty.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i] == '\r' ? '\n' : text[i];
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

std::vector<std::string> Parse(const std::string& message) {
  char path[] = "/tmp/drelm-mail-XXXXXX";
  const int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  ::close(fd);
  // The temporary stream closes at the end of this statement, so the whole message is on disk
  // before Python opens it. Binary mode keeps the line ends as built.
  std::ofstream(path, std::ios::binary) << message;
  const std::string out =
      RunPython(Quoted(DRELM_TEST_DIR "/mail_fields.py") + " " + Quoted(path));
  ::unlink(path);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// String literals such as "\xBC" "fung" are split because a hex escape would otherwise take in the
// f that follows.
TEST(BuildMailMessage, PythonReadsWhatWasQueued) {
  struct Case {
    const char* name;
    QueuedMail mail;
    const char* encoding;
    std::string subject;  // as read back
  };
  // Well over the 998 characters that a mail line may have, so a 7bit body can't carry it and
  // quoted-printable has to break it up.
  const std::string longLine(2000, 'x');
  const Case cases[] = {
      {"ASCII", {"admin@example.com", "zoredudurorozero@example.com", "Drelm Disclaimer Monitor",
                 "The log said:\r\nline two\r\n", ""}, "7bit", "Drelm Disclaimer Monitor"},
      {"non-ASCII subject and body",
       {"admin@example.com", "zoredudurorozero@example.com", "Pr\xC3\xBC" "fung \xE2\x82\xAC",
        "Gr\xC3\xBC\xC3\x9F" "e\nend =sign and a trailing blank \n.\n", ""},
       "quoted-printable", "Pr\xC3\xBC" "fung \xE2\x82\xAC"},
      {"a line longer than 998", {"a@example.com, B <b@example.com>", "x@example.com", "long",
                                  longLine + "\r\n" + longLine, ""}, "quoted-printable", "long"},
      {"a line break in the subject", {"a@example.com", "x@example.com", "one\r\nBcc: evil@example.com", "b", ""},
       "7bit", "one  Bcc: evil@example.com"},
  };
  for (const auto& c : cases) {
    const auto lines = Parse(BuildMailMessage(c.mail, 1700000000));
    ASSERT_EQ(lines.size(), 9u) << c.name;
    // In the line-break case CR and LF each come back as a space, so the Bcc text stays within the
    // subject and forms no header.
    EXPECT_EQ(Unhex(lines[0]), c.subject) << c.name;
    EXPECT_EQ(Unhex(lines[1]), c.mail.from) << c.name;
    EXPECT_EQ(Unhex(lines[2]), c.mail.to) << c.name;
    EXPECT_EQ(Unhex(lines[3]), Lf(c.mail.textBody)) << c.name;
    EXPECT_EQ(lines[4], "date-ok") << c.name;
    EXPECT_NE(lines[5].find("@example.com>"), std::string::npos) << c.name;
    EXPECT_EQ(lines[6], "text/plain;utf-8") << c.name;
    EXPECT_EQ(lines[7], c.encoding) << c.name;
    EXPECT_EQ(lines[8], "defects:0") << c.name;
  }
}

TEST(MailRecipients, AddressesOfAToText) {
  EXPECT_EQ(MailRecipients("a@example.com"), (std::vector<std::string>{"a@example.com"}));
  // Commas and semicolons both separate, display names are dropped, and empty entries between
  // separators yield no address.
  EXPECT_EQ(MailRecipients(" A <a@example.com>; b@example.com ,, "),
            (std::vector<std::string>{"a@example.com", "b@example.com"}));
  EXPECT_TRUE(MailRecipients("").empty());
}

}  // namespace
}  // namespace drelm::engine::report
