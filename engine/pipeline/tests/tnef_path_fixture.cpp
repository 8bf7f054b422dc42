// tnef_path_fixture.cpp - see tnef_path_fixture.h.
#include "tnef_path_fixture.h"

#include <fstream>
#include <string_view>

#include "common/base64.h"
#include "common/disclaimer_record.h"
#include "engine/config/settings_callouts.h"
#include "engine/config/settings_state.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace drelm::engine::pipeline::testing {

using tnef::testing::Bytes;
namespace reg = platform::registry;

const std::string kPicture = std::string("\x89PNG\r\n\x1a\n", 8) + "drelm picture bytes";

namespace {

std::string Base64Lines(std::string_view bytes) {
  std::string encoded((bytes.size() + 2) / 3 * 4 + 1, '\0');
  encoded.resize(common::Base64Encode(encoded.data(), encoded.size(), bytes.data(), bytes.size()));
  std::string out;
  for (size_t i = 0; i < encoded.size(); i += 76) out += encoded.substr(i, 76) + "\r\n";
  return out;
}

}  // namespace

std::string CorrelationKey(const Bytes& stream) {
  tnef::TnefStream decoded;
  if (tnef::testing::Decode(stream, decoded, 0, 1) != 0) return {};
  const auto* values = tnef::TnefFindMapiProperty(&decoded.messageProperties, 0x007F0102u);
  if (!values || values->empty()) return {};
  std::string key(values->front().data.begin(),
                  values->front().data.begin() + values->front().size);
  while (!key.empty() && key.back() == '\0') key.pop_back();
  return key;
}

std::string Winmail(const Bytes& stream) {
  std::string message =
      "From: sender@drelm.test\r\nTo: reader@example.org\r\nSubject: TNEF sample\r\n"
      "MIME-Version: 1.0\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
      "Content-Transfer-Encoding: base64\r\n";
  const std::string key = CorrelationKey(stream);
  if (!key.empty()) message += "X-MS-TNEF-Correlator: " + key + "\r\n";
  return message + "\r\n" +
         Base64Lines(std::string_view(reinterpret_cast<const char*>(stream.data()), stream.size()));
}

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
