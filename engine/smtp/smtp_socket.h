// smtp_socket.h - the socket half of the SMTP client, for smtp_client.cpp only: sends and line
// reads against deadlines, and the session's private state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/smtp/smtp_client.h"

namespace drelm::engine::smtp {

using Deadline = std::chrono::steady_clock::time_point;

// SessionAccess - the one door to a session's private members.
struct SessionAccess {
  static int& Socket(SmtpSession& s) noexcept { return s.socket_; }
  static SmtpSessionState& State(SmtpSession& s) noexcept { return s.state_; }
  static std::string& LastReply(SmtpSession& s) noexcept { return s.lastReply_; }
  static Deadline& ReplyTime(SmtpSession& s) noexcept { return s.lastReplyTime_; }
  static uint32_t& Error(SmtpSession& s) noexcept { return s.lastError_; }
};

inline SmtpSessionState& State(SmtpSession& s) noexcept { return SessionAccess::State(s); }
inline void SetLastReply(SmtpSession& s, const std::string& line) {
  SessionAccess::LastReply(s) = line;
}
inline void NoteReplyTime(SmtpSession& s) noexcept {
  SessionAccess::ReplyTime(s) = std::chrono::steady_clock::now();
}

// SetSocketError - records a Winsock code in the session and as the thread's last error.
void SetSocketError(SmtpSession& session, uint32_t code) noexcept;

// SendAll - sends every byte, waiting at most the send time-out whenever the peer takes
// nothing; false (error recorded) on failure.
[[nodiscard]] bool SendAll(SmtpSession& session, const char* data, size_t length);

// ReadLine - the next line (line feed included) into line, keeping at most max bytes of it;
// false (error recorded, 10060 for the deadline) when none arrives in time.
[[nodiscard]] bool ReadLine(SmtpSession& session, Deadline deadline, size_t max,
                            std::string& line);

// CloseQuietly - closes the socket without a log line and clears the session's state.
void CloseQuietly(SmtpSession& session) noexcept;

}  // namespace drelm::engine::smtp
