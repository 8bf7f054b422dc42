// Pipe names: which lead to a local socket, which to SSH, which are refused.
#include "platform/pipe/pipe_name.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

namespace drelm::platform::pipe {
namespace {

class PipeNameTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("DRELM_ROOT", "/tmp/drelm-root/", 1); }
  void TearDown() override { unsetenv("DRELM_ROOT"); }
};

TEST_F(PipeNameTest, LocalNamesMapToTheSocketFolder) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const std::string cases[] = {"\\\\.\\pipe\\harnwick", std::string("\\\\") + host + "\\pipe\\harnwick",
                               "\\\\.\\PIPE\\harnwick", "harnwick"};
  for (const std::string& text : cases) {
    auto address = ResolvePipeName(text);
    ASSERT_TRUE(address) << text;
    EXPECT_FALSE(address->IsRemote()) << text;
    EXPECT_EQ(address->socket_path, "/tmp/drelm-root/run/drelm/harnwick.sock") << text;
  }
}

TEST_F(PipeNameTest, RemoteNameBuildsTheSshArgv) {
  auto address = ResolvePipeName("\\\\mail2.example.org\\pipe\\harnwick");
  ASSERT_TRUE(address);
  ASSERT_TRUE(address->IsRemote());
  EXPECT_EQ(SshProxyArgv(*address),
            (std::vector<std::string>{"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=5", "mail2.example.org", "harnwick", "-proxy", "harnwick"}));
}

TEST_F(PipeNameTest, RefusesNamesThatEscapeOrInject) {
  const char* refused[] = {
      "\\\\.\\pipe\\..\\..\\etc\\passwd",   // leaves the folder
      "\\\\.\\pipe\\a/b",                   // path separator
      "\\\\.\\pipe\\",                      // empty
      "\\\\.\\pipe\\.hidden",               // dot file
      "\\\\-oProxyCommand=sh\\pipe\\x",     // ssh option as host
      "\\\\host\\pipe\\x;reboot",           // remote shell word
      "\\\\host\\pipe\\x y",                // space
      "\\\\.\\mailslot\\x",                 // not a pipe
      "\\\\host",                           // no pipe part
  };
  for (const char* text : refused) EXPECT_FALSE(ResolvePipeName(text)) << text;
}

TEST_F(PipeNameTest, RefusesASocketPathTooLongForTheKernel) {
  setenv("DRELM_ROOT", ("/tmp/" + std::string(90, 'r')).c_str(), 1);
  EXPECT_FALSE(ResolvePipeName("\\\\.\\pipe\\harnwick"));
}

}  // namespace
}  // namespace drelm::platform::pipe
