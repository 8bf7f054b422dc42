// about_info.cpp - the about box's texts.
#include "editor/core/about_info.h"

#include "common/dialogs/file_dialog.h"
#include "common/dialogs/version.h"
#include "common/registry/product_key.h"
#include "common/registry/registry.h"
#include "platform/registry/registry.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::editor {
namespace {

constexpr size_t kMaxSystemText = 512;
constexpr size_t kMaxRegisteredName = 256;

// Reads one value under kWorkingCopyKey into a fixed buffer. The buffer starts zeroed, so it reads
// as an empty string if nothing is written to it.
std::u16string WorkingCopyText(const char16_t* name) {
  char16_t text[kMaxRegisteredName] = {};
  common::RegReadStringOrEmpty(platform::registry::HKEY_LOCAL_MACHINE, kWorkingCopyKey, name, text,
                               kMaxRegisteredName);
  return text;
}

// Unlike WorkingCopyText, this sets no length limit: the read hands back its own buffer, which
// text owns and frees on return.
std::u16string ProductKeyText(const char16_t* name) {
  std::unique_ptr<char16_t[]> text;
  (void)common::RegReadString(platform::registry::HKEY_LOCAL_MACHINE, common::kProductKey, name, &text);
  // The result code is dropped, so the pointer alone tells whether there is a value; building a
  // u16string from null would be undefined.
  return text ? std::u16string(text.get()) : std::u16string();
}

}  // namespace

AboutInfo ReadAboutInfo(const EditorVersion& v) {
  AboutInfo info;
  // The product version is fixed here as 4.1.0; v feeds only the editor line below.
  info.product = platform::text::FormatString(u"%s version %d.%d.%d %s", u"Drelm Disclaimer", 4, 1, 0, u"");
  if (v.major != 0 || v.minor != 0 || v.build != 0 || v.revision != 0) {
    info.editor_version =
        platform::text::FormatString(u"Editor version %d.%d.%d.%d", v.major, v.minor, v.build, v.revision);
  }
  info.user_name = WorkingCopyText(u"User name");
  info.company_name = WorkingCopyText(u"Company name");
  info.product_page = ProductKeyText(u"Product web page");
  info.comments = ProductKeyText(u"Comments address");
  // The service installed beside the editor, as the product key names the folder.
  const std::u16string folder = ProductKeyText(u"Installation path");
  if (!folder.empty()) {
    const std::u16string service = common::JoinPath(folder, u"harnwick");
    // Without a readable version, service_version is left as it was and the rest is still filled
    // in.
    if (auto s = common::ReadFileVersion(platform::text::Utf16ToUtf8(service))) {
      info.service_version = platform::text::FormatString(u"Service version %d.%d.%d.%d", s->major, s->minor, s->build,
                                                          s->revision);
    }
  }
  std::u16string system = platform::text::Utf8ToUtf16(common::RunningSystemVersionText());
  // The limit counts UTF-16 units, so it is applied after the conversion from UTF-8.
  if (system.size() > kMaxSystemText) system.resize(kMaxSystemText);
  info.system = system;
  return info;
}

}  // namespace drelm::editor
