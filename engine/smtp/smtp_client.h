// smtp_client.h - a small SMTP client: HELO, one sender, recipients, DATA, end of data, QUIT.
//
// The engine hands messages back to the local SMTP service with it (resends), and the engine's
// mail submitter can send its own mails with it. A conversation goes:
//
//   SmtpSession session = SmtpOpenSession("localhost", 'S', 25, "testing localhost", false);
//   if (!session.IsOpen()) ...                        // no connection, greeting or HELO
//   SmtpMailFrom(session, 'S', sender, nullptr);      // each command: 0, 128 or 129
//   SmtpRcptTo(session, 'S', recipient);              // once per recipient
//   SmtpData(session, 'S');
//   SocketSend(session, text, length);                // the message, in as many pieces as wanted
//   SmtpEndData(session, 'S');
//   SmtpQuitAndClose(session, 'S', true);
//
// Command results: 0 success; 128 the server's reply was negative (4xx or 5xx) or a final line
// had neither a blank nor a "-" after its code; 129 the connection failed, timed out, or the
// reply broke the protocol. A failed command leaves the session open; the caller ends it with
// SmtpQuitAndClose (the session's destructor closes without QUIT).
//
// Message text: between a successful SmtpData and SmtpEndData, SocketSend writes the text as
// RFC 5321 wants it on the wire - every line end becomes CR LF (bare LF and bare CR too, also
// when a CR LF pair is split between two calls) and a line that begins with "." gets a second
// one - so a line "." in the text never ends the message early. SmtpEndData ends an unfinished
// last line with CR LF before ".\r\n". Outside DATA, SocketSend sends the bytes as they are.
//
// Deadlines: connecting (to each resolved address in turn), every reply and every send have
// their own time limit (SmtpTimeouts); a peer that stalls gives 129 and the socket error 10060.
// Socket errors are kept as the Winsock codes (10060 time-out, 10061 refused, 11001 host not
// found, ...) in the calling thread's last error (platform/text/last_error.h) and in the
// session; SocketErrorText logs the text of the thread's code. Sends never raise SIGPIPE.
//
// Each session keeps its own reply buffer and reply time, so any number of conversations may
// run at once on different threads; one session is used by one thread at a time.
//
// Log lines go to the engine log: "%cMTP -> %s" and "%cMTP <- %s" (level 5) with the kind
// letter, "Connecting to: %s:%d..." (level 4), "Forwarding to %s." (level 6), error texts at
// level 1.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace drelm::engine::smtp {

// Command results.
inline constexpr int kSmtpOk = 0;
inline constexpr int kSmtpNegativeReply = 128;
inline constexpr int kSmtpFailed = 129;

// The size of a reply line buffer and of a formatted command (terminator included).
inline constexpr size_t kSmtpLineSize = 8192;

// Winsock error codes kept for socket failures.
inline constexpr uint32_t kWsaInterrupted = 10004;        // WSAEINTR
inline constexpr uint32_t kWsaFault = 10014;              // WSAEFAULT
inline constexpr uint32_t kWsaInvalid = 10022;            // WSAEINVAL
inline constexpr uint32_t kWsaTooManyFiles = 10024;       // WSAEMFILE
inline constexpr uint32_t kWsaInProgress = 10036;         // WSAEINPROGRESS
inline constexpr uint32_t kWsaNotSocket = 10038;          // WSAENOTSOCK
inline constexpr uint32_t kWsaDestinationRequired = 10039;
inline constexpr uint32_t kWsaWrongProtocolType = 10041;
inline constexpr uint32_t kWsaProtocolNotSupported = 10043;
inline constexpr uint32_t kWsaSocketTypeNotSupported = 10044;
inline constexpr uint32_t kWsaFamilyNotSupported = 10047;
inline constexpr uint32_t kWsaAddressInUse = 10048;
inline constexpr uint32_t kWsaAddressNotAvailable = 10049;
inline constexpr uint32_t kWsaNetworkDown = 10050;
inline constexpr uint32_t kWsaNetworkUnreachable = 10051;
inline constexpr uint32_t kWsaConnectionAborted = 10053;
inline constexpr uint32_t kWsaConnectionReset = 10054;
inline constexpr uint32_t kWsaNoBuffers = 10055;
inline constexpr uint32_t kWsaAlreadyConnected = 10056;
inline constexpr uint32_t kWsaNotConnected = 10057;
inline constexpr uint32_t kWsaShutdown = 10058;
inline constexpr uint32_t kWsaTimedOut = 10060;
inline constexpr uint32_t kWsaConnectionRefused = 10061;
inline constexpr uint32_t kWsaHostUnreachable = 10065;
inline constexpr uint32_t kWsaNotInitialised = 10093;
inline constexpr uint32_t kWsaHostNotFound = 11001;
inline constexpr uint32_t kWsaTryAgain = 11002;
inline constexpr uint32_t kWsaNoRecovery = 11003;
inline constexpr uint32_t kWsaNoData = 11004;

// SmtpTimeouts - how long one connect attempt, one reply and one send may take.
struct SmtpTimeouts {
  std::chrono::milliseconds connect{30'000};
  std::chrono::milliseconds reply{300'000};
  std::chrono::milliseconds send{300'000};
};

// SmtpSessionState - what a session keeps between calls: received bytes not yet handed out as
// lines, and where the message text stands (inside DATA, at a line start, after a CR that was
// sent as CR LF).
struct SmtpSessionState {
  std::string pending;
  bool inData = false;
  bool atLineStart = true;
  bool afterCr = false;
};

// SmtpSession - one connection and its reply state. Move-only; closes its socket (without
// QUIT) when destroyed.
class SmtpSession {
 public:
  SmtpSession() = default;
  explicit SmtpSession(SmtpTimeouts timeouts) noexcept : timeouts_(timeouts) {}
  ~SmtpSession();
  SmtpSession(SmtpSession&& other) noexcept;
  SmtpSession& operator=(SmtpSession&& other) noexcept;
  SmtpSession(const SmtpSession&) = delete;
  SmtpSession& operator=(const SmtpSession&) = delete;

  // IsOpen - a connected socket is held (a "socket other than -1").
  [[nodiscard]] bool IsOpen() const noexcept { return socket_ >= 0; }
  // Socket - the descriptor, -1 when none.
  [[nodiscard]] int Socket() const noexcept { return socket_; }
  // LastReply - the last reply line read (without its line end).
  [[nodiscard]] const std::string& LastReply() const noexcept { return lastReply_; }
  // LastReplyTime - when the last well-formed reply line arrived.
  [[nodiscard]] std::chrono::steady_clock::time_point LastReplyTime() const noexcept {
    return lastReplyTime_;
  }
  // LastError - the Winsock code of this session's last socket failure, 0 when none.
  [[nodiscard]] uint32_t LastError() const noexcept { return lastError_; }
  [[nodiscard]] const SmtpTimeouts& Timeouts() const noexcept { return timeouts_; }

 private:
  friend struct SessionAccess;
  int socket_ = -1;
  SmtpTimeouts timeouts_;
  std::string lastReply_;
  std::chrono::steady_clock::time_point lastReplyTime_{};
  uint32_t lastError_ = 0;
  SmtpSessionState state_;
};

// SmtpOpenSession - connects; unless connectOnly, reads the greeting and sends HELO naming
// host (greetingName is not used for it). A failed greeting or HELO closes the connection
// without QUIT and gives a closed session. Logs "Forwarding to %s." on success.
[[nodiscard]] SmtpSession SmtpOpenSession(std::string_view host, char kind, int32_t port,
                                          std::string_view greetingName, bool connectOnly,
                                          SmtpTimeouts timeouts = {});

// SmtpHelo - "HELO %s".
int SmtpHelo(SmtpSession& session, char kind, std::string_view name);
// SmtpMailFrom - "MAIL FROM:<%s>", or "MAIL FROM:%s" when address begins with "<";
// parameters (may be null) are appended unchanged.
int SmtpMailFrom(SmtpSession& session, char kind, std::string_view address,
                 const char* parameters);
// SmtpRcptTo - "RCPT TO:<%s>", or "RCPT TO:%s" when address begins with "<".
int SmtpRcptTo(SmtpSession& session, char kind, std::string_view address);
// SmtpData - "DATA"; on success the session takes message text (see the file comment).
int SmtpData(SmtpSession& session, char kind);
// SmtpEndData - ends the message text with ".\r\n"; reads the reply only for kind 'S' (for
// another kind it returns 0 once the line is sent).
int SmtpEndData(SmtpSession& session, char kind);
// SmtpQuit - "QUIT"; the reply is read and ignored.
int SmtpQuit(SmtpSession& session, char kind);
// SmtpQuitAndClose - when the session is open, QUIT when sendQuit, then close.
void SmtpQuitAndClose(SmtpSession& session, char kind, bool sendQuit);

// SmtpSendLine - sends line with CR LF appended and logs it; 0, or 129 when the send failed
// or line holds a CR or LF, or does not fit a command buffer.
int SmtpSendLine(SmtpSession& session, char kind, std::string_view line);
// SmtpReadReply - reads one reply, following "-" continuation lines: 0, 128 or 129.
int SmtpReadReply(SmtpSession& session, char kind);

// SocketConnect - connects session to host:port, trying every address the host resolves to;
// false (session closed, error logged) when none accepts within the connect time-out.
bool SocketConnect(SmtpSession& session, std::string_view host, int32_t port);
// SocketReceiveLine - the next line, line feed included, into buffer (NUL-terminated, at most
// size - 1 bytes; the rest of a longer line is dropped); its length, or -1 on a closed
// connection, a socket error, the reply time-out, or size < 2.
int SocketReceiveLine(SmtpSession& session, char* buffer, size_t size);
// SocketSend - sends all length bytes (message text is converted inside DATA, see above); the
// number of the caller's bytes taken (length), or -1 after logging the error.
int64_t SocketSend(SmtpSession& session, const void* data, uint32_t length);
// SocketClose - closes the socket and logs "Closing connection".
void SocketClose(SmtpSession& session);

// SocketErrorText - logs the text of the calling thread's last socket error at level 1 and
// returns its code.
uint32_t SocketErrorText();
// SocketErrorMessage - the text for a Winsock code ("Unknown socket error (%X)." for others).
[[nodiscard]] std::string SocketErrorMessage(uint32_t code);
// WinsockErrorFromErrno / WinsockErrorFromResolver - the Winsock code for an errno value and
// for a getaddrinfo result.
[[nodiscard]] uint32_t WinsockErrorFromErrno(int err) noexcept;
[[nodiscard]] uint32_t WinsockErrorFromResolver(int result, int err) noexcept;

}  // namespace drelm::engine::smtp
