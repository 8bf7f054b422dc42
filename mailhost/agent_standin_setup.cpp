// agent_standin_setup.cpp - see agent_standin_setup.h.
#include "mailhost/agent_standin_setup.h"

#include <string>

#include "common/disclaimer/disclaimer_record.h"
#include "common/registry/registry.h"
#include "engine/config/config_values.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace {

namespace reg = drelm::platform::registry;
using drelm::engine::config::kLiveKey;

bool SetNumber(const std::u16string& subkey, const char16_t* name, uint32_t value) {
  std::u16string path = kLiveKey;
  if (!subkey.empty()) path += u"\\" + subkey;
  return drelm::common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, path.c_str(), name, value) == 1;
}

bool SetText(const std::u16string& subkey, const char16_t* name, const std::u16string& text) {
  const std::u16string path = std::u16string(kLiveKey) + u"\\" + subkey;
  return drelm::common::RegWriteString(reg::HKEY_LOCAL_MACHINE, path.c_str(), name,
                                       text.c_str()) == 1;
}

constexpr uint32_t kBottomOnly = 0;

bool Write(const char* const* domains, int count) {
  const std::u16string bottom = drelm::platform::text::W(AGENT_STANDIN_DISCLAIMER);
  const std::u16string htmlBottom = u"<p style=\"font-size:small\">" + bottom + u"</p>";
  if (!SetNumber(u"", u"Status", 2) || !SetNumber(u"Status", u"Com up time", 1)) return false;
  reg::RegTransaction transaction;
  if (transaction.Begin(reg::HKEY_LOCAL_MACHINE) != 0) return false;
  // The plain text stands on lines of its own below a body that may end without a line break.
  const std::u16string plainBottom = u"\r\n\r\n" + bottom + u"\r\n";
  if (!drelm::common::WriteDisclaimerRecord(0, 0, false, u"", u"", plainBottom, u"Default", 0,
                                            kBottomOnly) ||
      !drelm::common::WriteDisclaimerRecord(1, 0, false, u"", u"", htmlBottom, u"Default", 0,
                                            kBottomOnly)) {
    return false;
  }
  if (transaction.Commit() != 0) return false;
  if (!SetNumber(u"Domains", u"Count", static_cast<uint32_t>(count))) return false;
  for (int i = 0; i < count; ++i) {
    const std::u16string entry = u"Domains\\" + drelm::platform::text::W(std::to_string(i));
    if (!SetText(entry, u"DomainName", drelm::platform::text::W(domains[i]))) return false;
  }
  return true;
}

}  // namespace

extern "C" int AgentStandinWriteDefaultConfiguration(const char* const* domains, int count) {
  try {
    return Write(domains, count) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}
