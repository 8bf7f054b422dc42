// The photo files: new private files under the engine's image prefix that never take over a
// name that is already there (a file or a planted link), removed with their owner.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "engine/fields/directory_images.h"
#include "platform/text/utf.h"

namespace drelm::engine::fields {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DirectoryImageFiles, NewPrivateFilesBesideExistingNamesAndLinks) {
  const fs::path folder = fs::temp_directory_path() / ("photos-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  // A file already under the first name, and a link planted on the second.
  const fs::path taken = folder / "qe4bf5401a.jpg";
  std::ofstream(taken) << "older";
  const fs::path victim = folder / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, folder / "qe4bf5401-1a.jpg");

  std::set<std::string> made;
  {
    DirectoryImageFiles files(folder.string());
    const uint8_t bytes[] = {0xFF, 0xD8, 0xFF, 0xD9};
    for (int i = 0; i < 3; ++i) {
      const auto image = files.Create(bytes, insert::NoOpSink());
      ASSERT_TRUE(image);
      const fs::path path = platform::text::Utf16ToUtf8(image->path);
      const std::string name = path.filename().string();
      EXPECT_TRUE(name.starts_with("qe4bf5401") && name.ends_with("a.jpg")) << name;
      EXPECT_FALSE(fs::is_symlink(path)) << name;
      EXPECT_EQ(ReadAll(path), std::string("\xFF\xD8\xFF\xD9", 4));
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      made.insert(path.string());
    }
    EXPECT_EQ(made.size(), 3u);
    EXPECT_EQ(made.count(taken.string()), 0u);
  }
  EXPECT_EQ(ReadAll(taken), "older");
  EXPECT_EQ(ReadAll(victim), "keep");
  for (const std::string& path : made) EXPECT_FALSE(fs::exists(path)) << "removed with the owner";
  fs::remove_all(folder);
}

}  // namespace
}  // namespace drelm::engine::fields
