// mail_queue.h - where the engine's own mails go: a submission queue that never blocks.
//
// The log monitor and the exception monitor hand their mails to a MailSubmitter and go on;
// delivery happens elsewhere, later, and its failure never reaches the thread that logged.
// Until a sender is installed the engine uses a recording queue that keeps what would have
// been sent (and, given a spool folder, writes each mail there as a file, so that a mail
// queued by another process - the crash helper - can be seen too).
//
// The real queue is AsyncMailQueue: a bounded queue and one worker thread that hands each mail
// to a MailTransport - the sendmail interface (SendmailTransport) by default, or SMTP
// (engine/smtp). A plain mail is built into a complete message first (BuildMailMessage).
// Delivery failures are logged by the worker; nothing is thrown at or waited for by callers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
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

// EngineMailSubmitterInstalled - whether a queue was installed with SetEngineMailSubmitter
// (false while the default recording queue serves).
[[nodiscard]] bool EngineMailSubmitterInstalled();

// MailRecipients - the addresses of a To text: entries split at "," and ";", each the text
// between "<" and ">" when it has them, else the trimmed entry; empty entries left out.
[[nodiscard]] std::vector<std::string> MailRecipients(std::string_view to);

// BuildMailMessage - a plain mail as a complete RFC 5322 message with CR LF line ends: Date
// (now, local time), From, To, Subject (an RFC 2047 encoded word when it is not ASCII),
// Message-ID (in the sender's domain, else the host's name), MIME-Version and a text/plain
// UTF-8 body, 7bit when it is ASCII in short lines, quoted-printable otherwise. Line breaks in
// the header texts become blanks.
[[nodiscard]] std::string BuildMailMessage(const QueuedMail& mail, std::time_t now);

// MailTransport - delivers one complete message to its recipients.
class MailTransport {
 public:
  virtual ~MailTransport() = default;
  // Send - an empty text when the message was taken, else what went wrong.
  virtual std::string Send(const std::string& from, const std::vector<std::string>& to,
                           const std::string& message) = 0;
  // Cancel - makes a Send running on another thread give up soon (the queue is stopping).
  virtual void Cancel() noexcept {}
};

// kSendmailProgram - the sendmail interface of the local mail system.
inline constexpr char kSendmailProgram[] = "/usr/sbin/sendmail";

// SendmailTransport - runs "PROGRAM -i -f FROM -- TO..." by argv (no -f for an empty sender)
// with the message on its standard input in LF line ends; taken when it exits with 0 within
// the time limit (else it is killed).
class SendmailTransport : public MailTransport {
 public:
  explicit SendmailTransport(std::string program = kSendmailProgram,
                             std::chrono::milliseconds timeout = std::chrono::minutes(5))
      : program_(std::move(program)), timeout_(timeout) {}
  std::string Send(const std::string& from, const std::vector<std::string>& to,
                   const std::string& message) override;
  void Cancel() noexcept override;

 private:
  std::string program_;
  std::chrono::milliseconds timeout_;
  std::mutex mutex_;
  int running_ = -1;  // the pid of the sendmail in progress
  bool cancelled_ = false;
};

// AsyncMailQueue - the engine's submitter: Enqueue only takes the lock to append (false when
// the queue holds capacity mails or is stopped); one worker thread, started by the first mail,
// sends them in order.
class AsyncMailQueue : public MailSubmitter {
 public:
  explicit AsyncMailQueue(std::unique_ptr<MailTransport> transport, size_t capacity = 1000);
  ~AsyncMailQueue() override;
  AsyncMailQueue(const AsyncMailQueue&) = delete;
  AsyncMailQueue& operator=(const AsyncMailQueue&) = delete;

  bool Enqueue(QueuedMail mail) noexcept override;
  // Stop - refuses further mails and waits up to wait for the queued ones to go out; then the
  // transport is cancelled, the mails still queued are given up (and logged) and the worker
  // ends. Later calls do nothing.
  void Stop(std::chrono::milliseconds wait);
  // Sent / Failed - mails taken by the transport, and mails it refused or that were given up.
  [[nodiscard]] size_t Sent() const;
  [[nodiscard]] size_t Failed() const;

 private:
  void Run();
  std::unique_ptr<MailTransport> transport_;
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<QueuedMail> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  bool quit_ = false;
  size_t sent_ = 0;
  size_t failed_ = 0;
  std::thread worker_;
};

}  // namespace drelm::engine::report
