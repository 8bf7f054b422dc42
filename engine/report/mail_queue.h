// mail_queue.h - where the engine's own mails go: a submission queue that never blocks.
//
// The log monitor and the exception monitor hand their mails to a MailSubmitter and go on;
// delivery happens elsewhere, later, and its failure never reaches the thread that logged.
// Until a sender is installed the engine uses a recording queue that keeps what would have
// been sent (and, given a spool folder, writes each mail there as a file, so that a mail
// queued by another process - the crash helper - can be seen too).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace drelm::engine::report {

// QueuedMail - one mail; texts are UTF-8. Either a plain-text mail built from subject and
// body, or, when rawMessage is set, a complete message (header block, blank line, body) sent
// as it stands with `from` and `to` as its envelope.
struct QueuedMail {
  std::string to;
  std::string from;
  std::string subject;
  std::string textBody;
  std::string rawMessage;
};

// MailSubmitter - takes a mail for later delivery. Enqueue must not block on the network or
// on other mail; false when the mail was refused (it is then lost, and the caller logs it).
class MailSubmitter {
 public:
  virtual ~MailSubmitter() = default;
  virtual bool Enqueue(QueuedMail mail) noexcept = 0;
};

// RecordingMailQueue - keeps every mail in memory, and writes each to the spool folder when
// one is given (a file "mail-*.txt" with To, From and Subject headers, a blank line and the
// body), created exclusively so two processes never write one file.
class RecordingMailQueue : public MailSubmitter {
 public:
  explicit RecordingMailQueue(std::filesystem::path spool = {}) : spool_(std::move(spool)) {}
  bool Enqueue(QueuedMail mail) noexcept override;
  // Taken - the mails queued so far.
  [[nodiscard]] std::vector<QueuedMail> Taken() const;

 private:
  std::filesystem::path spool_;
  mutable std::mutex mutex_;
  std::vector<QueuedMail> mails_;
};

// EngineMailSpoolFolder - $DRELM_ROOT/var/spool/drelm/mail, where the default queue records.
[[nodiscard]] std::filesystem::path EngineMailSpoolFolder();

// EngineMailSubmitter - the queue the engine's mails go to (a RecordingMailQueue on the spool
// folder until one is installed).
[[nodiscard]] std::shared_ptr<MailSubmitter> EngineMailSubmitter();
// SetEngineMailSubmitter - installs a queue; null restores a fresh default queue.
void SetEngineMailSubmitter(std::shared_ptr<MailSubmitter> submitter);

// ReadSpooledMails - the mails a recording queue wrote to a spool folder, oldest name first.
[[nodiscard]] std::vector<QueuedMail> ReadSpooledMails(const std::filesystem::path& spool);

}  // namespace drelm::engine::report
