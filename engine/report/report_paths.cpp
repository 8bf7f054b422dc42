// report_paths.cpp - DRELM_ROOT paths and the computer's names.
#include "engine/report/report_paths.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/util/local_host.h"
#include "platform/text/utf.h"

namespace drelm::engine::report {

std::string RootPath(std::string_view relative) {
  const char* root = std::getenv("DRELM_ROOT");
  std::string path = root != nullptr ? root : "";
  while (!path.empty() && path.back() == '/') path.pop_back();
  path += '/';
  path += relative;
  return path;
}

std::u16string SystemLogFolder() { return platform::text::Utf8ToUtf16(RootPath("var/log/drelm")); }

std::u16string JoinPath(std::u16string_view folder, std::u16string_view name) {
  std::u16string path(folder);
  if (!path.empty() && path.back() != u'/') path += u'/';
  path += name;
  return path;
}

std::string_view Utf8Prefix(std::string_view text, size_t bytes) noexcept {
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

std::string ComputerShortName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  const std::string full(name);
  return full.substr(0, full.find('.'));
}

std::optional<std::u16string> ComputerDnsDomain() {
  const auto names = util::GetLocalHostNames();
  if (!names) return std::nullopt;
  const size_t dot = names->fullName.find(u'.');
  return dot == std::u16string::npos ? std::u16string() : names->fullName.substr(dot + 1);
}

}  // namespace drelm::engine::report
