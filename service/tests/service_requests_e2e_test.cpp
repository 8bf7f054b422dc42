// The real service answering requests: raw frames from socat, refused peers, the log files it
// may and may not reach, single registry values, and its run marks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/service/pipe_client.h"
#include "common/registry/registry.h"
#include "common/testing/test_process.h"
#include "harnwick_suite.h"
#include "platform/eventlog/event_source.h"

namespace drelm::service::testing {
namespace {

namespace fs = std::filesystem;
using platform::registry::HKEY_LOCAL_MACHINE;
// The casts keep the bit pattern, so each of these codes is negative, which is why some tests
// merely check for a status below 0. In the 0x8007 codes the low 16 bits hold the Win32 error:
// 0x57 is 87, an invalid parameter.
constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kEInvalidArg = static_cast<int32_t>(0x80070057u);
constexpr int32_t kEAccessDenied = static_cast<int32_t>(0x80070005u);
constexpr int32_t kEHandle = static_cast<int32_t>(0x80070006u);

// Socat - the bytes given sent to the service's socket by socat; what came back, as messages.
std::vector<std::string> Socat(const std::string& bytes) {
  // DRELM_ROOT must be set by now, since a string cannot be built from a null pointer. The bytes
  // travel through files because frames contain NUL bytes, which a shell argument cannot carry.
  std::string root = std::getenv("DRELM_ROOT");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before socat reads it.
  std::ofstream(root + "/socat.in", std::ios::binary) << bytes;
  int status = 0;
  // After its input ends socat waits up to 10 seconds for the answers, and it gives up after 30
  // seconds without traffic, so a silent service cannot hang the test.
  std::string out = RunShell("socat -t 10 -T 30 - UNIX-CONNECT:'" + SocketPath() + "' < '" + root +
                             "/socat.in' > '" + root + "/socat.out'", &status);
  EXPECT_EQ(status, 0) << out;
  std::ifstream in(root + "/socat.out", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return ReadFrames(text.str());
}

// Decode - a reply message.
common::PipeReply Decode(const std::string& message) { return common::DecodePipeReply(message.data(), message.size()); }

// RegistryRequest - the 528-byte R request.
std::string RegistryRequest(const char* op, const std::string& suffix, const std::string& name, int32_t number) {
  // Offsets: operation 0 to 2, key suffix from 3 (260 bytes), value name from 263 (261 bytes),
  // number from 524 (4 bytes), which makes 528. The number is a value for RWI and a string length
  // for RWS. The operation must have at least three characters, as three are copied
  // unconditionally.
  std::string request(528, '\0');
  std::memcpy(request.data(), op, 3);
  // Text that fills its field is cut there and has no terminator; shorter text is ended by the
  // zeros already in place.
  std::memcpy(request.data() + 3, suffix.data(), std::min<size_t>(suffix.size(), 260));
  std::memcpy(request.data() + 263, name.data(), std::min<size_t>(name.size(), 261));
  std::memcpy(request.data() + 524, &number, 4);
  return request;
}

std::string ReadString(const char16_t* key, const char16_t* name) {
  char text[256] = {};
  common::RegReadStringAOrEmpty(HKEY_LOCAL_MACHINE, key, name, text, sizeof text);
  return text;
}

constexpr char16_t kSettings[] = u"Software\\Hollinar\\Drelm Disclaimer\\Settings";

using ServiceRequestsTest = HarnwickSuite;

TEST_F(ServiceRequestsTest, LettersInEitherCaseAndUnknownOnes) {
  struct {
    const char* request;
    int32_t status;
    const char* text;
  } cases[] = {
      {"V", 0, "Drelm Disclaimer Version 4.1.0 ("},
      {"v", 0, "Drelm Disclaimer Version 4.1.0 ("},
      {"Z", kEFail, "Unknown command"},
      {"EBOGUS", kEFail, "Incorrect engine sub command (EBOGUS)"},
      {"CZ", kEFail, "Incorrect cluster sub command (CZ)"},
      {"HSOMETHING", kEFail, "Unknown command"},
  };
  for (const auto& c : cases) {
    common::PipeReply reply = Request(c.request);
    EXPECT_EQ(reply.status, c.status) << c.request;
    // Searching backwards from position 0 can match nowhere but at the start, so this is a prefix
    // test. The version reply goes on after its opening parenthesis with text that is not checked.
    EXPECT_EQ(reply.text.rfind(c.text, 0), 0u) << c.request << ": " << reply.text;
  }
}

TEST_F(ServiceRequestsTest, EngineAndMailRequestsCarryTheHelpersAnswers) {
  // No engine is installed in the test root: state 4 with the helper's text.
  common::PipeReply state = Request("ESTATUS");
  EXPECT_EQ(state.status, 4);
  EXPECT_NE(state.text.find("libcorvane.so"), std::string::npos) << state.text;
  (void)common::RegDeleteValueByName(HKEY_LOCAL_MACHINE, kSettings, u"Admin e-mail");
  // The address was removed just before so that the mail request has to fail for want of one. That
  // result is ignored because the value may not have existed.
  common::PipeReply mail = Request("Mhello");
  EXPECT_EQ(mail.status, kEFail);
  EXPECT_EQ(mail.text, "No administrator e-mail address has been set");
}

// The SMTP test talks to port 25 of this machine: the service and the test's smtp-sink run in a
// network namespace of their own, so the machine's mail server is neither met nor disturbed.
class SmtpTestSuite : public HarnwickSuite {
 protected:
  // The namespace has to be entered before the base class starts the service, because a child
  // process inherits the network namespace of its parent. This method hides the base one, so the
  // base has to be called explicitly. If the namespace fails, the assertion returns and no service
  // is started.
  static void SetUpTestSuite() {
    const std::string error = common::testing::EnterPrivateLoopback();
    ASSERT_EQ(error, "") << "the SMTP test needs a network namespace of its own (run as root)";
    HarnwickSuite::SetUpTestSuite();
  }
};

TEST_F(SmtpTestSuite, SmtpTestOpensASessionWithTheLocalServer) {
  // smtp-sink on the SMTP port of the loopback address, then nothing there.
  pid_t sink = fork();
  // If the program cannot be executed, the child must end here with _exit; otherwise a second copy
  // of the test run would carry on from this point.
  if (sink == 0) {
    execl("/usr/sbin/smtp-sink", "smtp-sink", "-u", "nobody", "127.0.0.1:25", "10", nullptr);
    _exit(127);
  }
  common::PipeReply reply;
  // The sink needs a moment before it listens, so the request is repeated up to 100 times, 50 ms
  // apart, until it succeeds.
  for (int i = 0; i < 100; ++i) {
    reply = Request("T");
    if (reply.status == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(sink, SIGTERM);
  // Waiting for the child makes sure that its listening socket is gone before the next request,
  // which expects a refused connection. It also leaves no zombie behind.
  waitpid(sink, nullptr, 0);
  EXPECT_EQ(reply.status, 0) << reply.text;
  EXPECT_EQ(reply.text, "Successfully connected to the SMTP server running on localhost.");

  // The lower-case letter takes the same path, now with nothing on the port. The text after the
  // parenthesis is the reason and is not compared.
  reply = Request("t");
  EXPECT_EQ(reply.status, kEFail);
  EXPECT_EQ(reply.text.rfind("Failed to connect to the SMTP server running on localhost (", 0), 0u) << reply.text;
}

TEST_F(ServiceRequestsTest, APeersControlCharactersCannotForgeLogLines) {
  // The request holds a line feed followed by a whole made-up log line, then a carriage return and
  // a terminal escape sequence. In the log they must appear as the visible text \x0A, \x0D and
  // \x1B.
  common::PipeReply reply = Request("E\n2026-01-01 00:00:00: 0:forged\r\x1b[2J");
  EXPECT_EQ(reply.status, kEFail);
  std::string log;
  for (const auto& entry : fs::directory_iterator(LogFolder())) {
    if (entry.path().filename().string().rfind("sv", 0) != 0) continue;
    std::stringstream text;
    text << std::ifstream(entry.path()).rdbuf();
    log += text.str();
  }
  EXPECT_NE(log.find("Incorrect engine sub command (E\\x0A2026-01-01 00:00:00: 0:forged\\x0D\\x1B[2J)"), std::string::npos)
      << log;
  // The forged text itself does stand in the log, inside the escaped line. Searching with a
  // leading line feed finds it just where it would begin a line of its own.
  EXPECT_EQ(log.find("\n2026-01-01 00:00:00: 0:forged"), std::string::npos) << log;
}

TEST_F(ServiceRequestsTest, RawFramesThatBreakTheLayoutsAreAnsweredAndServingGoesOn) {
  // A request of 1,500 bytes, and fields without terminators.
  std::vector<std::string> over = Socat(Frame(std::string(1500, 'V')));
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(Decode(over[0]).status, kEInvalidArg);

  // Each request is exactly 1,024 bytes long (3 + 1,021, 2 + 1,022 or 1 + 1,023), so its last
  // field runs to the end of the message with no NUL. Code that looked for a terminator would read
  // past it.
  for (std::string request : {std::string("RRS") + std::string(1021, 'A'), std::string("CV") + std::string(1022, 'B'),
                              std::string("E") + std::string(1023, 'C'), std::string("L") + std::string(1023, 'D'),
                              std::string("LX") + std::string(1022, 'E')}) {
    std::vector<std::string> replies = Socat(Frame(request));
    ASSERT_EQ(replies.size(), 1u) << request.substr(0, 3);
    ASSERT_EQ(replies[0].size(), 1024u);
    EXPECT_LT(Decode(replies[0]).status, 0) << request.substr(0, 3);
    // The reply must hold terminated text as well: a decoded length below 1,020 shows that the
    // long input was cut before it filled the message.
    EXPECT_LT(Decode(replies[0]).text.size(), 1020u);
  }
  EXPECT_EQ(Request("V").status, 0);
}

// For RWS the number announces how many bytes the next message holds. It must lie within range and
// equal the size of that message, or nothing is written. Probe is deleted first, so finding it
// absent after each case proves the refusal.
TEST_F(ServiceRequestsTest, RegistryStringLengthsMustBeSoundAndMatch) {
  (void)common::RegDeleteValueByName(HKEY_LOCAL_MACHINE, kSettings, u"Probe");
  struct {
    const char* name;
    int32_t length;
    std::string data;  // the message after the request; none when empty
    int32_t status;
  } cases[] = {
      {"negative", -1, "", kEInvalidArg},
      {"above 65,535", 70000, "", kEInvalidArg},
      {"shorter than said", 10, "hello", kEInvalidArg},
      {"longer than said", 5, "hello world", kEInvalidArg},
  };
  for (const auto& c : cases) {
    std::string bytes = Frame(RegistryRequest("RWS", "\\Settings", "Probe", c.length));
    // The two lengths out of range are sent without a data message, so the service has to refuse
    // them from the request alone. The other two announce 10 bytes for 5 and 5 bytes for 11.
    if (!c.data.empty()) bytes += Frame(c.data);
    std::vector<std::string> replies = Socat(bytes);
    ASSERT_EQ(replies.size(), 1u) << c.name;
    EXPECT_EQ(Decode(replies[0]).status, c.status) << c.name;
    EXPECT_FALSE(common::RegValueExists(HKEY_LOCAL_MACHINE, kSettings, u"Probe")) << c.name;
  }

  // A sound string and number go in and come back.
  std::vector<std::string> wrote = Socat(Frame(RegistryRequest("RWS", "\\Settings", "Probe", 5)) + Frame("hello"));
  ASSERT_EQ(wrote.size(), 1u);
  EXPECT_EQ(Decode(wrote[0]).status, 0);
  EXPECT_EQ(ReadString(kSettings, u"Probe"), "hello");
  // A string is read back as several messages. The first carries the length as its status, here 5,
  // and the characters as its text; the second reports success with 0.
  std::vector<std::string> read = Socat(Frame(RegistryRequest("rrs", "\\Settings", "Probe", 0)));
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(Decode(read[0]).status, 5);
  EXPECT_EQ(Decode(read[0]).text, "hello");
  EXPECT_EQ(Decode(read[1]).status, 0);

  ASSERT_EQ(Socat(Frame(RegistryRequest("RWI", "\\Settings", "Number", 42))).size(), 1u);
  std::vector<std::string> number = Socat(Frame(RegistryRequest("RRI", "\\Settings", "Number", 0)));
  ASSERT_EQ(number.size(), 1u);
  // For a number the status field carries the value itself, so 42 is the stored number and not an
  // error code.
  EXPECT_EQ(Decode(number[0]).status, 42);
  EXPECT_EQ(Decode(Socat(Frame(RegistryRequest("RRI", "\\Settings", "Missing", 0)))[0]).status, kEFail);
  // The second letter chooses read or write, and X is neither. That is an invalid argument, unlike
  // the missing value above, which is a plain failure.
  EXPECT_EQ(Decode(Socat(Frame(RegistryRequest("RXI", "\\Settings", "Number", 0)))[0]).status, kEInvalidArg);
}

TEST_F(ServiceRequestsTest, AFrameDeclaringOneGibibyteIsRefusedWithoutTheMemory) {
  long before = service_->ResidentKb();
  std::string request(260, '\0');
  // The command and the key take 40 characters, 6 + 34, and the rest of the 260 bytes stays zero,
  // which terminates the key.
  std::memcpy(request.data(), "HWRITESoftware\\Hollinar\\Drelm Disclaimer", 40);
  // 0x40000000 bytes announced, and 0x0C000000 (under the frame limit) of which 4 KiB come.
  for (std::string header : {std::string{'\0', '\0', '\0', '\x40'}, std::string{'\0', '\0', '\0', '\x0C'}}) {
    std::vector<std::string> replies = Socat(Frame(request) + header + std::string(4096, 'x'));
    // The broken frame ends the connection; whatever answer gets out is a refusal.
    for (const std::string& reply : replies) EXPECT_LT(Decode(reply).status, 0);
  }
  // The limit is 32 MiB, as the figures are in KiB. A buffer filled or zeroed to the announced 192
  // MiB would go far beyond it, while ordinary growth stays below.
  EXPECT_LT(service_->ResidentKb() - before, 32 * 1024) << "resident memory grew";
  EXPECT_EQ(Request("V").status, 0);
}

TEST_F(ServiceRequestsTest, ClientsOutsideRootAndTheGroupAreRefused) {
  // The client runs with an unprivileged user and group, and clearing the supplementary groups
  // keeps it from inheriting a membership that would let it in.
  const std::string client = std::string("setpriv --reuid=65534 --regid=65534 --clear-groups ") + HARNWICK_PROGRAM +
                             " -client V";
  // The socket's folder keeps them out...
  std::string out = RunShell(client);
  EXPECT_EQ(out.find("Drelm Disclaimer Version"), std::string::npos) << out;
  // ...and with the folder and socket opened to everyone, the server's peer check does.
  std::string dir = fs::path(SocketPath()).parent_path();
  // Connecting needs search permission on the folder and write permission on the socket. With both
  // granted, the refusal has to come from the service itself.
  chmod(dir.c_str(), 0755);
  chmod(SocketPath().c_str(), 0666);
  out = RunShell(client);
  // The modes are put back before the results are checked, so later requests meet the usual
  // restrictions whatever the outcome.
  chmod(dir.c_str(), 0750);
  chmod(SocketPath().c_str(), 0660);
  // This is the access-denied status as the client prints it, in hexadecimal and without a prefix.
  EXPECT_NE(out.find("80070005:Access is denied."), std::string::npos) << out;
  EXPECT_EQ(Request("V").status, 0);
}

class LogFileRequestsTest : public HarnwickSuite {
 protected:
  // Engine logs left in the folder are removed before each test, because the tests count the
  // replies exactly. Other files stay.
  void SetUp() override {
    HarnwickSuite::SetUp();
    for (const auto& entry : fs::directory_iterator(LogFolder())) {
      if (entry.path().filename().string().rfind("ds", 0) == 0) fs::remove(entry.path());
    }
  }
  static void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // The request is filled with zeros to the given size, and a longer one would be cut. The size
  // must leave room for a terminator: "Lds261201.log" has 13 characters and is sent as 14 bytes.
  static std::vector<common::PipeReply> Transact(const std::string& request, size_t size) {
    std::string command = request;
    command.resize(size, '\0');
    std::vector<common::PipeReply> replies;
    common::PipeTransact(kPipe, command.data(), command.size(), &replies);
    return replies;
  }
};

TEST_F(LogFileRequestsTest, ListReadAndDeleteTheEngineLogs) {
  std::vector<common::PipeReply> none = Transact("L", 3);
  ASSERT_EQ(none.size(), 1u);
  // In a listing, -1 marks the end and not an entry; the text tells an empty folder from a
  // finished list.
  EXPECT_EQ(none[0].status, -1);
  EXPECT_EQ(none[0].text, "No log files");

  // At 3,000 bytes the file is too big for one 1,024-byte message, so reading it back tests how
  // the pieces are joined. The running alphabet makes a lost or repeated piece likely to show.
  std::string big(3000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  Write(LogFolder() + "/ds261201.log", big);
  Write(LogFolder() + "/ds261202.log", "");  // empty: must not end the list
  Write(LogFolder() + "/ds261203.log", "12345");
  Write(LogFolder() + "/other.log", "not an engine log");

  std::vector<common::PipeReply> list = Transact("L", 3);
  // Four files give two entries and the end mark: the empty log is passed over and other.log does
  // not have an engine log's name.
  ASSERT_EQ(list.size(), 3u);
  // The status of an entry is the file's size, and its text is the full path with a backslash
  // before the name.
  EXPECT_EQ(list[0].status, 3000);
  EXPECT_EQ(list[0].text, LogFolder() + "\\ds261201.log");
  EXPECT_EQ(list[1].status, 5);
  EXPECT_EQ(list[1].text, LogFolder() + "\\ds261203.log");
  EXPECT_EQ(list[2].status, -1);
  EXPECT_EQ(list[2].text, "No more log files");

  std::vector<common::PipeReply> pieces = Transact("Lds261201.log", 14);
  std::string content;
  for (const auto& piece : pieces) {
    // A positive status says how many bytes of the text belong to the file, so just that many are
    // taken. The closing message has status 0 and adds nothing.
    if (piece.status > 0) content += piece.text.substr(0, static_cast<size_t>(piece.status));
  }
  EXPECT_EQ(content, big);
  EXPECT_EQ(pieces.back().status, 0);

  // Deletion takes the full path in the form the listing returns it, backslash included, whereas
  // reading takes the bare name.
  common::PipeReply deleted = Request("LX" + LogFolder() + "\\ds261203.log");
  EXPECT_EQ(deleted.status, 0) << deleted.text;
  EXPECT_FALSE(fs::exists(LogFolder() + "/ds261203.log"));
}

TEST_F(LogFileRequestsTest, NothingOutsideTheLogFolderIsReadOrDeleted) {
  // The outside file has a valid engine log name on purpose, so that its place, and not its name,
  // has to be the ground for refusal.
  std::string outside = std::string(std::getenv("DRELM_ROOT")) + "/ds000000.log";
  Write(outside, "secret");
  fs::create_symlink(outside, LogFolder() + "/ds261231.log");

  struct {
    std::string request;
    // Reading answers every one of these with an invalid handle. Deleting distinguishes: a path
    // that leads out of the folder is denied, while the link lies inside it, passes that check and
    // fails later.
    int32_t status;
  } cases[] = {
      {"L../../etc/passwd", kEHandle},
      {"L../ds000000.log", kEHandle},
      {"Lds261231.log", kEHandle},  // a link in the folder
      {"LX" + outside, kEAccessDenied},
      {"LX" + LogFolder() + "/../ds000000.log", kEAccessDenied},
      {"LX/etc/passwd", kEAccessDenied},
      {"LX" + LogFolder() + "\\ds261231.log", kEFail},  // the link is not a log file
  };
  for (const auto& c : cases) {
    common::PipeReply reply = Request(c.request);
    EXPECT_EQ(reply.status, c.status) << c.request << ": " << reply.text;
    EXPECT_EQ(reply.text.find("secret"), std::string::npos);
  }
  EXPECT_TRUE(fs::exists(outside));
  // This looks at the link itself without following it, so it proves that the link survived; the
  // check before it covers the target.
  EXPECT_TRUE(fs::is_symlink(LogFolder() + "/ds261231.log"));
  EXPECT_TRUE(fs::exists("/etc/passwd"));
}

// The run marks need a service of their own: it is started and stopped here.
TEST(ServiceRunMarksTest, StartAndEveryStopLeaveTheirMarks) {
  MakeHarnwickRoot();
  constexpr char16_t kStatus[] = u"Software\\Hollinar\\Drelm Disclaimer\\Status";
  constexpr char16_t kStatistics[] = u"Software\\Hollinar\\Drelm Disclaimer\\Statistics";
  // The two runs differ in how the service is stopped: by a Q request first, then by SIGINT. Both
  // must leave the same marks.
  for (int run = 1; run <= 2; ++run) {
    // The count is read before each start, so the check is for an increase of one whatever the
    // value was.
    const uint32_t runs = common::RegReadDword(HKEY_LOCAL_MACHINE, kStatistics, u"Com run count", 0);
    // Update is set to 0 before the start and again before the stop. The 2 found after each can
    // then come from that step alone and not be left over from the one before.
    ASSERT_EQ(common::RegWriteDword(HKEY_LOCAL_MACHINE, kSettings, u"Update", 0), 1);
    HarnwickProcess service;
    ASSERT_TRUE(service.Start()) << service.Output();
    // The fallback is the value that would fail: 0 here, where a time is expected, and 1 after the
    // stop, where 0 is. A missing value never passes.
    EXPECT_NE(common::RegReadDword(HKEY_LOCAL_MACHINE, kStatus, u"Com up time", 0), 0u);
    EXPECT_EQ(common::RegReadDword(HKEY_LOCAL_MACHINE, kStatistics, u"Com run count", 0), runs + 1);
    EXPECT_EQ(common::RegReadDword(HKEY_LOCAL_MACHINE, kSettings, u"Update", 0), 2u);
    // Its events are formatted with the catalogue that lies beside the program.
    std::vector<fs::path> catalogues = platform::eventlog::EventMessageFiles("HARNWICK");
    ASSERT_EQ(catalogues.size(), 1u);
    EXPECT_TRUE(fs::exists(catalogues[0])) << catalogues[0];

    ASSERT_EQ(common::RegWriteDword(HKEY_LOCAL_MACHINE, kSettings, u"Update", 0), 1);
    if (run == 1) {
      EXPECT_EQ(Request("Q").text, "Stopping service");
      EXPECT_EQ(service.WaitExit(), 0);
    } else {
      kill(service.Pid(), SIGINT);  // Ctrl+C in the console
      EXPECT_EQ(service.WaitExit(), 0);
    }
    EXPECT_EQ(common::RegReadDword(HKEY_LOCAL_MACHINE, kStatus, u"Com up time", 1), 0u);
    EXPECT_EQ(common::RegReadDword(HKEY_LOCAL_MACHINE, kSettings, u"Update", 0), 2u);
  }
}

}  // namespace
}  // namespace drelm::service::testing

namespace drelm::service::testing {
namespace {

TEST(ServiceCrashTest, AFaultLeavesItsReportAndDumpsAndEndsTheProcess) {
  MakeHarnwickRoot();
  HarnwickProcess service;
  ASSERT_TRUE(service.Start()) << service.Output();
  kill(service.Pid(), SIGSEGV);
  // Writing the report and dumps takes time, so the wait is given 60,000 ms. The result is a raw
  // wait status, which has to be taken apart with the macros below.
  int status = service.WaitExit(60000);
  // After its report the process must still die of the original signal, so that whoever waits for
  // it sees a crash and not an ordinary exit with an error code.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
  EXPECT_NE(service.Output().find("Unhandled exception caught (B)."), std::string::npos) << service.Output();
  bool thread_dump = false;
  // One file whose name starts with "t" is enough, as the flag stays set once it is true.
  for (const auto& entry : fs::directory_iterator(LogFolder()))
    thread_dump |= entry.path().filename().string().rfind("t", 0) == 0;
  EXPECT_TRUE(thread_dump);
}

}  // namespace
}  // namespace drelm::service::testing
