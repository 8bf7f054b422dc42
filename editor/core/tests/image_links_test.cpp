// The image-link check of HTML disclaimers and the HTML document the editor writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "editor/core/html_document.h"
#include "editor/core/image_links.h"
#include "platform/text/utf.h"

namespace drelm::editor {
namespace {

// Runs CheckImageLinks and BuildHtmlDocument on tables of input with exact expected results. The
// link check answers nullopt when it has no objection and otherwise the text of one problem, so
// the rows compare whole messages. Its fixture makes real files with chosen permissions, because
// the answers depend on what is on disk; the rows splice in those paths and so are built in the
// test bodies, after SetUp. The document builder needs no files: it is given UTF-16 text, and the
// bytes it returns are compared from the first to the last.
class ImageLinkCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("drelm-images-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    readable_ = (dir_ / "open logo.gif").string();
    // A file deeper than 260 characters, with a name that needs UTF-8 in an address.
    deep_ = (dir_ / std::string(250, 'd') / "caf\u00e9.gif").string();
    // An output stream does not create folders, so the one with the 250-letter name must exist
    // before the file is opened.
    std::filesystem::create_directories(std::filesystem::path(deep_).parent_path());
    std::ofstream(deep_) << "GIF89a";
    ::chmod(deep_.c_str(), 0644);
    std::ofstream(readable_) << "GIF89a";
    ::chmod(readable_.c_str(), 0644);
    // The test process owns this file and could open it; the link is a problem because mode 0600
    // lacks the read bits for the group and for everyone.
    hidden_ = (dir_ / "private.gif").string();
    std::ofstream(hidden_) << "GIF89a";
    ::chmod(hidden_.c_str(), 0600);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::optional<std::u16string> Check(const std::string& html) {
    return CheckImageLinks(platform::text::W(html));
  }

  std::filesystem::path dir_;
  std::string readable_;
  std::string hidden_;
  std::string deep_;
};

TEST_F(ImageLinkCheck, LinksThatTheEngineCanFollowPass) {
  for (const std::string& html : std::vector<std::string>{
           "<IMG SRC=\"http://example.com/logo.gif\">", "<img src='HTTPS://example.com/a.png'>",
        "<img src=\"{Picture}\">", "<img src=\"file://" + readable_ + "\">",
        "<img src=\"" + readable_ + "\">",
        "<img src=\"file://" + dir_.string() + "/open%20logo.gif\">",
        "<img src='file://" + dir_.string() + "/" + std::string(250, 'd') + "/caf%C3%A9.gif'>",
        "<img src='" + deep_ + "'>", "<img alt=x src=unquoted/relative.gif>",
        "<p>no images</p>", "<img src=\"unterminated"})
    EXPECT_EQ(Check(html), std::nullopt) << html;
}

TEST_F(ImageLinkCheck, FirstProblemIsReported) {
  // The "is incorrect" and data: messages quote at most the first 19 characters of a link, while
  // the permission message gives the path whole. In the last row {ok} passes, bad1 is reported and
  // bad2 goes unmentioned.
  struct Row {
    std::string html;
    std::u16string problem;
  } rows[] = {
      {"<img src=\"images/logo.gif\">", u"Embedded image link 'images/logo.gif' is incorrect"},
      {"<img src='a/very/long/relative/path/logo.gif'>",
       u"Embedded image link 'a/very/long/relativ' is incorrect"},
      {"<img src=\"file:///C:/My%20Pictures/logo.gif\">",
       u"The image 'C:\\My Pictures\\logo.gif' could not be found."},
      {"<img src=\"" + dir_.string() + "/gone.gif\">",
       u"The image '" + platform::text::W(dir_.string()) + u"/gone.gif' could not be found."},
      {"<img src=\"" + hidden_ + "\">",
       u"Embedded image link '" + platform::text::W(hidden_) +
           u"' cannot be read by the mail service: the file needs read permission for the group 'drelm' or "
           u"for everyone"},
      {"<img src=\"data:image/png;base64,iVBORw0KGgo=\">",
       u"Embedded image link 'data:image/png;base' holds the picture itself (a data: address), "
       u"which many mail programs do not show; link to an image file instead"},
      {"<img src=\"" + dir_.string() + "/" + std::string(250, 'd') + "/gone.gif\">",
       u"The image '" + platform::text::W(dir_.string() + "/" + std::string(250, 'd')) +
           u"/gone.gif' could not be found."},
      {"<img src=\"{ok}\"><img src=\"bad1\"><img src=\"bad2\">",
       u"Embedded image link 'bad1' is incorrect"},
  };
  for (const Row& row : rows) EXPECT_EQ(Check(row.html), row.problem) << row.html;
}

struct BuilderCase {
  const char* name;
  std::u16string source;
  std::string charset;
  std::string body;
};

class HtmlDocumentTable : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(HtmlDocumentTable, DeclaredSetMatchesTheBytes) {
  const BuilderCase& c = GetParam();
  EXPECT_EQ(BuildHtmlDocument(c.source, "4.1.0.7"),
            "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n"
            "<HTML><HEAD>\r\n"
            "<META http-equiv=Content-Type content=\"text/html; charset=" +
                c.charset +
                "\">\r\n"
                "<META content=\"LornHTML 4.1.0.7\" name=generator>\r\n"
                "</HEAD>\r\n<BODY>\r\n" +
                c.body + "</BODY>\r\n</HTML>\r\n");
}

// U+00FF is the last character that fits one iso-8859-1 byte, so it stays FF; U+20AC does not fit,
// and the document is declared utf-8 and carries E2 82 AC.
INSTANTIATE_TEST_SUITE_P(
    Editor, HtmlDocumentTable,
    ::testing::Values(BuilderCase{"Ascii", u"<p>Hi</p>", "iso-8859-1", "<p>Hi</p>"},
                      BuilderCase{"Latin1", u"caf\u00e9", "iso-8859-1", "caf\xE9"},
                      BuilderCase{"YWithDiaeresis", u"\u00ff", "iso-8859-1", "\xFF"},
                      BuilderCase{"Euro", u"\u20ac", "utf-8", "\xE2\x82\xAC"},
                      BuilderCase{"Empty", u"", "iso-8859-1", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drelm::editor
