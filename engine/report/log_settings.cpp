// log_settings.cpp - LogSettings: the load from the live key, its corrections and publication.
#include "engine/report/log_settings.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "common/log/daily_log.h"
#include "common/registry/registry.h"
#include "engine/config/config_values.h"
#include "engine/report/engine_events.h"
#include "engine/report/notify_mail.h"
#include "engine/report/statistics.h"
#include "engine/report/report_paths.h"
#include "engine/util/registry_key.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::report {

namespace reg = platform::registry;
using config::ConfigKey;
using platform::text::Utf16ToUtf8;
using platform::text::Utf8ToUtf16;

namespace {

// The published record. std::atomic<shared_ptr> keeps a reader's copy alive across a swap.
std::atomic<std::shared_ptr<const LogSettings>> g_settings{std::make_shared<const LogSettings>()};
// Rises after each publication. A load of g_settings locks and counts on the one word every
// message thread shares; a thread reads it again only when this has moved.
std::atomic<uint64_t> g_publications{0};

constexpr uint32_t kEventGeneralWarning = 0x800003FEu;
constexpr uint32_t kEventLoadFailed = 0xC000006Bu;

// Number / Text - a value of the live key through the configuration table's row and default.
int32_t Number(reg::HKEY live, ConfigKey key, std::u16string_view name) {
  const config::ConfigValue* row = config::FindConfigValue(key, name);
  return row != nullptr ? static_cast<int32_t>(config::ReadConfigNumber(live, *row)) : 0;
}
// A text that does not fit (the row's limit, or chars with the terminator, or bytes of UTF-8
// when bytes is set) is refused whole and reported: a path or an address cut short would
// point elsewhere.
std::u16string Text(reg::HKEY live, ConfigKey key, std::u16string_view name, size_t chars,
                    bool bytes = false) {
  const config::ConfigValue* row = config::FindConfigValue(key, name);
  if (row == nullptr) return {};
  size_t refused = 0;
  std::u16string text = config::ReadConfigText(live, *row, &refused);
  const size_t room = row->limit != 0 ? std::min(row->limit, chars - 1) : chars - 1;
  const size_t length = bytes ? Utf16ToUtf8(text).size() : text.size();
  if (refused == 0 && length > room) {
    refused = length;
    text = row->defaultText != nullptr ? row->defaultText : u"";
  }
  if (refused != 0)
    ReportEngineEvent(kEventGeneralWarning, kEventTypeWarning,
                      config::RefusedTextNotice(*row, refused, room,
                                                bytes ? u"bytes (UTF-8)" : u"characters"));
  return text;
}

// MailDomain - the computer's DNS domain, asked once per process (the resolver may block);
// empty when it cannot be learnt.
const std::u16string& MailDomain(bool* failed) {
  static std::once_flag once;
  static std::u16string domain;
  static bool unknown = false;
  std::call_once(once, [] {
    const auto found = ComputerDnsDomain();
    unknown = !found;
    if (found) domain = *found;
  });
  *failed = unknown;
  return domain;
}

// ShortDatePattern - the user's "sShortDate", or the default pattern.
std::u16string ShortDatePattern() {
  std::unique_ptr<char16_t[]> text;
  common::RegReadString(reg::HKEY_CURRENT_USER, u"Control Panel\\International", u"sShortDate",
                        &text);
  if (!text || text[0] == 0) return kDefaultShortDate;
  return text.get();
}

// Build - a new record from the live key, or from the copy of it given (see the header for the
// corrections).
LogSettings Build(reg::HKEY given) {
  util::RegistryKey key;
  if (!given) key.Open(config::kLiveKey);
  const reg::HKEY live = given ? given : key.Handle();
  LogSettings s;
  s.logLevel = Number(live, ConfigKey::kProduct, u"Log level");
  if (s.logLevel > 3) s.logLevel = 3;
  s.logsFolder = Text(live, ConfigKey::kSettings, u"Logs folder", kLogPathChars);
  if (s.logsFolder.empty()) s.logsFolder = SystemLogFolder();
  s.adminEmail = Text(live, ConfigKey::kSettings, u"Admin e-mail", kLogAddressChars);
  s.sendCopyEmail = Text(live, ConfigKey::kSettings, u"Send copy e-mail", kLogAddressChars);
  bool domainFailed = false;
  s.mailDomain = MailDomain(&domainFailed);
  if (domainFailed)
    ReportEngineEventResource(kEventGeneralWarning, kEventTypeWarning, kStringNoServerName);
  s.logErrors = Number(live, ConfigKey::kSettings, u"Log errors");
  s.logWarnings = Number(live, ConfigKey::kSettings, u"Log warnings");
  s.logMessages = Number(live, ConfigKey::kSettings, u"Log messages");
  s.errorProcedure = Number(live, ConfigKey::kSettings, u"Error procedure");
  s.reportExceptions = Number(live, ConfigKey::kSettings, u"Report exceptions");
  s.sendCopy = Number(live, ConfigKey::kSettings, u"Send copy");
  s.debugFolder = Text(live, ConfigKey::kProduct, u"Debug dir", kLogPathChars);
  s.archiveMail = Number(live, ConfigKey::kSettings, u"Archive mail");
  s.archiveFolder = Text(live, ConfigKey::kSettings, u"Archive folder", kLogPathChars);
  if (s.archiveFolder.empty() && s.archiveMail != 4) {
    s.archiveFolder = JoinPath(Text(live, ConfigKey::kProduct, u"Installation path", kLogPathChars),
                               u"Mail archive");
  }
  s.logMailProcessed = Number(live, ConfigKey::kSettings, u"Log mail processed");
  s.logSmtpFields = static_cast<uint32_t>(Number(live, ConfigKey::kSettings, u"Log SMTP fields"));
  s.monitorTimeout = Number(live, ConfigKey::kSettings, u"Monitor timeout");
  std::error_code noTemporary;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(noTemporary);
  s.temporaryFolder = JoinPath(noTemporary ? s.logsFolder : temporary.u16string(), u"");
  s.messageDumpLevel = Number(live, ConfigKey::kSettings, u"Message dump level");
  s.monitorText = Utf16ToUtf8(Text(live, ConfigKey::kSettings, u"Monitor log", kMonitorTextBytes,
                                    true));
  if (s.logLevel == 3) {
    s.logMailProcessed = 3;
    if (s.messageDumpLevel < 2) s.messageDumpLevel = 2;
  }
  return s;
}

// CreateArchiveFolder - makes the archive folder; a failure is reported, not fatal.
void CreateArchiveFolder(const LogSettings& s) {
  if (s.archiveMail == 4 || s.archiveFolder.empty()) return;
  std::error_code error;
  const std::filesystem::path folder(Utf16ToUtf8(s.archiveFolder));
  std::filesystem::create_directories(folder, error);
  if (error && !std::filesystem::is_directory(folder)) {
    const std::u16string text = platform::text::FormatString(
        u"Failed to create the archive directory '%ls' (error %d)", s.archiveFolder.c_str(),
        error.value());
    ReportEngineEvent(kEventGeneralWarning, kEventTypeWarning, text);
  }
}

}  // namespace

// ShortDateFormat - read from the user's store at the first call on this record's load.
const std::string& LogSettings::ShortDateFormat() const {
  std::call_once(shortDate_->once, [this] {
    char pattern[kShortDateChars];
    ConvertShortDateFormat(ShortDatePattern(), pattern, sizeof pattern);
    shortDate_->pattern = pattern;
  });
  return shortDate_->pattern;
}

// CurrentLogSettings - see the header.
std::shared_ptr<const LogSettings> CurrentLogSettings() {
  thread_local std::shared_ptr<const LogSettings> kept;
  thread_local uint64_t keptAt = 0;
  const uint64_t publications = g_publications.load(std::memory_order_acquire);
  if (!kept || keptAt != publications) {
    kept = g_settings.load();
    keptAt = publications;
  }
  return kept;
}

// PublishLogSettings - see the header.
void PublishLogSettings(LogSettings settings) {
  g_settings.store(std::make_shared<const LogSettings>(std::move(settings)));
  g_publications.fetch_add(1, std::memory_order_release);
}

// LoadLogSettings - see the header.
bool LoadLogSettings(reg::HKEY live) {
  try {
    LogSettings s = Build(live);
    CreateArchiveFolder(s);
    LoadStatistics(live);
    const int level = s.logLevel;
    PublishLogSettings(std::move(s));
    common::SetLogLevel(level);
  } catch (...) {
    // Let the failure reach the event log even when errors are silenced.
    LogSettings current = *CurrentLogSettings();
    current.logErrors = 0;
    PublishLogSettings(std::move(current));
    ReportEngineEventNoText(kEventLoadFailed, kEventTypeError);
  }
  return true;
}

// ConvertShortDateFormat - see the header.
int ConvertShortDateFormat(std::u16string_view pattern, char* output, size_t size) {
  if (output == nullptr || size == 0) return -1;
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    const char16_t c = pattern[i];
    size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    std::string piece;
    size_t used = 1;
    if (c == u'd' || c == u'D') {
      used = run >= 2 ? 2 : 1;
      piece = used == 2 ? "%d" : "%-d";
    } else if (c == u'M') {
      used = run >= 2 ? 2 : 1;
      piece = used == 2 ? "%m" : "%-m";
    } else if (c == u'y') {
      used = run >= 4 ? 4 : run >= 2 ? 2 : 1;
      piece = used == 4 ? "%Y" : used == 2 ? "%y" : "%-y";
    } else if (c == u'%') {
      piece = "%%";
    } else {
      // A surrogate pair is copied whole.
      used = (c >= 0xD800 && c < 0xDC00 && i + 1 < pattern.size()) ? 2 : 1;
      piece = Utf16ToUtf8(pattern.substr(i, used));
    }
    if (out.size() + piece.size() > size - 1) break;
    out += piece;
    i += used;
  }
  std::memcpy(output, out.data(), out.size());
  output[out.size()] = 0;
  return static_cast<int>(out.size());
}

}  // namespace drelm::engine::report
