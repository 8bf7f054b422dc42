// Real bodies: the text parts of Python's sample messages, extracted by Python's email package,
// get the disclaimers at their places and are otherwise unchanged character for character;
// Python's HTML parser confirms where the HTML disclaimers sit in the document.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/insert/body_insertion.h"
#include "engine/insert/html_markers.h"
#include "engine/insert/insert_text.h"
#include "engine/insert/reply_separator.h"
#include "insert_fixture.h"
#include "platform/text/utf.h"

namespace drelm::engine::insert {
namespace {

namespace fs = std::filesystem;
using platform::text::W;
using testing::U8;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kSampleDir = "/usr/lib/python3.11/test/test_email/data";
// The helper script is located through a macro set by the build, so the test does not depend on
// the working directory.
const std::string kHelper = std::string(DRELM_TEST_DIR) + "/email_parts.py";

// TempDir - a private folder, removed with everything in it.
class TempDir {
 public:
  // mkdtemp replaces the X characters in place, so it needs a writable buffer. The path is stored
  // once the folder exists; if creation fails, the constructor throws and no destructor runs.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "drelm-insert-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // The overload with an error code keeps a failed deletion from throwing out of the destructor.
    fs::remove_all(path_, ignored);
  }
  // A copy would delete the folder while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// RunCommand - the standard output of a command and its exit status.
std::pair<std::string, int> RunCommand(const std::string& command) {
  struct Closer {
    int* status;
    // pclose waits for the command to end and returns its wait status. This is 0 for a successful
    // exit, the one value the tests compare with.
    void operator()(FILE* pipe) const { *status = pclose(pipe); }
  };
  int status = -1;
  std::string out;
  {
    // The status is written when the pipe is destroyed, so the block has to close before the
    // status is returned.
    std::unique_ptr<FILE, Closer> pipe(popen(command.c_str(), "r"), Closer{&status});
    // A unique_ptr holding null does not call its deleter, so the failure is reported here
    // directly.
    if (!pipe) return {"", -1};
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0) out.append(chunk, n);
  }
  return {out, status};
}

std::string ReadFile(const fs::path& path) {
  // Binary mode keeps CR LF and lone line breaks as they are, which the comparisons character for
  // character rely on.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  // The temporary stream is flushed and closed at the end of the statement, so a command started
  // next reads the complete file.
  std::ofstream(path, std::ios::binary) << text;
}

// SampleParts - the extracted parts of one subtype, as (file name, UTF-16 text).
std::vector<std::pair<std::string, std::u16string>> SampleParts(const fs::path& dir, const std::string& subtype) {
  std::vector<std::pair<std::string, std::u16string>> parts;
  // The order of directory entries is unspecified, so the tests identify a part by its file name.
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == "." + subtype) {
      parts.emplace_back(entry.path().filename().string(), W(ReadFile(entry.path())));
    }
  }
  return parts;
}

// Each test gets its own folder and extracts the samples again, so output files of one test are
// not seen by another.
class SampleMail : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto [out, status] =
        RunCommand(std::string(kPython) + " " + kHelper + " extract " + kSampleDir + " " + dir_.Path().string());
    // A fatal failure in SetUp keeps the test body from running on an empty folder.
    ASSERT_EQ(status, 0) << "the Python email package could not read the samples";
  }
  TempDir dir_;
};

TEST_F(SampleMail, PlainTextPartsGetTheDisclaimersAndKeepEveryCharacter) {
  const auto parts = SampleParts(dir_.Path(), "plain");
  // Guards against the loop passing because few or no parts were extracted.
  ASSERT_GT(parts.size(), 40u);
  const std::u16string top = u"[Top disclaimer]\r\n", signature = u"[Signature disclaimer]\r\n",
                       bottom = u"[Bottom disclaimer]";
  for (const auto& [name, original] : parts) {
    SCOPED_TRACE(name);
    testing::InsertEnv env(6);
    // Replaces the plain-text record with texts whose lengths are known, so they can be cut out
    // again below.
    env.tables.plainText[0] = testing::Record(U8(top), U8(signature), U8(bottom), 6);
    std::u16string body = original;
    ASSERT_EQ(CreateAndAddDisclaimer(body, MailDetails{}, DisclaimerBodyType::kPlainText, env.Context()).result,
              kDisclaimerAdded);
    ASSERT_TRUE(body.starts_with(top));
    ASSERT_TRUE(body.ends_with(bottom + u"\r\n"));
    // The 2 is the CR LF after the bottom text. With 18 units of top and 19 of bottom, the middle
    // is the body's size less 39.
    std::u16string middle = body.substr(top.size(), body.size() - top.size() - bottom.size() - 2);
    const size_t at = middle.find(signature);
    ASSERT_NE(at, std::u16string::npos);
    middle.erase(at, signature.size());
    EXPECT_EQ(middle, original) << "the sender's text changed";
    // An offset equal to the original's size means that no reply was found and the signature went
    // to the end, where there is no line to check.
    if (at < original.size()) {  // before a reply: at the start of its line
      EXPECT_TRUE(at == 0 || original[at - 1] == u'\n' || original[at - 1] == u'\r') << "not at a line start";
      // The text is folded, so lower-case phrases suffice. They are looser than the separator
      // table and confirm independently that the place looks like the start of a quoted reply.
      const std::string line = U8(FoldedCopy(std::u16string_view(original).substr(at, 200)));
      const bool looksLikeReply = line.find("original message") != std::string::npos ||
                                  line.find("wrote:") != std::string::npos ||
                                  line.find("******************") != std::string::npos ||
                                  line.find("__________") != std::string::npos;
      EXPECT_TRUE(looksLikeReply) << line.substr(0, 80);
    }
  }
}

TEST_F(SampleMail, HtmlPartsGetMarkedDisclaimersInsideTheBody) {
  const auto parts = SampleParts(dir_.Path(), "html");
  ASSERT_FALSE(parts.empty());
  for (const uint32_t fix : {kDisabled, kEnabled}) {
    for (const auto& [name, original] : parts) {
      SCOPED_TRACE(name + (fix == kEnabled ? " with repair" : ""));
      testing::InsertEnv env(3);
      env.settings.fixHtmlCode = fix;
      std::u16string body = original;
      ASSERT_EQ(CreateAndAddDisclaimer(body, MailDetails{}, DisclaimerBodyType::kHtml, env.Context()).result,
                kDisclaimerAdded);

      // Taking the two marked blocks out gives the original back (the repair aside).
      std::u16string top, bottom;
      // The expected blocks are built by the production writer on empty strings with the same
      // settings, so they carry exactly the markers used in the body.
      InsertTaggedHtmlDisclaimer(top, u"<b>[TOP]</b>", env.settings);
      InsertTaggedHtmlDisclaimer(bottom, u"<u>[BOTTOM]</u>", env.settings);
      std::u16string rest = body;
      for (const std::u16string& block : {top, bottom}) {
        const size_t at = rest.find(block);
        ASSERT_NE(at, std::u16string::npos);
        rest.erase(at, block.size());
      }
      // The repair may change the markup, so with it on, the remainder is not compared and the
      // parser check below has to suffice.
      if (fix == kDisabled) {
        // A line break closes the body, added only when the body had none at its end.
        const bool closed = !original.empty() && (original.back() == u'\n' || original.back() == u'\r');
        EXPECT_EQ(U8(rest), U8(closed ? original : original + u"\r\n"));
      }

      const fs::path file = dir_.Path() / (name + ".out");
      WriteFile(file, U8(body));
      const auto [ancestors, status] = RunCommand(std::string(kPython) + " " + kHelper + " ancestors " + file.string());
      ASSERT_EQ(status, 0);
      const bool hasBody = FindNoCase(original, u"<body") != std::u16string::npos;
      const bool hasHtml = FindNoCase(original, u"<html") != std::u16string::npos;
      // Where the parser should see the blocks: inside the body if there is one or the repair is
      // on, otherwise inside html if that tag exists, otherwise at the top level with no
      // ancestors.
      const std::string where = (fix == kEnabled || hasBody) ? "html/body" : hasHtml ? "html" : "";
      // The helper prints one line for each of the two disclaimers, and both have to sit at the
      // same place.
      EXPECT_EQ(ancestors, where + "\n" + where + "\n");
    }
  }
}

}  // namespace
}  // namespace drelm::engine::insert
