// File versions read from the ELF note, checked against readelf; the system text.
#include "common/dialogs/version.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace drelm::common {
namespace {

// ReadelfVersion - the version note of a file as `readelf --notes` shows it.
std::optional<FileVersion> ReadelfVersion(const std::string& path) {
  // The quotes keep a path with spaces in one piece for the shell. Error output is merged in so
  // that the failure message below can show it.
  const std::string command = "readelf --notes '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char chunk[4096];
  while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
  // pclose waits for readelf and gives its exit status, so a missing or failing readelf is
  // reported here and not just as a missing note.
  EXPECT_EQ(pclose(pipe), 0) << output;
  // "  Drelm   0x00000008  NT_VERSION (version)\n   description data: 01 00 02 00 ..."
  static const std::regex kNote(
      R"(Drelm\s+0x00000008\s+NT_VERSION \(version\)\s+description data: ((?:[0-9a-f]{2} ){8}))");
  std::smatch match;
  if (!std::regex_search(output, match, kNote)) return std::nullopt;
  std::istringstream bytes(match[1].str());
  std::array<unsigned, 8> b{};
  // operator>> skips the spaces between the pairs, and the hex flag is set again for each one.
  for (unsigned& x : b) bytes >> std::hex >> x;
  // Each part is two bytes, low byte first: "01 00 02 00" gives 1 and 2.
  auto part = [&b](int i) { return static_cast<uint16_t>(b[2 * i] | b[2 * i + 1] << 8); };
  return FileVersion{part(0), part(1), part(2), part(3)};
}

TEST(FileVersionNote, OwnModuleMatchesReadelf) {
  // The link is resolved here because readelf runs in another process, where /proc/self/exe would
  // name readelf itself.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const std::optional<FileVersion> seen = ReadelfVersion(self);
  ASSERT_TRUE(seen) << "readelf shows no version note in " << self;
  EXPECT_EQ(ReadModuleVersion(), seen);
  EXPECT_EQ(ReadFileVersion(self), seen);
  // Starting at 9 makes a part that was never written stand out. A null path asks for the running
  // module's version.
  uint16_t v[4] = {9, 9, 9, 9};
  EXPECT_TRUE(GetModuleFileVersion(nullptr, &v[0], &v[1], &v[2], &v[3]));
  EXPECT_EQ((FileVersion{v[0], v[1], v[2], v[3]}), *seen);
  EXPECT_TRUE(GetFileVersionNumbers(self.c_str(), &v[0], &v[1], &v[2], &v[3]));
  EXPECT_EQ((FileVersion{v[0], v[1], v[2], v[3]}), *seen);
}

#ifdef DRELM_PRODUCT_FILE_LIST
// Built only when the macro names a list file with one program path per line.
TEST(FileVersionNote, EveryProgramCarriesItsVersion) {
  std::ifstream files(DRELM_PRODUCT_FILE_LIST);
  std::string path;
  int checked = 0;
  while (std::getline(files, path)) {
    if (path.empty()) continue;
    SCOPED_TRACE(path);
    const std::optional<FileVersion> seen = ReadelfVersion(path);
    // Must be an ASSERT, since *seen is read below.
    ASSERT_TRUE(seen) << "readelf shows no version note";
    EXPECT_EQ(ReadFileVersion(path), seen);
    EXPECT_EQ(*seen, ReadModuleVersion()) << "built from one project version";
    ++checked;
  }
  // Without this a missing or empty list would pass with nothing checked.
  EXPECT_GT(checked, 0);
}
#endif

TEST(FileVersionNote, FilesWithoutANoteHaveNoVersion) {
  // The process id keeps test runs at the same time out of each other's folder.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("drelm-version-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // A note cut short inside a program's header must not be read past its end.
  std::ifstream self("/proc/self/exe", std::ios::binary);
  std::string head(4096, '\0');
  self.read(head.data(), static_cast<std::streamsize>(head.size()));
  // 200 bytes hold the 64-byte ELF header whole but leave room for only two 56-byte program
  // headers after it, so the header is accepted and reading the table fails.
  std::ofstream(dir / "cut", std::ios::binary) << head.substr(0, 200);
  std::ofstream(dir / "text") << "not a program\n";
  uint16_t v[4] = {9, 9, 9, 9};
  for (const char* name : {"cut", "text", "missing"}) {
    // Each name fails at another step: "cut" at the program headers, "text" because it is shorter
    // than an ELF header, "missing" at opening.
    EXPECT_EQ(ReadFileVersion(dir / name), std::nullopt) << name;
    EXPECT_FALSE(GetFileVersionNumbers((dir / name).c_str(), &v[0], &v[1], &v[2], &v[3])) << name;
    // A failed call still writes all four parts, as zeros, over the 9s.
    EXPECT_EQ((FileVersion{v[0], v[1], v[2], v[3]}), FileVersion{}) << name;
  }
  // /bin/true is ELF but carries no note of ours.
  EXPECT_EQ(ReadFileVersion("/bin/true"), std::nullopt);
  std::filesystem::remove_all(dir);
}

TEST(SystemVersionText, FromOsReleaseAndKernel) {
  struct Case {
    const char* os_release;
    const char* machine;
    const char* kernel;
    const char* text;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n", "x86_64",
       "6.1.0-18-amd64", "Debian GNU/Linux 12 (bookworm) x86_64 (kernel 6.1.0-18-amd64)"},
      {"PRETTY_NAME='Alpine Linux v3.19'", "", "6.6.1", "Alpine Linux v3.19 (kernel 6.6.1)"},
      {"PRETTY_NAME=\"\"\nID=x\n", "aarch64", "", "Linux aarch64"},
      {"", "", "", "Linux"},
  };
  // Either kind of quote is removed, an empty PRETTY_NAME falls back to "Linux", and an empty
  // machine or kernel drops its part along with the space or brackets around it.
  for (const Case& c : cases) EXPECT_EQ(SystemVersionText(c.os_release, c.machine, c.kernel), c.text);
  char16_t buffer[4];
  // Even the shortest text, "Linux", has 5 characters, so 4 are too few on every system.
  EXPECT_EQ(GetWindowsVersionText(buffer, 4), 0u);  // never cut
  EXPECT_EQ(buffer[0], u'\0');
  char16_t wide[1024];
  EXPECT_GT(GetWindowsVersionText(wide, 1024), 0u);
}

}  // namespace
}  // namespace drelm::common
