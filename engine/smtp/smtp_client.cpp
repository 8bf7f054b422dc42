// smtp_client.cpp - SMTP commands, replies and message text over one session.
#include "engine/smtp/smtp_client.h"

#include <algorithm>
#include <string>
#include <utility>

#include "engine/report/engine_log.h"
#include "engine/smtp/smtp_socket.h"

namespace drelm::engine::smtp {

using report::LogLine;

namespace {

// Command - the text of a command with an address: "NAME:<address>", or "NAME:address" when
// the address brings its own brackets.
std::string Command(const char* name, std::string_view address) {
  // Brackets are added unless the address already starts with one: a@b gives MAIL FROM:<a@b>,
  // while <> passes through unchanged. An empty address also ends up as <>, because the first test
  // keeps front() from being called on an empty view.
  std::string line(name);
  if (!address.empty() && address.front() == '<') {
    line.append(address);
  } else {
    line += '<';
    line.append(address);
    line += '>';
  }
  return line;
}

// Converted - message text as it goes on the wire: CR LF line ends, leading dots doubled.
// The state carries over from one call to the next.
std::string Converted(SmtpSessionState& state, const char* data, size_t length) {
  std::string out;
  // Room for the text plus some growth from added bytes; it is only an estimate, and the string
  // grows further if many lines need a second dot or a CR.
  out.reserve(length + length / 32 + 8);
  for (size_t i = 0; i < length; ++i) {
    const char c = data[i];
    if (c == '\n') {
      if (state.afterCr) {  // the LF of a CR LF whose CR was sent already
        state.afterCr = false;
        continue;
      }
      out += "\r\n";
      state.atLineStart = true;
    } else if (c == '\r') {
      // A CR is written as a full line end at once, without waiting to see whether an LF follows,
      // since that LF may only arrive in the next call. For a, CR, LF, .b the output is a, CR LF,
      // ..b: the LF is swallowed by afterCr and the dot is doubled because atLineStart is still
      // set.
      out += "\r\n";
      state.afterCr = true;
      state.atLineStart = true;
    } else {
      state.afterCr = false;
      if (state.atLineStart && c == '.') out += '.';
      out += c;
      state.atLineStart = false;
    }
  }
  return out;
}

}  // namespace

SmtpSession::~SmtpSession() { CloseQuietly(*this); }

// The members first take their defaults, so socket_ is -1 and the assignment finds no connection
// of its own to close.
SmtpSession::SmtpSession(SmtpSession&& other) noexcept { *this = std::move(other); }

SmtpSession& SmtpSession::operator=(SmtpSession&& other) noexcept {
  if (this != &other) {
    CloseQuietly(*this);
    // The source gives up its descriptor here; otherwise both destructors would try to close the
    // same socket.
    socket_ = std::exchange(other.socket_, -1);
    timeouts_ = other.timeouts_;
    lastReply_ = std::move(other.lastReply_);
    lastReplyTime_ = other.lastReplyTime_;
    lastError_ = other.lastError_;
    // Received bytes not yet read as lines move along with the connection they came from, and the
    // source is left with a fresh state.
    state_ = std::exchange(other.state_, SmtpSessionState{});
  }
  return *this;
}

SmtpSession SmtpOpenSession(std::string_view host, char kind, int32_t port,
                            std::string_view greetingName, bool connectOnly,
                            SmtpTimeouts timeouts) {
  (void)greetingName;  // HELO names the host connected to
  SmtpSession session(timeouts);
  if (!SocketConnect(session, host, port)) return session;
  // With connectOnly the server's greeting stays unread, so the caller has to read it before its
  // first command, or it would take the greeting for that command's reply.
  if (!connectOnly) {
    if (SmtpReadReply(session, kind) != kSmtpOk || SmtpHelo(session, kind, host) != kSmtpOk) {
      SocketClose(session);
      return session;
    }
  }
  const std::string name(host);
  LogLine(6, "Forwarding to %s.", name.c_str());
  return session;
}

int SmtpSendLine(SmtpSession& session, char kind, std::string_view line) {
  // The longest accepted line is 8191 characters, CR LF not counted. Nothing is sent for a refused
  // line, so callers must not wait for a reply to it.
  if (!session.IsOpen()) return kSmtpFailed;
  // A line break inside a command would let mail data smuggle in commands of its own.
  if (line.size() >= kSmtpLineSize || line.find_first_of("\r\n") != std::string_view::npos) {
    LogLine(1, "%cMTP command not sent: too long or holding a line break", kind);
    return kSmtpFailed;
  }
  std::string wire(line);
  LogLine(5, "%cMTP -> %s", kind, wire.c_str());
  wire += "\r\n";
  return SendAll(session, wire.data(), wire.size()) ? kSmtpOk : kSmtpFailed;
}

int SmtpReadReply(SmtpSession& session, char kind) {
  // One deadline covers the whole reply, so a server that sends many continuation lines does not
  // get a new time limit for each.
  const auto deadline = std::chrono::steady_clock::now() + session.Timeouts().reply;
  std::string line;
  for (;;) {
    if (!ReadLine(session, deadline, kSmtpLineSize - 1, line)) break;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    LogLine(5, "%cMTP <- %s", kind, line.c_str());
    // Stored before the format check, so LastReply also shows a line that broke the protocol.
    SetLastReply(session, line);
    // The size test comes first because line[3] is read next. 250-SIZE goes round the loop again,
    // 250 OK ends the reply, and a bare 250 is a protocol error.
    if (line.size() < 4 || (line[3] != ' ' && line[3] != '-')) break;
    NoteReplyTime(session);
    if (line[3] == '-') continue;
    // Only the first digit of the final line decides: 250 and 354 are successes, 450 and 550 are
    // negative.
    return line[0] >= '1' && line[0] <= '3' ? kSmtpOk : kSmtpNegativeReply;
  }
  LogLine(5, "SMTP listener protocol error.");
  return kSmtpFailed;
}

int SmtpHelo(SmtpSession& session, char kind, std::string_view name) {
  std::string line("HELO ");
  line.append(name);
  const int sent = SmtpSendLine(session, kind, line);
  return sent != kSmtpOk ? sent : SmtpReadReply(session, kind);
}

int SmtpMailFrom(SmtpSession& session, char kind, std::string_view address,
                 const char* parameters) {
  std::string line = Command("MAIL FROM:", address);
  // Nothing is put between the address and the parameters, so they must bring their own leading
  // blank, as in " SIZE=1000".
  if (parameters != nullptr) line += parameters;
  const int sent = SmtpSendLine(session, kind, line);
  return sent != kSmtpOk ? sent : SmtpReadReply(session, kind);
}

int SmtpRcptTo(SmtpSession& session, char kind, std::string_view address) {
  const int sent = SmtpSendLine(session, kind, Command("RCPT TO:", address));
  return sent != kSmtpOk ? sent : SmtpReadReply(session, kind);
}

int SmtpData(SmtpSession& session, char kind) {
  const int sent = SmtpSendLine(session, kind, "DATA");
  const int result = sent != kSmtpOk ? sent : SmtpReadReply(session, kind);
  // The session enters text mode only once the server has agreed. Starting at a line start makes a
  // dot that opens the message get doubled as well.
  if (result == kSmtpOk) {
    SmtpSessionState& state = State(session);
    state.inData = true;
    state.atLineStart = true;
    state.afterCr = false;
  }
  return result;
}

int64_t SocketSend(SmtpSession& session, const void* data, uint32_t length) {
  const char* bytes = static_cast<const char*>(data);
  SmtpSessionState& state = State(session);
  bool sent = true;
  if (!state.inData) {
    sent = SendAll(session, bytes, length);
  } else {
    // Pieces of at most 64 KB, so a large message is never held twice.
    constexpr uint32_t kPiece = 64 * 1024;
    // A length of 150000 goes out as pieces of 65536, 65536 and 18928 bytes. The shared state
    // makes a piece border harmless, even one between a CR and its LF.
    for (uint32_t done = 0; sent && done < length;) {
      const uint32_t piece = std::min(kPiece, length - done);
      const std::string wire = Converted(state, bytes + done, piece);
      sent = SendAll(session, wire.data(), wire.size());
      done += piece;
    }
  }
  if (!sent) {
    (void)SocketErrorText();
    return -1;
  }
  // Counts the caller's bytes, not the longer converted text, so callers can compare it with what
  // they passed in.
  return length;
}

int SmtpEndData(SmtpSession& session, char kind) {
  SmtpSessionState& state = State(session);
  // Must be read before inData is cleared. Text ending in abc needs CR LF before the dot; an empty
  // message or one ending in a line break does not, and would otherwise gain a blank line.
  const bool unfinishedLine = state.inData && !state.atLineStart;
  state.inData = false;
  if (!session.IsOpen()) return kSmtpFailed;
  LogLine(5, "%cMTP ->. (EOM)", kind);
  const char* end = unfinishedLine ? "\r\n.\r\n" : ".\r\n";
  // Goes straight to SendAll rather than through SocketSend, so the closing dot can't be doubled.
  if (!SendAll(session, end, std::char_traits<char>::length(end))) return kSmtpFailed;
  if (kind != 'S') return kSmtpOk;
  return SmtpReadReply(session, kind);
}

int SmtpQuit(SmtpSession& session, char kind) {
  const int sent = SmtpSendLine(session, kind, "QUIT");
  if (sent == kSmtpOk) (void)SmtpReadReply(session, kind);
  return sent;
}

void SmtpQuitAndClose(SmtpSession& session, char kind, bool sendQuit) {
  if (!session.IsOpen()) return;
  if (sendQuit) (void)SmtpQuit(session, kind);
  // Closes whatever became of QUIT; a second call then returns at the IsOpen test.
  SocketClose(session);
}

}  // namespace drelm::engine::smtp
