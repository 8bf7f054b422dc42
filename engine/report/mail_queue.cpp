// mail_queue.cpp - the recording queue and the engine's current submitter.
#include "engine/report/mail_queue.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "engine/report/report_paths.h"
#include "engine/report/unique_file.h"

namespace drelm::engine::report {

namespace {

// Holds the engine's one process-wide submitter behind a mutex and implements the queue that
// records mails instead of sending them. Enqueue writes a spool file of prefixed header lines, a
// blank line and the body; ReadSpooledMails parses the same layout, so the two must change
// together. The accessors hand out shared ownership, so a caller can finish with a queue that has
// meanwhile been replaced.
std::mutex g_submitterMutex;
std::shared_ptr<MailSubmitter> g_submitter;
bool g_installed = false;  // under g_submitterMutex

// Header - a header line's value, with line breaks taken out so it stays one line.
std::string HeaderValue(std::string value) {
  // Each break character becomes its own blank, so "a\r\nb" turns into "a", two blanks and "b". A
  // break left in a subject could end the header block early when the file is read back.
  std::replace(value.begin(), value.end(), '\r', ' ');
  std::replace(value.begin(), value.end(), '\n', ' ');
  return value;
}

}  // namespace

bool RecordingMailQueue::Enqueue(QueuedMail mail) noexcept {
  try {
    // The file is written before the mail is remembered, so a failed write refuses the mail and
    // Taken does not show it. The disk work runs outside the lock.
    if (!spool_.empty()) {
      std::error_code ignored;
      std::filesystem::create_directories(spool_, ignored);
      auto file = CreateUniqueFile(spool_.string(), "mail", ".txt");
      if (!file) return false;
      const std::string text =
          mail.rawMessage.empty()
              ? "To: " + HeaderValue(mail.to) + "\nFrom: " + HeaderValue(mail.from) +
                    "\nSubject: " + HeaderValue(mail.subject) + "\n\n" + mail.textBody
              : mail.rawMessage;
      if (!file->WriteAll(text) || !file->Close()) return false;
    }
    std::lock_guard lock(mutex_);
    mails_.push_back(std::move(mail));
    return true;
  } catch (...) {
    return false;
  }
}

std::vector<QueuedMail> RecordingMailQueue::Taken() const {
  std::lock_guard lock(mutex_);
  return mails_;
}

std::filesystem::path EngineMailSpoolFolder() {
  return RootPath("var/spool/drelm/mail");
}

std::shared_ptr<MailSubmitter> EngineMailSubmitter() {
  std::lock_guard lock(g_submitterMutex);
  if (!g_submitter) g_submitter = std::make_shared<RecordingMailQueue>(EngineMailSpoolFolder());
  return g_submitter;
}

void SetEngineMailSubmitter(std::shared_ptr<MailSubmitter> submitter) {
  std::lock_guard lock(g_submitterMutex);
  // Must be read before the move below, which leaves submitter null.
  g_installed = submitter != nullptr;
  g_submitter = submitter ? std::move(submitter)
                        : std::make_shared<RecordingMailQueue>(EngineMailSpoolFolder());
}

bool EngineMailSubmitterInstalled() {
  std::lock_guard lock(g_submitterMutex);
  return g_installed;
}

std::vector<QueuedMail> ReadSpooledMails(const std::filesystem::path& spool) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(spool, error))
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  // Directory iteration has no defined order; sorting makes the result repeatable.
  std::sort(files.begin(), files.end());
  std::vector<QueuedMail> mails;
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    QueuedMail mail;
    std::string line;
    while (std::getline(in, line) && !line.empty()) {
      if (line.rfind("To: ", 0) == 0) mail.to = line.substr(4);
      else if (line.rfind("From: ", 0) == 0) mail.from = line.substr(6);
      else if (line.rfind("Subject: ", 0) == 0) mail.subject = line.substr(9);
    }
    std::ostringstream body;
    // An empty body sets the fail bit on this stream only, and str() then gives an empty text.
    body << in.rdbuf();
    mail.textBody = body.str();
    mails.push_back(std::move(mail));
  }
  return mails;
}

}  // namespace drelm::engine::report
