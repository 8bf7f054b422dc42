// regtool as a user runs it: set and query each type, export and re-import a tree byte for
// byte, import registry-editor files with deletions and continuations, refuse bad files whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace drelm::platform::registry {
namespace {

using namespace std::string_view_literals;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Regtool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "regtool-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    RegUseStoreFile(RegStore::kMachine, root_ / "var/lib/drelm/machine.db");
  }
  void TearDown() override {
    RegUseStoreFile(RegStore::kMachine, {});
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Run - regtool with args under DRELM_ROOT=root_, its output, at most 30 s.
  Result Run(std::vector<std::string> args) {
    Result result;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return result;
    std::string tool = std::string(DRELM_BINARY_DIR) + "/tools/regtool/regtool";
    args.insert(args.begin(), tool);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::setenv("DRELM_ROOT", root_.c_str(), 1);
      ::execv(tool.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
      if (::poll(fds, 2, 100) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        } else {
          (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
        }
      }
    }
    for (auto& f : fds)
      if (f.fd >= 0) ::close(f.fd);
    if (open > 0) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  std::filesystem::path root_;
};

TEST_F(Regtool, SetAndQueryEachType) {
  struct Case {
    const char* type;
    const char* data;
    const char* shown;
  };
  const Case cases[] = {
      {"sz", "caf\xC3\xA9 au lait", "REG_SZ    caf\xC3\xA9 au lait"},
      {"expand_sz", "%TEMP%\\x", "REG_EXPAND_SZ    %TEMP%\\x"},
      {"dword", "42", "REG_DWORD    0x2a"},
      {"dword", "0xFFFFFFFF", "REG_DWORD    0xffffffff"},
      {"qword", "0x100000000", "REG_QWORD    0x100000000"},
      {"binary", "00,ff,10", "REG_BINARY    00FF10"},
      {"multi_sz", "one\\0two", "REG_MULTI_SZ    one\\0two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.data);
    ASSERT_EQ(Run({"set", "HKLM\\Software\\Drelm", "Value", c.type, c.data}).status, 0);
    Result q = Run({"query", "HKLM\\Software\\Drelm", "value"});
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out, "HKLM\\Software\\Drelm\n    Value    " + std::string(c.shown) + "\n");
  }
  struct Bad {
    std::vector<std::string> args;
  };
  const Bad bad[] = {
      {{"set", "HKLM\\Software\\Drelm", "V", "dword", "0x100000000"}},
      {{"set", "HKLM\\Software\\Drelm", "V", "dword", "12x"}},
      {{"set", "HKLM\\Software\\Drelm", "V", "binary", "abc"}},
      {{"set", "HKXX\\Software", "V", "sz", "x"}},
      {{"query", "HKLM\\Software\\Missing"}},
      {{"delete", "HKLM"}},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.args[0] + " " + b.args.back());
    Result r = Run(b.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("regtool: "), std::string::npos);
  }
}

TEST_F(Regtool, ExportImportRoundTrip) {
  ASSERT_EQ(Run({"set", "HKLM\\Software\\Drelm\\Tree", "", "sz", "default"}).status, 0);
  ASSERT_EQ(Run({"set", "HKLM\\Software\\Drelm\\Tree", "Quote \"q\"", "sz", "a\\b \"c\""}).status,
            0);
  ASSERT_EQ(Run({"set", "HKLM\\Software\\Drelm\\Tree\\Sub", "Blob", "binary",
                 "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021222324252627"
                 "28292a2b2c2d2e2f"})
                .status,
            0);
  ASSERT_EQ(Run({"set", "HKLM\\Software\\Drelm\\Tree\\Sub\\Deep", "Q", "qword", "7"}).status, 0);
  ASSERT_EQ(Run({"set", "HKLM\\Software\\Drelm\\Tree\\Sub", "M", "multi_sz", "x\\0y"}).status, 0);
  const auto first = root_ / "first.reg", second = root_ / "second.reg";
  ASSERT_EQ(Run({"export", "HKLM\\Software\\Drelm\\Tree", first.string()}).status, 0);
  ASSERT_EQ(Run({"delete", "HKLM\\Software\\Drelm\\Tree"}).status, 0);
  EXPECT_EQ(Run({"query", "HKLM\\Software\\Drelm\\Tree"}).status, 1);
  Result imported = Run({"import", first.string()});
  ASSERT_EQ(imported.status, 0) << imported.err;
  ASSERT_EQ(Run({"export", "HKLM\\Software\\Drelm\\Tree", second.string()}).status, 0);
  EXPECT_EQ(ReadFile(second), ReadFile(first));
  EXPECT_GT(ReadFile(first).size(), 200u);
}

TEST_F(Regtool, ImportsEditorFilesAndRefusesBadOnesWhole) {
  ASSERT_EQ(Run({"set", "HKLM\\Software\\Old\\Child", "v", "dword", "1"}).status, 0);
  ASSERT_EQ(Run({"set", "HKLM\\Software\\Keep", "gone", "dword", "1"}).status, 0);
  const auto good = root_ / "good.reg";
  std::ofstream(good, std::ios::binary) << "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
                                           "\r\n; a comment\r\n"
                                           "[-HKEY_LOCAL_MACHINE\\Software\\Old]\r\n"
                                           "\r\n[HKEY_LOCAL_MACHINE\\Software\\Keep]\r\n"
                                           "\"gone\"=-\r\n"
                                           "\"Big\"=hex(b):01,00,00,00,\\\r\n"
                                           "  00,00,00,00\r\n"
                                           "@=\"line\\nbreak\"\r\n"
                                           "\"Number\"=dword:0000002A\r\n";
  Result r = Run({"import", good.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Run({"query", "HKLM\\Software\\Old"}).status, 1);
  EXPECT_EQ(Run({"query", "HKLM\\Software\\Keep", "gone"}).status, 1);
  EXPECT_EQ(Run({"query", "HKLM\\Software\\Keep", "Big"}).out,
            "HKLM\\Software\\Keep\n    Big    REG_QWORD    0x1\n");
  EXPECT_EQ(Run({"query", "HKLM\\Software\\Keep", "number"}).out,
            "HKLM\\Software\\Keep\n    Number    REG_DWORD    0x2a\n");
  UniqueHKey keep;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Keep", 0, KEY_READ, keep.put()), 0);
  char16_t text[32];
  uint32_t size = sizeof text;
  ASSERT_EQ(RegQueryValueEx(keep.get(), nullptr, nullptr, nullptr, reinterpret_cast<uint8_t*>(text),
                            &size),
            0);
  EXPECT_EQ(std::u16string(text), u"line\nbreak");

  struct Bad {
    const char* name;
    std::string_view body;
    const char* message;
  };
  const Bad bad[] = {
      {"no_header", "[HKEY_LOCAL_MACHINE\\Software\\New]\r\n", "line 1"},
      {"bad_dword",
       "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\New]\r\n\"a\"=dword:1\r\n"
       "\"b\"=dword:123456789\r\n",
       "line 4"},
      {"unknown_root", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\New]\r\n[HKEY_NOPE\\x]\r\n",
       "line 3"},
      {"value_outside_section", "REGEDIT4\r\n\"a\"=dword:1\r\n", "line 2"},
      {"bad_hex", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\New]\r\n\"a\"=hex:1g\r\n", "line 3"},
      // The store takes names as terminated strings: "a\0b" would be set as "a".
      {"zero_in_value_name",
       "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\New]\r\n\"a\0b\"=dword:1\r\n"sv,
       "line 3"},
      {"zero_in_key_path",
       "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\New\0x]\r\n"sv, "line 2"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    const auto file = root_ / "bad.reg";
    std::ofstream(file, std::ios::binary) << b.body;
    Result bad = Run({"import", file.string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find(b.message), std::string::npos) << bad.err;
    EXPECT_EQ(Run({"query", "HKLM\\Software\\New"}).status, 1);
  }
}

TEST_F(Regtool, ImportsAHexValueOfManyLinesInOnePass) {
  // 50,000 continuation lines make one value; each line was once searched again with all the
  // lines before it, which took hours at this size.
  const auto file = root_ / "long.reg";
  {
    std::ofstream out(file, std::ios::binary);
    out << "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Long]\r\n\"Blob\"=hex:00,\\\r\n";
    for (int i = 0; i < 50000; ++i) out << "  01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,\\\r\n";
    out << "  ff\r\n";
  }
  const auto start = std::chrono::steady_clock::now();
  const Result r = Run({"import", file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
  UniqueHKey key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Long", 0, KEY_READ, key.put()), 0);
  uint32_t size = 0;
  ASSERT_EQ(RegQueryValueEx(key.get(), u"Blob", nullptr, nullptr, nullptr, &size), 0);
  EXPECT_EQ(size, 2u + 50000u * 16u);
}

TEST_F(Regtool, HelpListAndRefusedCommandLines) {
  Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("regtool list KEY"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("regtool mark"), std::string::npos) << help.out;
  EXPECT_TRUE(help.err.empty()) << help.err;
  struct Refused {
    std::vector<std::string> args;
    const char* says;
  };
  const Refused refused[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"--force", "query"}, "unknown option '--force'"},
      {{"set", "HKLM\\Software\\Drelm", "V"}, "wrong number of arguments for set"},
      {{"list"}, "wrong number of arguments for list"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.says);
    Result result = Run(r.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(r.says), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("usage: regtool query KEY [NAME]"), std::string::npos) << result.err;
  }

  ASSERT_EQ(Run({"set", "HKLM\\Software\\Drelm\\List\\Zeta", "z", "dword", "1"}).status, 0);
  ASSERT_EQ(Run({"set", "HKLM\\Software\\Drelm\\List\\alpha", "a", "dword", "1"}).status, 0);
  ASSERT_EQ(Run({"set", "HKLM\\Software\\Drelm\\List", "Text", "sz", "x"}).status, 0);
  ASSERT_EQ(Run({"set", "HKLM\\Software\\Drelm\\List", "", "sz", "default"}).status, 0);
  ASSERT_EQ(Run({"set", "HKLM\\Software\\Drelm\\List", "Number", "dword", "7"}).status, 0);
  Result list = Run({"list", "HKLM\\Software\\Drelm\\List"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "alpha\\\nZeta\\\nText\tREG_SZ\n(Default)\tREG_SZ\nNumber\tREG_DWORD\n");
  EXPECT_EQ(Run({"list", "HKLM\\Software\\Missing"}).status, 1);
}

// A change under the product key tells the engines, in the same transaction; other keys and
// an explicit "Update" are left as they are.
TEST_F(Regtool, ChangesUnderTheProductKeyMarkTheConfiguration) {
  const std::string product = "HKLM\\Software\\Hollinar\\Drelm Disclaimer";
  const std::string settings = product + "\\Settings";
  const auto reg_file = root_ / "change.reg";
  std::ofstream(reg_file, std::ios::binary) << "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Hollinar\\Drelm "
                                               "Disclaimer\\Settings]\r\n\"Update\"=dword:00000001\r\n"
                                               "\"Admin e-mail\"=\"admin@example.com\"\r\n";
  const auto other_file = root_ / "other.reg";
  std::ofstream(other_file, std::ios::binary) << "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n\"a\"=dword:1\r\n";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    const char* update;  // the "Update" that query shows afterwards
  };
  const Row rows[] = {
      {"set a disclaimer", {"set", product + "\\Disclaimers\\PlainText\\0", "Bottom disclaimer", "sz", "New"}, "0x2"},
      {"set, other case", {"set", "hklm\\SOFTWARE\\hollinar\\drelm disclaimer\\Settings", "Log level", "dword", "3"},
       "0x2"},
      {"delete a value", {"delete", settings, "Log level"}, "0x2"},
      {"delete a subkey", {"delete", product + "\\Disclaimers\\PlainText\\0"}, "0x2"},
      {"import, even one that sets Update", {"import", reg_file.string()}, "0x2"},
      {"mark", {"mark"}, "0x2"},
      {"Update set by hand", {"set", settings, "Update", "dword", "0"}, "0x0"},
      {"the working copy", {"set", "HKLM\\Software\\Hollinar\\KESTTMP\\Settings", "Log level", "dword", "3"}, "0x1"},
      {"the user store", {"set", "HKCU\\Software\\Hollinar\\Drelm Disclaimer\\Remote", "x", "dword", "1"}, "0x1"},
      {"an import elsewhere", {"import", other_file.string()}, "0x1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(Run({"set", settings, "Update", "dword", "1"}).status, 0);
    Result change = Run(r.args);
    ASSERT_EQ(change.status, 0) << change.err;
    EXPECT_EQ(Run({"query", settings, "Update"}).out, settings + "\n    Update    REG_DWORD    " + r.update + "\n");
  }
  // Deleting the whole product key leaves nothing to mark: the key stays gone.
  ASSERT_EQ(Run({"delete", product}).status, 0);
  EXPECT_EQ(Run({"query", product}).status, 1);
}

}  // namespace
}  // namespace drelm::platform::registry
