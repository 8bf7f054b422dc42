// Disclaimer pictures: generated names, embedding beside the HTML body, removal of the pictures
// of an earlier pass anywhere in the tree, and the directory pictures' files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bodies_fixture.h"
#include "common/codecs/checksum.h"
#include "engine/bodies/disclaimer_images.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::bodies {
namespace {

using testing::BodyEnv;
using testing::Mail;
using testing::TempFile;
using platform::text::Utf16ToUtf8;
using platform::text::W;

// ImageParts - (file name, content id, parent media type) of every part named with the prefix.
struct ImagePart {
  std::string name;
  std::string contentId;
  std::string parent;
};
std::vector<ImagePart> ImageParts(std::string_view bytes) {
  std::vector<ImagePart> out;
  std::optional<MimeMessage> message = MimeMessage::Parse(bytes);
  if (!message) return out;
  mime::WalkParts(message->Root(), [&](GMimeObject* part, GMimeMultipart* parent, size_t) {
    if (!GMIME_IS_PART(part)) return true;
    const char* name = g_mime_part_get_filename(GMIME_PART(part));
    if (name && std::string_view(name).rfind("qe4bf5401", 0) == 0) {
      const char* id = g_mime_object_get_content_id(part);
      out.push_back({name, id ? id : "", parent ? mime::MediaType(GMIME_OBJECT(parent)) : ""});
    }
    return true;
  });
  return out;
}

TEST(DisclaimerImages, GeneratedNames) {
  struct Case {
    const char16_t* path;
    const char16_t* tail;
  } const cases[] = {
      {u"/srv/images/logo.gif", u".gif"},
      {u"/srv/images/logo.big.PNG", u".PNG"},
      {u"/srv/images/logo", u"logo"},  // no extension: the whole file name
  };
  for (const Case& c : cases) {
    const std::u16string path(c.path);
    const uint32_t crc = common::Crc32(path.data(), path.size() * 2);
    EXPECT_EQ(EmbeddedImageName(path),
              platform::text::FormatString(u"qe4bf5401%Xie0", crc) + c.tail)
        << Utf16ToUtf8(path);
  }
}

TEST(DisclaimerImages, EarlierPicturesGoAndTheRecordsPicturesComeBesideTheHtml) {
  const TempFile picture("GIF89a-picture", ".gif");
  BodyEnv env;
  const std::vector<domains::DisclaimerImageList> images = {{{W(picture.Path()), u"logo@drelm"}}};
  env.settings.htmlImages = images;
  // An earlier pass left two adjacent pictures, one inside a nested related part.
  const std::string in = Mail(
      {"From: a@example.com", "MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=m", "",
       "--m", "Content-Type: multipart/related; boundary=r", "", "--r",
       "Content-Type: text/html; charset=utf-8", "", "<p>Hi <img src=\"cid:logo@drelm\"></p>", "--r",
       "Content-Type: image/gif; name=\"qe4bf5401ABCie0.gif\"", "Content-ID: <logo@drelm>",
       "Content-Disposition: inline; filename=\"qe4bf5401ABCie0.gif\"",
       "Content-Transfer-Encoding: base64", "", "R0lG", "--r",
       "Content-Type: image/gif", "Content-Disposition: inline; filename=\"QE4BF5401DEFie0.gif\"",
       "Content-Transfer-Encoding: base64", "", "R0lG", "--r--", "--m",
       "Content-Type: application/pdf", "Content-Disposition: attachment; filename=\"a.pdf\"",
       "Content-Transfer-Encoding: base64", "", "JVBERg==", "--m--"});
  const std::string out = env.Run(in);
  const std::vector<ImagePart> parts = ImageParts(out);
  ASSERT_EQ(parts.size(), 1u) << out;
  EXPECT_EQ(parts[0].name, Utf16ToUtf8(EmbeddedImageName(W(picture.Path()))));
  EXPECT_EQ(parts[0].contentId, "logo@drelm");
  EXPECT_EQ(parts[0].parent, "multipart/related");
  EXPECT_TRUE(env.insertEnv.sink.Logged("Embedded image"));
  EXPECT_EQ(testing::CheckBodies(in, out, true), "");
}

TEST(DisclaimerImages, HtmlRootIsWrappedAndDirectoryPictureFilesAreDeleted) {
  const std::string photo = "/tmp/drelm-bodies-photo-" + std::to_string(getpid()) + ".jpg";
  std::ofstream(photo, std::ios::binary) << "JFIF-bytes";
  BodyEnv env;
  env.details.directoryImages.push_back({W(photo), u"photo1"});
  const std::string in = Mail({"From: a@example.com", "MIME-Version: 1.0",
                               "Content-Type: text/html; charset=us-ascii", "", "<p>Hi</p>"});
  const std::string out = env.Run(in);
  const std::vector<ImagePart> parts = ImageParts(out);
  ASSERT_EQ(parts.size(), 1u) << out;
  EXPECT_EQ(parts[0].contentId, "photo1");
  EXPECT_EQ(parts[0].parent, "multipart/related");
  EXPECT_FALSE(std::filesystem::exists(photo));
  EXPECT_EQ(testing::CheckBodies(in, out, true), "");
}

TEST(DisclaimerImages, NothingToRemoveLeavesTheMessageAlone) {
  const std::string in = Mail({"From: a@example.com", "MIME-Version: 1.0",
                               "Content-Type: multipart/related; boundary=r", "", "--r",
                               "Content-Type: text/html", "", "<p>Hi</p>", "--r",
                               "Content-Type: image/gif; name=logo.gif", "", "GIF", "--r--"});
  std::optional<MimeMessage> message = MimeMessage::Parse(in);
  ASSERT_TRUE(message);
  BodyPass pass;
  insert::InsertSink& sink = insert::NoOpSink();
  EXPECT_FALSE(RemoveEmbeddedImages(*message, pass, sink));
  EXPECT_EQ(message->Serialise(), in);
  // A missing picture file changes nothing either.
  EXPECT_EQ(EmbedImages(*message, g_mime_multipart_get_part(GMIME_MULTIPART(message->Root()), 0),
                        u"/nonexistent/pic.gif", u"x", pass, sink),
            insert::kEFail);
  EXPECT_EQ(message->Serialise(), in);
}

}  // namespace
}  // namespace drelm::engine::bodies
