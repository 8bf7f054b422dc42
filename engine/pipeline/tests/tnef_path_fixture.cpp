// tnef_path_fixture.cpp - see tnef_path_fixture.h.
#include "tnef_path_fixture.h"

#include <fstream>
#include <string_view>

#include "common/disclaimer/disclaimer_record.h"
#include "engine/config/settings_callouts.h"
#include "engine/config/settings_state.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace drelm::engine::pipeline::testing {

namespace reg = platform::registry;

// The PNG signature (no NUL in it), then the rest of the bytes.
const std::string kPicture = "\x89PNG\r\n\x1a\n"
                              "drelm picture bytes";

void TnefPathTest::SetUp() {
  PipelineTest::SetUp();
  picture_ = root_ / "logo.png";
  std::ofstream(picture_, std::ios::binary) << kPicture;
  const std::u16string html = u"<p>Drelm HTML notice caf\u00e9 \u20ac</p><img src=\"" +
                              platform::text::W(picture_.string()) + u"\">";
  reg::RegTransaction transaction;
  ASSERT_EQ(transaction.Begin(reg::HKEY_LOCAL_MACHINE), 0);
  ASSERT_TRUE(common::WriteDisclaimerRecord(0, 0, false, u"Drelm top notice", u"",
                                            u"Drelm bottom notice", u"plain", 0, 3));
  ASSERT_TRUE(common::WriteDisclaimerRecord(1, 0, false, u"", u"", html, u"html", 0, 0));
  ASSERT_EQ(transaction.Commit(), 0);
  Reload();
}

tnefmsg::TnefRewrite TnefPathTest::Rewrite(const std::string& content) {
  const config::SettingsPtr settings = config::CurrentSettings();
  config::MessageInsertContext context(settings, sink_);
  insert::MailDetails details;
  details.content = content;
  details.domainIndex = 0;
  const tnefmsg::TnefRewriteSettings rewrite{settings->removeOldImages, settings->htmlImages, {}};
  return tnefmsg::RewriteTnefContent(content, details, "reader@example.org", rewrite,
                                     context.Context());
}

}  // namespace drelm::engine::pipeline::testing
