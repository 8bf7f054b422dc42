// The file host corvane-run on the engine: what becomes of a message file, judged by Python's
// email package - the disclaimer in every charset a part may have, its fields filled from a
// private slapd, the message kept whole whatever goes wrong, and a batch of files in one run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/directory/tests/slapd_fixture.h"
#include "common/disclaimer/disclaimer_record.h"
#include "common/registry/registry.h"
#include "engine/config/config_values.h"
#include "engine/insert/insert_types.h"
#include "engine/report/statistics.h"
#include "engine/resend/recipient_lists.h"
#include "platform/registry/registry.h"
#include "mail_road.h"
#include "mailhost/agent_standin_setup.h"
#include "standin_fixture.h"

namespace drelm::mailhost::testing {
namespace {

constexpr char kPhrase[] = "If you are not the intended recipient";
constexpr char kGreeting[] = "Grüße €";

class CorvaneRunTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    const char* domains[] = {"example.com"};
    ASSERT_EQ(AgentStandinWriteDefaultConfiguration(domains, 1), 0);
  }

  // Message - the test message kind in the root.
  std::filesystem::path Message(const std::string& kind) {
    const auto path = root_ / (kind + ".eml");
    MakeRoadMessage(kind, kind, path);
    return path;
  }
};

TEST_F(CorvaneRunTest, DisclaimerDecodesInTheCharsetItsPartDeclares) {
  // Force character set: 0 as the part is, 1 US-ASCII, 2 ISO-8859-1, 3 UTF-8. "€" fits none
  // but UTF-8 and windows-1252, "ü" and "ß" not US-ASCII: the part must change charset rather
  // than lose a character.
  const char* const charsets[] = {"us-ascii", "iso-8859-1", "windows-1252", "utf-8"};
  for (uint32_t force = 0; force <= 3; ++force) {
    ASSERT_TRUE(common::WriteDisclaimerRecord(0, 0, false, u"", u"", u"\r\n\r\nGrüße €\r\n",
                                              u"Default", force, 0));
    ASSERT_TRUE(common::WriteDisclaimerRecord(1, 0, false, u"", u"", u"<p>Grüße €</p>",
                                              u"Default", force, 0));
    for (const char* charset : charsets) {
      SCOPED_TRACE(std::string(charset) + " forced " + std::to_string(force));
      const auto input = Message(std::string("charset-") + charset);
      const auto output = root_ / "result.eml";
      const FileHostRun run =
          RunFileHost("--from anna@example.com --to ben@y.test", input, output);
      ASSERT_EQ(run.exit, 0) << run.report;
      EXPECT_EQ(RoadCheck("charset " + Quoted(output) + " " + Quoted(kGreeting) + " " +
                          Quoted(charset)),
                "ok");
    }
  }
}

struct OutcomeCase {
  const char* name;
  const char* kind;
  const char* sender;
  std::string recipient;
  uint32_t errorProcedure;
  // "Mail SMTP type" 0 and "Process TNEF and MAPI" off: disclaimers go in at submission and
  // categorisation only deals with the engine's own resends and markers.
  bool resendsOnly;
  const char* args;
  int exit;
  bool unchanged;  // the original is what is written
  const char* says;
};

TEST_F(CorvaneRunTest, OutcomeIsReportedAndTheMessageNeverLost) {
  // nested-31: thirty-one nested multiparts, past the walk's bound, make the disclaimer step
  // fail; the "Error procedure" decides.
  const std::string marker(engine::resend::kTnefMarkerRecipient);
  const OutcomeCase cases[] = {
      {"configured", "alternative-image", "anna@example.com", "ben@y.test", 6, false, "", 0,
       false, "delivered with the engine's changes"},
      {"other domain", "plain", "anna@other.test", "ben@y.test", 6, false, "", 0, true,
       "delivered unchanged"},
      {"failure ignored", "nested-31", "anna@example.com", "ben@y.test", 6, false, "", 0, true,
       "delivered unchanged"},
      {"failure to bad mail", "nested-31", "anna@example.com", "ben@y.test", 8, false, "", 3,
       true, "bad mail"},
      // Mail to the engine's own marker recipient alone is dropped.
      {"marker recipient alone", "plain", "anna@example.com",
       std::string(engine::resend::kTnefMarkerRecipient), 6, true, "", 2, true,
       "discarded the message (status 2)"},
      {"no engine", "plain", "anna@example.com", "ben@y.test", 6, false,
       "--engine /nonexistent/libcorvane.so", 75, true, "did not load"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetSetting(u"Error procedure", c.errorProcedure);
    SetSetting(u"Process TNEF and MAPI", c.resendsOnly ? 0 : engine::insert::kYes);
    const std::u16string& product =
        engine::config::LiveKeyPath(engine::config::ConfigKey::kProduct);
    ASSERT_EQ(common::RegWriteDword(platform::registry::HKEY_LOCAL_MACHINE, product.c_str(),
                                    u"Mail SMTP type", c.resendsOnly ? 0 : 2),
              1);
    const auto input = Message(c.kind);
    const auto output = root_ / "result.eml";
    const FileHostRun run = RunFileHost(
        std::string("--from ") + c.sender + " --to " + c.recipient + " " + c.args, input, output);
    EXPECT_EQ(run.exit, c.exit) << run.report;
    EXPECT_NE(run.report.find(c.says), std::string::npos) << run.report;
    if (c.unchanged) {
      EXPECT_EQ(Read(output), Read(input));
    } else {
      EXPECT_EQ(RoadCheck("parts " + Quoted(input) + " " + Quoted(output) + " 1 " +
                          Quoted(kPhrase)),
                "ok");
    }
  }
}

// attachment-5mb: a large message, made only as it is written out.
TEST_F(CorvaneRunTest, OutputThatCannotBeWrittenSaysSo) {
  for (const char* kind : {"plain", "attachment-5mb"}) {
    const auto input = Message(kind);
    for (const std::filesystem::path& output :
         {root_ / "missing-folder" / "result.eml", std::filesystem::path("/dev/full")}) {
      SCOPED_TRACE(std::string(kind) + " to " + output.string());
      const FileHostRun run = RunFileHost("--from anna@example.com --to ben@y.test", input, output);
      EXPECT_EQ(run.exit, 74);
      EXPECT_NE(run.report.find("could not be written"), std::string::npos) << run.report;
    }
  }
}

// An output that is not a regular file (a pipe here; /dev/null, a terminal) is written to
// where it is, not replaced by a file put in its place.
TEST_F(CorvaneRunTest, OutputThatIsNoFileIsWrittenToNotReplaced) {
  const auto input = Message("plain");
  const auto pipe = root_ / "out.pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Open for reading first, so that the run's open for writing finds a reader.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const FileHostRun run = RunFileHost("--from anna@example.com --to ben@y.test", input, pipe);
  std::string got;
  char chunk[4096];
  for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<size_t>(n));
  ::close(reader);
  EXPECT_EQ(run.exit, 0) << run.report;
  EXPECT_NE(got.find(kPhrase), std::string::npos) << got;
  EXPECT_EQ(std::filesystem::status(pipe).type(), std::filesystem::file_type::fifo);
}

TEST_F(CorvaneRunTest, MessageFromStandardInputAndToStandardOutput) {
  const auto input = Message("plain");
  const std::string out = CommandOutput(Quoted(CORVANE_RUN) +
                                        " --from anna@example.com --to ben@y.test <" +
                                        Quoted(input) + " 2>/dev/null; echo \" exit $?\"");
  EXPECT_NE(out.find(kPhrase), std::string::npos);
  EXPECT_TRUE(out.ends_with(" exit 0")) << out;
}

// A batch runs each file as a run of its own would: the same bytes out, one report line per
// file naming it, the unreadable file reported and skipped, the largest status as the exit.
TEST_F(CorvaneRunTest, BatchWritesEachFileAsItsOwnRunWould) {
  const auto plain = Message("plain");
  const auto image = Message("alternative-image");
  const auto missing = root_ / "missing.eml";
  const auto batch = root_ / "batch";
  std::filesystem::create_directory(batch);
  const std::string envelope = "--from anna@example.com --to ben@y.test";
  const std::string report = (root_ / "batch.report").string();
  const std::string command = Quoted(CORVANE_RUN) + " --batch " + Quoted(batch.string()) + " " +
                              envelope + " " + Quoted(plain.string()) + " " +
                              Quoted(missing.string()) + " " + Quoted(image.string()) + " 2>" +
                              Quoted(report);
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 66);
  const std::string said = Read(report);
  EXPECT_NE(said.find(plain.string() + ": delivered with the engine's changes"), std::string::npos)
      << said;
  EXPECT_NE(said.find(image.string() + ": delivered with the engine's changes"), std::string::npos)
      << said;
  EXPECT_NE(said.find("cannot read '" + missing.string() + "'"), std::string::npos) << said;
  EXPECT_FALSE(std::filesystem::exists(batch / "missing.eml"));

  const auto single = root_ / "single.eml";
  ASSERT_EQ(RunFileHost(envelope, plain, single).exit, 0);
  EXPECT_EQ(Read(batch / "plain.eml"), Read(single));
  EXPECT_EQ(RoadCheck("parts " + Quoted(image.string()) + " " +
                      Quoted((batch / "alternative-image.eml").string()) + " 1 " +
                      Quoted(kPhrase)),
            "ok");

  // A batch never writes over its inputs: not into their folder, not two files to one name.
  EXPECT_EQ(RunFileHost("--batch " + Quoted(root_.string()) + " " + envelope, plain, {}).exit, 64);
  const auto again = root_ / "again";
  std::filesystem::create_directory(again);
  std::filesystem::copy_file(plain, again / "plain.eml");
  EXPECT_EQ(RunFileHost("--batch " + Quoted(batch.string()) + " " + envelope + " " +
                            Quoted(plain.string()),
                        again / "plain.eml", {})
                .exit,
            64);
}

TEST_F(CorvaneRunTest, LongEnvelopeAddressesAreTakenWhole) {
  // Addresses at and far beyond 1,024 bytes: the message takes the disclaimer and goes on with
  // the envelope as it came; none is cut, none holds the message back for a retry.
  const struct {
    const char* name;
    std::string sender;
    std::string recipient;
  } cases[] = {
      {"sender of 1,024 bytes", std::string(1012, 's') + "@example.com", "ben@y.test"},
      {"recipient of 5,000 bytes", "anna@example.com", std::string(4993, 'r') + "@y.test"},
      {"both of 60,000 bytes", std::string(59988, 's') + "@example.com",
       std::string(59993, 'r') + "@y.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto input = Message("plain");
    const auto output = root_ / "result.eml";
    const FileHostRun run =
        RunFileHost("--from " + c.sender + " --to " + c.recipient, input, output);
    EXPECT_EQ(run.exit, 0) << run.report.substr(0, 300);
    EXPECT_NE(run.report.find("delivered with the engine's changes"), std::string::npos)
        << run.report.substr(0, 300);
    EXPECT_EQ(RoadCheck("parts " + Quoted(input) + " " + Quoted(output) + " 1 " +
                        Quoted(kPhrase)),
              "ok");
  }
}

// kStopSignalsTaken - a shell loop until the program $p has taken the stop signals over (they
// are blocked in its main thread, for its watcher to take): a stop sent earlier would end it
// by the signal's default action instead.
constexpr char kStopSignalsTaken[] =
    "until grep -qs '^SigBlk:.*4003$' /proc/$p/status; do sleep 0.01; done";

// A stop signal while the message is still being read ends the program at once: nothing is
// written and the engine was never started, so its crash-loop count stays as it was.
TEST_F(CorvaneRunTest, AStopSignalBeforeTheEngineRunsEndsItWritingNothing) {
  const auto fifo = root_ / "input";
  const auto output = root_ / "result.eml";
  const std::u16string status = engine::config::LiveKeyPath(engine::config::ConfigKey::kStatus);
  const uint32_t runs = common::RegReadDword(platform::registry::HKEY_LOCAL_MACHINE, status.c_str(),
                                             u"Overall run count", 0);
  for (const char* signal : {"TERM", "INT"}) {
    SCOPED_TRACE(signal);
    const std::string out = CommandOutput(
        "rm -f " + Quoted(fifo) + "; mkfifo " + Quoted(fifo) + "; " + Quoted(CORVANE_RUN) +
        " --to ben@y.test --out " + Quoted(output) + " <" + Quoted(fifo) + " 2>" + Quoted(root_ / "report") +
        " & p=$!; exec 3>" + Quoted(fifo) + "; " + kStopSignalsTaken + "; kill -" + signal +
        " $p; wait $p; echo \"exit $?\"");
    EXPECT_EQ(out, "exit 75");
    EXPECT_NE(Read(root_ / "report").find("stopped before the engine ran; nothing written"), std::string::npos)
        << Read(root_ / "report");
    EXPECT_FALSE(std::filesystem::exists(output));
  }
  EXPECT_EQ(common::RegReadDword(platform::registry::HKEY_LOCAL_MACHINE, status.c_str(), u"Overall run count", 0),
            runs);
}

// kStopTaken - a shell loop until the program $p has taken a stop sent to it: the signal is no
// longer pending and its watcher waits for the next one again, so the request is recorded (or
// the program has ended).
constexpr char kStopTaken[] =
    "while [ -d /proc/$p ] && ! grep -qs '^State:.Z' /proc/$p/status && "
    "{ grep -qs '^ShdPnd:.*[1-9a-f]' /proc/$p/status || ! grep -qs sigtimedwait /proc/$p/task/*/wchan; }; "
    "do sleep 0.01; done";

// A stop during a batch lets the message in hand finish and runs no further file. The second
// input is a pipe: opening it for writing returns once the batch, done with the first file,
// opens it to read; the stop comes while it waits there, and the second message is written
// only once the program has taken the stop, so the third file is never run.
TEST_F(CorvaneRunTest, AStopDuringABatchFinishesTheMessageInHandAndRunsNoMore) {
  const auto first = Message("plain");
  const auto third = Message("alternative-image");
  const auto fifo = root_ / "second.eml";
  const auto batch = root_ / "batch";
  std::filesystem::create_directory(batch);
  const std::string out = CommandOutput(
      "rm -f " + Quoted(fifo) + "; mkfifo " + Quoted(fifo) + "; " + Quoted(CORVANE_RUN) +
      " --batch " + Quoted(batch) + " --from anna@example.com --to ben@y.test " + Quoted(first) +
      " " + Quoted(fifo) + " " + Quoted(third) + " 2>" + Quoted(root_ / "report") +
      " & p=$!; exec 3>" + Quoted(fifo) + "; kill -TERM $p; " + kStopTaken + "; cat " +
      Quoted(first) + " >&3; exec 3>&-; wait $p; echo \"exit $?\"");
  const std::string report = Read(root_ / "report");
  EXPECT_EQ(out, "exit 75") << report;
  EXPECT_NE(report.find("1 file(s) of the batch not run"), std::string::npos) << report;
  EXPECT_TRUE(std::filesystem::exists(batch / "plain.eml"));
  EXPECT_GT(std::filesystem::file_size(batch / "second.eml"), std::filesystem::file_size(first))
      << "the message in hand took its disclaimer";
  EXPECT_FALSE(std::filesystem::exists(batch / "alternative-image.eml"));
}

// A header folded over a line of only white space (obsolete syntax mail readers still take)
// is read as its field goes on: both bodies of the message get the disclaimer, as Python's
// email reads the result.
TEST_F(CorvaneRunTest, HeaderFoldedOverAWhiteSpaceLineGetsTheDisclaimer) {
  const auto input = Write("folded.eml",
                           "From: Anna <anna@example.com>\r\nTo: ben@y.test,\r\n \r\n"
                           " cy@y.test\r\nSubject: folded\r\n\t\r\n  twice\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
                           "--b\r\nContent-Type: text/plain\r\n\r\nHello Ben\r\n"
                           "--b\r\nContent-Type: text/html\r\n \r\n\r\n<p>Hello Ben</p>\r\n"
                           "--b--\r\n");
  const auto output = root_ / "result.eml";
  const FileHostRun run = RunFileHost("--from anna@example.com --to ben@y.test", input, output);
  ASSERT_EQ(run.exit, 0) << run.report;
  EXPECT_NE(run.report.find("delivered with the engine's changes"), std::string::npos) << run.report;
  EXPECT_EQ(RoadCheck("parts " + Quoted(input) + " " + Quoted(output) + " 1 " + Quoted(kPhrase)),
            "ok");
}

// The fields of the texts are filled on the host's path: the sender's entry from a private slapd
// (the common directory fixtures: Fiona has a surname and a telephone number) and the subject
// from the message.
// The fields tests' message: a plain and an HTML body, one disclaimer of each holding the fields.
constexpr char kFieldsMessage[] =
    "From: Fiona <fiona@drelm.test>\r\nTo: ben@y.test\r\n"
    "Subject: Road fields\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
    "--b\r\nContent-Type: text/plain\r\n\r\nHello Ben\r\n"
    "--b\r\nContent-Type: text/html\r\n\r\n<p>Hello Ben</p>\r\n"
    "--b--\r\n";

// WriteFieldDisclaimers - the plain and the HTML disclaimer "Default", each holding fields.
bool WriteFieldDisclaimers(const std::u16string& fields) {
  return common::WriteDisclaimerRecord(0, 0, false, u"", u"", u"\r\n" + fields + u"\r\n", u"Default", 0, 0) &&
         common::WriteDisclaimerRecord(1, 0, false, u"", u"", u"<p>" + fields + u"</p>", u"Default", 0, 0);
}

class CorvaneRunFieldsTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    const std::string dir = std::string(DRELM_SOURCE_DIR) + "/common/directory/tests/fixtures/";
    ASSERT_TRUE(slapd_.Start({dir + "tree.ldif", dir + "fields.ldif"}))
        << "the private slapd did not start";
    const char* domains[] = {"drelm.test"};
    ASSERT_EQ(AgentStandinWriteDefaultConfiguration(domains, 1), 0);
  }
  void TearDown() override {
    slapd_.Stop();
    unsetenv("DRELM_LDAP_URI");
    StandinTest::TearDown();
  }

  common::testing::SlapdFixture slapd_;
};

TEST_F(CorvaneRunFieldsTest, DirectoryAndMailFieldsAreFilledInEveryBody) {
  const std::u16string fields = u"{Full name} {Last name}, {Telephone} - {Subject}";
  ASSERT_TRUE(WriteFieldDisclaimers(fields));
  const auto input = Write("fields.eml", kFieldsMessage);
  const auto output = root_ / "result.eml";
  const FileHostRun run = RunFileHost("--from fiona@drelm.test --to ben@y.test", input, output);
  ASSERT_EQ(run.exit, 0) << run.report;
  EXPECT_EQ(RoadCheck("parts " + Quoted(input) + " " + Quoted(output) + " 1 " +
                      Quoted("Fiona Fields, +44 20 7946 0099 - Road fields")),
            "ok");
}


// Directory fields where the directory is missing or fails: the fields are left empty and
// every body still gets its disclaimer; a failing directory is counted and its reason logged.
class CorvaneRunNoDirectoryTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    // Nothing of the machine's libldap configuration is read: no directory unless named here.
    setenv("LDAPNOINIT", "1", 1);
    unsetenv("DRELM_LDAP_URI");
    const char* domains[] = {"drelm.test"};
    ASSERT_EQ(AgentStandinWriteDefaultConfiguration(domains, 1), 0);
  }
  void TearDown() override {
    unsetenv("LDAPNOINIT");
    unsetenv("DRELM_LDAP_URI");
    StandinTest::TearDown();
  }
};

TEST_F(CorvaneRunNoDirectoryTest, DirectoryFieldsStayEmptyAndEveryBodyGetsItsDisclaimer) {
  // A port bound but never listening: connections to it are refused at once.
  const int closed = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(closed, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string failingUri = "ldap://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  const std::u16string fields = u"Sent by {Full name} - {Subject}";
  ASSERT_TRUE(WriteFieldDisclaimers(fields));
  const auto input = Write("fields.eml", kFieldsMessage);
  const auto failures = [] {
    return Number(engine::report::kStatisticsKey, u"Directory failures", 0);
  };
  struct Case {
    const char* name;
    std::string uri;
    uint32_t counted;
  };
  const Case cases[] = {{"no directory", "", 0}, {"directory that fails", failingUri, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.uri.empty()) {
      unsetenv("DRELM_LDAP_URI");
    } else {
      setenv("DRELM_LDAP_URI", c.uri.c_str(), 1);
    }
    const uint32_t before = failures();
    const auto output = root_ / "result.eml";
    const FileHostRun run = RunFileHost("--from fiona@drelm.test --to ben@y.test", input, output);
    ASSERT_EQ(run.exit, 0) << run.report;
    EXPECT_EQ(RoadCheck("parts " + Quoted(input) + " " + Quoted(output) + " 1 " +
                        Quoted("Sent by  - Road fields")),
              "ok");
    EXPECT_EQ(failures() - before, c.counted);
    EXPECT_EQ(Number(engine::report::kStatisticsKey, u"Failed disclaimers", 0), 0u);
  }
  close(closed);
  const std::string log = CommandOutput("cat " + Quoted(root_.string()) + "/var/log/drelm/*.log");
  EXPECT_NE(log.find("Failed to search for AD data for user 'fiona@drelm.test' 8007203A (the "
                     "directory server cannot be reached)"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace drelm::mailhost::testing
