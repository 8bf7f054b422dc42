// log_monitor.cpp - the log monitor: a mail to the administrator when a configured text occurs
// in a logged format text.
//
// The mail is queued, never sent on the logging thread. A per-text time stamp limits the mails
// to one per text every five minutes, so a text that a busy engine logs for every message
// cannot flood the administrator. A thread-local guard keeps lines logged by the monitor's own
// work (the queue may log) from entering the monitor again.
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/strings/strings.h"
#include "engine/report/engine_log.h"
#include "engine/report/log_settings.h"
#include "engine/report/mail_queue.h"
#include "engine/report/notify_mail.h"
#include "platform/text/utf.h"

namespace drelm::engine::report {

namespace {

constexpr auto kMonitorInterval = std::chrono::minutes(5);

thread_local bool t_inMonitor = false;

std::mutex g_sentMutex;
std::unordered_map<std::string, std::chrono::steady_clock::time_point> g_sent;

// TakeSendSlot - true when text has not sent a mail in the last five minutes (and notes now).
bool TakeSendSlot(const std::string& text) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(g_sentMutex);
  auto [it, fresh] = g_sent.try_emplace(text, now);
  if (!fresh) {
    if (now - it->second < kMonitorInterval) return false;
    it->second = now;
  }
  return true;
}

// GuardReset - clears the re-entry flag on every way out.
struct GuardReset {
  ~GuardReset() { t_inMonitor = false; }
};

}  // namespace

void RunLogMonitor(const char* format) {
  if (t_inMonitor || format == nullptr) return;
  t_inMonitor = true;
  GuardReset reset;
  try {
    const auto settings = CurrentLogSettings();
    if (settings->monitorText.empty() || settings->adminEmail.empty()) return;
    if (common::StrFindNoCase(format, settings->monitorText.c_str()) == nullptr) return;
    if (!TakeSendSlot(settings->monitorText)) return;
    QueuedMail mail;
    mail.to = platform::text::Utf16ToUtf8(settings->adminEmail);
    mail.from = ManagerAddress(settings->mailDomain);
    mail.subject = kMonitorMailSubject;
    mail.textBody =
        "The Drelm Disclaimer log monitor has been triggered due to the following string:\r\n\r\n  " +
        settings->monitorText + "\r\n";
    (void)EngineMailSubmitter()->Enqueue(std::move(mail));
  } catch (...) {
    // The monitor never fails the line that was logged.
  }
}

void ResetLogMonitor() noexcept {
  std::lock_guard lock(g_sentMutex);
  g_sent.clear();
}

}  // namespace drelm::engine::report
