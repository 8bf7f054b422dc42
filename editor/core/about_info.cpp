// about_info.cpp - the about box's texts.
#include "editor/core/about_info.h"

#include <sys/utsname.h>

#include <fstream>
#include <iterator>

#include "common/registry/registry.h"
#include "platform/registry/registry.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::editor {
namespace {

constexpr size_t kMaxSystemText = 512;
constexpr size_t kMaxRegisteredName = 256;

// Unquoted - an os-release value without its quotes.
std::string_view Unquoted(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

std::u16string WorkingCopyText(const char16_t* name) {
  char16_t text[kMaxRegisteredName] = {};
  common::RegReadStringOrEmpty(platform::registry::HKEY_LOCAL_MACHINE, kWorkingCopyKey, name, text,
                               kMaxRegisteredName);
  return text;
}

}  // namespace

std::u16string SystemDescription(std::string_view os_release, std::string_view kernel) {
  std::string name = "Linux";
  size_t at = 0;
  while (at < os_release.size()) {
    size_t end = os_release.find('\n', at);
    if (end == std::string_view::npos) end = os_release.size();
    const std::string_view line = os_release.substr(at, end - at);
    if (line.rfind("PRETTY_NAME=", 0) == 0) name = std::string(Unquoted(line.substr(12)));
    at = end + 1;
  }
  std::string text = kernel.empty() ? name : name + " (kernel " + std::string(kernel) + ")";
  std::u16string wide = platform::text::Utf8ToUtf16(text);
  if (wide.size() > kMaxSystemText) wide.resize(kMaxSystemText);
  return wide;
}

AboutInfo ReadAboutInfo(const EditorVersion& v) {
  AboutInfo info;
  info.product = platform::text::FormatString(u"%s version %d.%d.%d %s", u"Drelm Disclaimer", 4, 1, 0, u"");
  if (v.major != 0 || v.minor != 0 || v.build != 0 || v.revision != 0) {
    info.editor_version =
        platform::text::FormatString(u"Editor version %d.%d.%d.%d", v.major, v.minor, v.build, v.revision);
  }
  info.user_name = WorkingCopyText(u"User name");
  info.company_name = WorkingCopyText(u"Company name");
  std::ifstream in("/etc/os-release");
  const std::string os_release((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  utsname names{};
  info.system = SystemDescription(os_release, uname(&names) == 0 ? names.release : "");
  return info;
}

}  // namespace drelm::editor
