// Folders listed and paths chosen stay inside the listing's roots.
#include "common/dialogs/folder_listing.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/text/utf.h"

namespace drelm::common {
namespace {

namespace fs = std::filesystem;
using platform::text::Utf8ToUtf16;

// Builds a small tree on disk for each test and checks that listing, opening and saving stay
// inside the root "exports". The folder "secret" beside it is the place that must stay out of
// reach, by "..", by a sibling path or by a link. The tests share only the two paths held here,
// and the tree is removed after each test, so they can run in any order.
class FolderListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/drelm-listing-XXXXXX";
    // mkdtemp writes the final name into its argument, hence the array. The path is made canonical
    // because the tests compare it with resolved paths, which would differ if /tmp were itself a
    // link.
    top_ = fs::canonical(mkdtemp(pattern));
    root_ = top_ / "exports";
    fs::create_directories(root_ / "site.d");
    fs::create_directories(top_ / "secret");
    std::ofstream(root_ / "a.bin") << "a";
    std::ofstream(root_ / "B.BIN") << "b";
    std::ofstream(root_ / "c.txt") << "c";
    std::ofstream(top_ / "secret" / "key") << "k";
    // Three links lead out of the root, to a folder, to a file and to nothing; the two after them
    // stay inside. "key.bin" and "dangling.bin" match the *.bin pattern, so only their targets can
    // keep them out of the list.
    fs::create_symlink(top_ / "secret", root_ / "link");
    fs::create_symlink(top_ / "secret" / "key", root_ / "key.bin");
    fs::create_symlink(top_ / "nowhere", root_ / "dangling.bin");
    fs::create_symlink(root_ / "site.d", root_ / "inner");
    fs::create_symlink(root_ / "a.bin", root_ / "same.bin");
  }
  // remove_all deletes links themselves and does not follow them.
  void TearDown() override { fs::remove_all(top_); }
  fs::path top_, root_;
};

TEST_F(FolderListingTest, ListsFoldersFirstAndFilesOfThePattern) {
  FolderListing listing({root_, top_ / "missing"});
  // A root that does not exist is dropped without failing the others.
  ASSERT_EQ(listing.Roots(), std::vector<fs::path>{root_});
  // The pattern ignores case, so "B.BIN" is found, and it filters files only: folders are listed
  // whatever their name.
  auto entries = listing.List(root_, u"*.bin");
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name + (e.folder ? "/" : ""));
  // Links that lead out of the roots (to a folder, to a file, nowhere) are not shown; links
  // within them are.
  EXPECT_EQ(names, (std::vector<std::string>{"inner/", "site.d/", "B.BIN", "a.bin", "same.bin"}));
  // The five entries above and "c.txt".
  EXPECT_EQ(listing.List(root_, u"*.*")->size(), 6u);
}

TEST_F(FolderListingTest, RefusesEverythingOutsideTheRoots) {
  FolderListing listing({root_});
  const struct {
    const char* name;
    fs::path folder;
  } refused[] = {{"parent", root_ / ".."}, {"sibling", top_ / "secret"}, {"link out", root_ / "link"},
                 {"prefix of a root's name", top_ / "exp"}, {"file", root_ / "a.bin"}};
  // Each refusal must be nullopt from both calls, not an empty list. "exp" is the start of the
  // name "exports", which a plain comparison of text prefixes would let through.
  for (const auto& c : refused) {
    EXPECT_EQ(listing.Folder(c.folder), std::nullopt) << c.name;
    EXPECT_EQ(listing.List(c.folder, u""), std::nullopt) << c.name;
  }
  // ".." is resolved before the check, so a path that goes down and comes back to the root is
  // accepted.
  EXPECT_EQ(listing.Folder(root_ / "site.d" / ".."), root_);
}

TEST_F(FolderListingTest, OpenAndSavePathsStayInTheFolder) {
  FolderListing listing({root_});
  const std::u16string root = Utf8ToUtf16(root_.string());
  EXPECT_EQ(listing.OpenPaths(root_, {u"a.bin", u"c.txt"}),
            (std::vector<std::u16string>{root + u"/a.bin", root + u"/c.txt"}));
  // The answer keeps the link's own name and not that of its target.
  EXPECT_EQ(listing.OpenPaths(root_, {u"same.bin"}), std::vector<std::u16string>{root + u"/same.bin"});
  // Each bad name comes with the good "a.bin": one bad name refuses the whole selection instead of
  // being left out.
  for (const char16_t* bad : {u"../secret/key", u"key.bin", u"dangling.bin", u"site.d", u"missing.bin", u"..", u""})
    EXPECT_EQ(listing.OpenPaths(root_, {u"a.bin", bad}), std::nullopt) << platform::text::Utf16ToUtf8(bad);
  // A file to save need not exist yet, and the extension is added to the typed name.
  EXPECT_EQ(listing.SavePath(root_ / "site.d", u"new", u".bin"), root + u"/site.d/new.bin");
  EXPECT_EQ(listing.SavePath(root_, u"a.bin", u".bin"), root + u"/a.bin");  // overwrite is the dialog's to confirm
  // "key" is refused only once its extension is added: it becomes "key.bin", the link that leads
  // out. "sub/x" shows that a name may not carry a folder.
  for (const char16_t* bad : {u"../x", u"key", u".", u"sub/x"})
    EXPECT_EQ(listing.SavePath(root_, bad, u".bin"), std::nullopt) << platform::text::Utf16ToUtf8(bad);
  EXPECT_EQ(listing.SavePath(top_ / "secret", u"x", u".bin"), std::nullopt);
}

}  // namespace
}  // namespace drelm::common
