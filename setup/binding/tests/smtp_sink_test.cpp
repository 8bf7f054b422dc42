// The engine's bindings in the store and in Postfix: postconf itself reads back what each
// registration and removal left in two instances' main.cf files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/registry/registry.h"
#include "platform/service/process.h"
#include "setup/binding/postfix_applier.h"
#include "setup/binding/smtp_sink.h"

namespace drelm::setup::binding {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

// Exercises the binding calls against a temporary folder that holds both the store file and the
// Postfix configuration folders. AddInstance has to run before a registration, because it writes
// the main.cf and the virtual server record that the calls work on. The tests then add, enable,
// disable or remove bindings and check the returned codes, the error text, the stored records or
// the settings that postconf reports. The milter list cases at the end pass plain strings to
// WithMilter and need neither folder nor store.
constexpr int32_t kTransportPriority = 0x4000;

class SmtpSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/drelm-bindings-XXXXXX";
    // mkdtemp replaces the X characters in place, so dir must be a writable array. On failure the
    // ASSERT leaves SetUp with root_ still empty, and TearDown then has nothing to delete.
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    ::setenv("DRELM_ROOT", root_.c_str(), 1);
    reg::RegUseStoreFile(reg::RegStore::kMachine, root_ / "machine.db");
  }
  void TearDown() override {
    // The store is pointed away from machine.db before the folder that holds the file is deleted.
    reg::RegUseStoreFile(reg::RegStore::kMachine, {});
    ::unsetenv("DRELM_ROOT");
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // AddInstance - a configured instance whose main.cf already lists a milter of its own.
  void AddInstance(int number) {
    const fs::path etc = root_ / ("postfix" + std::to_string(number));
    fs::create_directories(etc);
    // The unnamed stream closes at the end of this statement, so main.cf is complete on disk
    // before a later step reads it.
    std::ofstream(etc / "main.cf") << "smtpd_milters = unix:/other" << number << ".sock\n";
    // An ASSERT in a helper returns from the helper only; the calling test carries on with its
    // next line.
    ASSERT_TRUE(WriteVirtualServer({number, etc.string(), Socket(number)}));
  }
  static std::string Socket(int number) {
    return "unix:/run/drelm/milter" + std::to_string(number) + ".sock";
  }
  // With -h postconf prints the value without its name, and the trailing newline is cut so that
  // callers can compare exact text. EXPECT is used because ASSERT cannot return from a function
  // that has a result.
  std::string Postconf(int number, const char* name) {
    std::string out;
    EXPECT_EQ(platform::service::RunAndCapture(
                  {"/usr/sbin/postconf", "-c", (root_ / ("postfix" + std::to_string(number))).string(),
                   "-h", name},
                  &out),
              0);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  fs::path root_;
};

TEST_F(SmtpSinkTest, EachInstanceGetsItsOwnBindingsAndPostfixFollows) {
  AddInstance(1);
  AddInstance(2);
  EXPECT_EQ(CountSmtpVirtualServers(3), 2);
  ASSERT_EQ(RegisterSinkBindingAll(3, nullptr, kTransportPriority), 0) << GetSinkLastError();
  ASSERT_EQ(RegisterSinkBindingAll(6, nullptr, kTransportPriority), 0) << GetSinkLastError();

  for (int number : {1, 2}) {
    SCOPED_TRACE(number);
    for (const char* type : {kSubmissionEventType, kPostCategorizeEventType}) {
      const auto records = ReadBindings(number, type);
      // Registering two event types must give one record under each type, so a second record here
      // would mean that the types were mixed up.
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].displayName, "DrelmDisclaimer");
      EXPECT_EQ(records[0].sinkClass, "DrelmDisclaimer.AddDisclaimer");
      EXPECT_TRUE(records[0].enabled);
      EXPECT_FALSE(records[0].rule.has_value());
      EXPECT_EQ(records[0].priority, static_cast<uint32_t>(kTransportPriority));
      EXPECT_EQ(records[0].instance, std::to_string(number));
      EXPECT_EQ(records[0].id.front(), '{');
    }
    const std::string other = "unix:/other" + std::to_string(number) + ".sock";
    // The engine's socket goes in front of the milter already there: instance 1 reads
    // "unix:/run/drelm/milter1.sock, unix:/other1.sock". AddInstance set no non_smtpd_milters, so
    // that list holds the socket alone.
    EXPECT_EQ(Postconf(number, "smtpd_milters"), Socket(number) + ", " + other);
    EXPECT_EQ(Postconf(number, "non_smtpd_milters"), Socket(number));
    EXPECT_EQ(Postconf(number, "milter_default_action"), "tempfail");
  }

  // While one event type keeps a binding Postfix still calls the milter host.
  ASSERT_EQ(UnregisterSinkBindingAll(3), 0) << GetSinkLastError();
  EXPECT_EQ(Postconf(1, "non_smtpd_milters"), Socket(1));
  ASSERT_EQ(UnregisterSinkBindingAll(6), 0) << GetSinkLastError();
  for (int number : {1, 2}) {
    EXPECT_TRUE(ReadBindings(number, kSubmissionEventType).empty());
    EXPECT_TRUE(ReadBindings(number, kPostCategorizeEventType).empty());
    // Removing the last binding must bring back exactly the list AddInstance wrote, without a
    // leftover separator.
    EXPECT_EQ(Postconf(number, "smtpd_milters"), "unix:/other" + std::to_string(number) + ".sock");
    EXPECT_EQ(Postconf(number, "non_smtpd_milters"), "");
  }
  // A second stop finds nothing to remove and succeeds.
  EXPECT_EQ(UnregisterSinkBindingAll(6), 0);
}

TEST_F(SmtpSinkTest, StateOverAllInstancesIsDisabledWhenOneIsDisabled) {
  AddInstance(1);
  AddInstance(2);
  BindingState state;
  ASSERT_EQ(GetSinkBindingStateAll(3, &state), 0);
  // Instances without a binding are no error: the call returns 0 and reports through exists.
  // Enabling a binding that is not there does fail.
  EXPECT_FALSE(state.exists);
  EXPECT_EQ(EnableSinkBinding(1, 3, true), kBindingNotFound);

  ASSERT_EQ(RegisterSinkBindingAll(3, nullptr, kTransportPriority), 0);
  // Only instance 2 is switched off, so the state over all instances turns to disabled while
  // instance 1, asked alone, stays enabled.
  ASSERT_EQ(EnableSinkBinding(2, 3, false), 0);
  ASSERT_EQ(GetSinkBindingStateAll(3, &state), 0);
  EXPECT_TRUE(state.exists);
  EXPECT_FALSE(state.enabled);
  ASSERT_EQ(GetSinkBindingState(1, 3, &state), 0);
  // The same state object held false a moment ago, so true here shows that the call overwrote it.
  EXPECT_TRUE(state.enabled);

  ASSERT_EQ(EnableSinkBindingAll(3, true), 0);
  ASSERT_EQ(GetSinkBindingStateAll(3, &state), 0);
  EXPECT_TRUE(state.exists && state.enabled);
  // A pause leaves Postfix calling the milter host.
  ASSERT_EQ(EnableSinkBindingAll(3, false), 0);
  EXPECT_EQ(Postconf(2, "non_smtpd_milters"), Socket(2));
}

TEST_F(SmtpSinkTest, FindsBindingsByNameOrIdAndKeepsTheRule) {
  AddInstance(1);
  ASSERT_EQ(RegisterSinkBinding(1, 13, "EHLO", 0x5FFF), 0) << GetSinkLastError();
  const auto records = ReadBindings(1, CSMTPSink::GetEventTypeGuid(13));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].rule, "EHLO");

  CSMTPSink sink;
  ASSERT_EQ(sink.Initialise(1, 13), 0);
  // Names match without regard to case. Text in braces is taken as an id and returned unchanged,
  // even though no record has it, while an unknown name gives an empty string.
  EXPECT_EQ(sink.FindBinding("drelmdisclaimer"), records[0].id);
  EXPECT_EQ(sink.FindBinding("{not-looked-up}"), "{not-looked-up}");
  EXPECT_EQ(sink.FindBinding("Other"), "");
  // Initialise may be called again on the same object. It now looks at event type 3, which has no
  // record, so the name found above is no longer found.
  ASSERT_EQ(sink.Initialise(1, 3), 0);
  EXPECT_EQ(sink.FindBinding("DrelmDisclaimer"), "") << "bindings are per event type";
}

TEST_F(SmtpSinkTest, EventTypesByNumber) {
  // Numbers 2 and 3 share one identifier. Numbers 0 and 18 are not recognised and expect an empty
  // identifier together with an error text.
  struct Case {
    int number;
    const char* guid;
  } const cases[] = {
      {1, "{59175850-e533-11d1-aa67-00c04fa345f6}"},
      {2, "{FF3CAA23-00B9-11d2-9DFB-00C04FA322BA}"},
      {3, "{FF3CAA23-00B9-11d2-9DFB-00C04FA322BA}"},
      {6, "{76719654-05A6-11d2-9dfd-00C04FA322BA}"},
      {13, "{F6628C8F-0D5E-11d2-AA68-00C04FA35B82}"},
      {17, "{F6628C93-0D5E-11d2-AA68-00C04FA35B82}"},
      {0, ""},
      {18, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    CSMTPSink sink;
    EXPECT_EQ(CSMTPSink::GetEventTypeGuid(c.number), c.guid);
    EXPECT_STREQ(GetSinkLastError(), *c.guid != 0 ? "" : "Unrecognized event type.");
  }
}

// No AddInstance call is made, so the store knows no virtual server and each call over all
// instances returns the same code.
TEST_F(SmtpSinkTest, WithoutInstancesEveryFormSaysSo) {
  BindingState state;
  EXPECT_EQ(CountSmtpVirtualServers(3), 0);
  EXPECT_EQ(GetSinkBindingStateAll(3, &state), kNoVirtualServer);
  EXPECT_EQ(RegisterSinkBindingAll(3, nullptr, 0), kNoVirtualServer);
  EXPECT_EQ(EnableSinkBindingAll(3, true), kNoVirtualServer);
  EXPECT_EQ(UnregisterSinkBindingAll(3), kNoVirtualServer);
  EXPECT_STREQ(GetSinkLastError(), "SMTP Virtual Service not present.");
  CSMTPSink sink;
  // Instance number 0 is refused by Initialise itself, with a message different from the one for a
  // missing service.
  EXPECT_LT(sink.Initialise(0, 3), 0);
  EXPECT_STREQ(GetSinkLastError(), "Invalid SMTP service instance.");
}

TEST_F(SmtpSinkTest, RegistrationThatPostfixRefusesLeavesNothing) {
  AddInstance(1);
  // The record of instance 2 names a folder that is never created, so the Postfix step has no
  // main.cf to change there.
  ASSERT_TRUE(WriteVirtualServer({2, (root_ / "missing").string(), Socket(2)}));
  EXPECT_LT(RegisterSinkBindingAll(3, nullptr, kTransportPriority), 0);
  EXPECT_NE(std::string(GetSinkLastError()).find("missing"), std::string::npos) << GetSinkLastError();
  // The failure is limited to its own instance: number 2 keeps no record, while number 1 stays
  // registered although the call as a whole returned an error.
  EXPECT_TRUE(ReadBindings(2, kSubmissionEventType).empty());
  EXPECT_EQ(ReadBindings(1, kSubmissionEventType).size(), 1u);
}

TEST(PostfixMilterList, PutsTheSocketFirstAndKeepsOtherMiltersAndBracedEntries) {
  // With present true a missing socket is put first, but one already listed keeps its place and
  // later copies go. With present false all copies go. Separators come out as a comma and a space,
  // a comma inside braces does not split an entry, and entries are compared whole, so
  // "unix:/m.sock.old" stays.
  struct Case {
    const char* list;
    bool present;
    const char* expected;
  } const cases[] = {
      {"", true, "unix:/m.sock"},
      {"unix:/m.sock", true, "unix:/m.sock"},
      {"inet:127.0.0.1:9", true, "unix:/m.sock, inet:127.0.0.1:9"},
      {"inet:127.0.0.1:9 unix:/m.sock", true, "inet:127.0.0.1:9, unix:/m.sock"},
      {"unix:/m.sock inet:127.0.0.1:9 unix:/m.sock", true, "unix:/m.sock, inet:127.0.0.1:9"},
      {"unix:/m.sock, inet:127.0.0.1:9", false, "inet:127.0.0.1:9"},
      {"{ inet:h:1, connect_timeout=10s }   unix:/m.sock,unix:/m.sock", false,
       "{ inet:h:1, connect_timeout=10s }"},
      {"unix:/m.sock.old", false, "unix:/m.sock.old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(WithMilter(c.list, "unix:/m.sock", c.present), c.expected);
  }
}

}  // namespace
}  // namespace drelm::setup::binding
