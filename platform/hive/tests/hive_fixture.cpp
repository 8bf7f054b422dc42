// hive_fixture.cpp - fixture tree, temporary folders and tool runs for the hive tests.
#include "hive_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "platform/hive/hive_names.h"
#include "platform/text/utf.h"

extern char** environ;

namespace drelm::platform::hive::fixture {

namespace fs = std::filesystem;

HiveKey FixtureTree() {
  HiveKey root;
  root.name = u"Drelm Disclaimer";
  root.last_write = 0x01D9'1234'5678'9ABCull;

  HiveKey settings;
  settings.name = u"Settings";
  settings.class_name = u"ConfigClass";
  settings.last_write = 0x01D9'0000'0000'0001ull;
  settings.values = {
      {u"Admin e-mail", kRegSz, StringValueData(u"Postmaster@Example.ORG")},
      {u"Line Breaks", kRegSz, StringValueData(u"one\r\ntwo\rthree\nfour")},
      {u"Quoted", kRegSz, StringValueData(u"say \"hi\" to C:\\Mail\\Drop\\")},
      {u"Empty", kRegSz, StringValueData(u"")},
      {u"Update", kRegDword, DwordValueData(2)},
      {u"Max", kRegDword, DwordValueData(0xFFFFFFFFu)},
      {u"", kRegSz, StringValueData(u"default value")},
      {u"Gr\u00FC\u00DFe", kRegSz, StringValueData(u"Latin-1 name")},
      {u"\u540D\u524D", kRegSz, StringValueData(u"\u65E5\u672C\u8A9E")},
  };
  std::vector<uint8_t> binary(256);
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<uint8_t>(i);
  settings.values.push_back({u"Blob", kRegBinary, binary});
  std::u16string big;
  for (size_t i = 0; big.size() < 10'000; ++i) big += static_cast<char16_t>(u'A' + i % 26);
  settings.values.push_back({u"Big Text", kRegSz, StringValueData(big)});
  root.subkeys.push_back(settings);

  HiveKey domains;
  domains.name = u"Domains";
  for (int i = 0; i < 1200; ++i) {
    HiveKey domain;
    domain.name = (i % 2 ? u"Domain" : u"dOMAIN") + text::Utf8ToUtf16(std::to_string(i));
    domain.values.push_back({u"Index", kRegDword, DwordValueData(static_cast<uint32_t>(i))});
    domains.subkeys.push_back(std::move(domain));
  }
  root.subkeys.push_back(std::move(domains));

  HiveKey unicode;
  unicode.name = u"\u0394\u03B5\u03BB\u03C4\u03B1";  // stored as UTF-16
  unicode.subkeys.push_back(HiveKey{u"Leaf", {}, 7, {}, {}});
  root.subkeys.push_back(std::move(unicode));
  return root;
}

const HiveKey* Find(const HiveKey& key, std::u16string_view path) {
  const HiveKey* at = &key;
  while (!path.empty()) {
    const size_t cut = path.find(u'\\');
    const std::u16string_view part = path.substr(0, cut);
    path = cut == std::u16string_view::npos ? std::u16string_view{} : path.substr(cut + 1);
    const HiveKey* next = nullptr;
    for (const HiveKey& sub : at->subkeys) {
      if (CompareNames(sub.name, part) == 0) next = &sub;
    }
    if (next == nullptr) return nullptr;
    at = next;
  }
  return at;
}

const HiveValue* FindValue(const HiveKey& key, std::u16string_view name) {
  for (const HiveValue& value : key.values) {
    if (CompareNames(value.name, name) == 0) return &value;
  }
  return nullptr;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "drelm-hive-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ToolRun RunTool(const std::vector<std::string>& argv, const std::string& stdin_text) {
  TempDir io;
  const std::string in_path = io.File("stdin");
  const std::string out_path = io.File("stdout");
  const std::string err_path = io.File("stderr");
  WriteFile(in_path, std::vector<uint8_t>(stdin_text.begin(), stdin_text.end()));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ToolRun run;
  if (rc != 0) {
    run.err = "cannot start " + argv[0];
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      run.err = argv[0] + " timed out";
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::vector<uint8_t> out = ReadFile(out_path);
  const std::vector<uint8_t> err = ReadFile(err_path);
  run.out.assign(out.begin(), out.end());
  run.err.assign(err.begin(), err.end());
  return run;
}

}  // namespace drelm::platform::hive::fixture
