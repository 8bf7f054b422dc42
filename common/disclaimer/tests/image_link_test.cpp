// Reading the local file of an image link, as the editor's check and the engine's embedding
// both do.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/disclaimer/image_link.h"
#include "platform/text/utf.h"

namespace drelm::common {
namespace {

// Runs a table of links through ImageLinkFilePath and compares each result with the expected path.
// Escapes must decode to the same accented letter from UTF-8 (%C3%A9) or a lone windows-1252 byte
// (%E9), while a percent sign without hex digits stays as written. Other hosts, web and data
// addresses, fields and relative or empty links must give no path.
TEST(ImageLinkFilePath, LinuxPathsDecodedWholeOthersAreNoFile) {
  // The five characters of /srv/ make this 305 long, and /x.png in its row brings the path to 311.
  const std::u16string long_dir = u"/srv/" + std::u16string(300, u'd');
  const struct {
    const char* name;
    std::u16string link;
    // nullopt means no local file, which the comparison keeps apart from an empty path.
    std::optional<std::u16string> path;
  } cases[] = {
      {"file address", u"file:///srv/img/logo.png", u"/srv/img/logo.png"},
      {"absolute path", u"/srv/img/logo.png", u"/srv/img/logo.png"},
      {"scheme in any case", u"FILE:///srv/a.png", u"/srv/a.png"},
      {"blank, plus and UTF-8 decoded", u"file:///srv/caf%C3%A9%20a%2Bb.png", u"/srv/caf\u00e9 a+b.png"},
      {"plain path decoded too", u"/srv/a%20b.png", u"/srv/a b.png"},
      {"byte that is not UTF-8 is windows-1252", u"/srv/caf%E9.png", u"/srv/caf\u00e9.png"},
      {"lone percent kept", u"/srv/100%.png", u"/srv/100%.png"},
      {"percent without hex kept", u"/srv/%zz.png", u"/srv/%zz.png"},
      {"line breaks dropped", u"file:///srv/\r\nimg.png", u"/srv/img.png"},
      {"longer than 260 characters, whole", u"file://" + long_dir + u"/x.png", long_dir + u"/x.png"},
      {"drive address keeps the Windows form", u"file:///C:/My%20Pictures/a.gif", u"C:\\My Pictures\\a.gif"},
      {"drive path as it is", u"D:\\img\\x.gif", u"D:\\img\\x.gif"},
      {"network path", u"//server/share/x.png", std::nullopt},
      {"file address of another host", u"file://server/x.png", std::nullopt},
      {"web address", u"http://example.com/x.png", std::nullopt},
      {"data address", u"data:image/png;base64,AAAA", std::nullopt},
      {"field", u"{Photo}", std::nullopt},
      {"relative link", u"images/x.gif", std::nullopt},
      {"empty", u"", std::nullopt},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(ImageLinkFilePath(c.link), c.path) << c.name;
}

}  // namespace
}  // namespace drelm::common
