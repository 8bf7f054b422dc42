// milter_host.cpp - libmilter callbacks: collect, run the sink, apply the change.
#include "mailhost/milter/milter_host.h"

#include <libmilter/mfapi.h>
#include <libmilter/mfdef.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace drelm::mailhost {

namespace {

// The daemon's one sink and limits, set once by RunMilterHost before libmilter starts its
// threads; libmilter's callbacks have no user pointer of their own.
std::shared_ptr<MailHostSink> g_sink;
SinkLimits g_limits;

// What the host may do to a message.
constexpr unsigned long kActions = SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_CHGBODY | SMFIF_ADDRCPT |
                                   SMFIF_DELRCPT | SMFIF_QUARANTINE;

// Body replacement goes to the MTA in pieces of this size.
constexpr size_t kBodyPiece = 65536;

// Connection - what one MTA connection keeps in libmilter's private pointer (which owns it):
// whether the MTA waits for a reply to each header field, and the current transaction's
// message.
struct Connection {
  bool headerReplies = true;
  std::unique_ptr<MilterMessage> message;
};

Connection* Connected(SMFICTX* ctx) { return static_cast<Connection*>(smfi_getpriv(ctx)); }

MilterMessage* Current(SMFICTX* ctx) {
  Connection* connection = Connected(ctx);
  return connection != nullptr ? connection->message.get() : nullptr;
}

// Forget - the transaction's message goes; the connection stays.
void Forget(SMFICTX* ctx) {
  if (Connection* connection = Connected(ctx)) connection->message.reset();
}

// Disconnect - the connection's record goes.
void Disconnect(SMFICTX* ctx) {
  delete Connected(ctx);
  smfi_setpriv(ctx, nullptr);
}

sfsistat OnNegotiate(SMFICTX* ctx, unsigned long f0, unsigned long f1, unsigned long,
                     unsigned long, unsigned long* pf0, unsigned long* pf1, unsigned long* pf2,
                     unsigned long* pf3) {
  // Header values with their leading white space, so the content is the original bytes.
  if ((f1 & SMFIP_HDR_LEADSPC) == 0 || (f0 & kActions) != kActions) return SMFIS_REJECT;
  Disconnect(ctx);
  auto* connection = new (std::nothrow) Connection();
  if (connection == nullptr) return SMFIS_TEMPFAIL;
  // Header fields take no reply where the MTA offers that: a message of many fields then costs
  // no round trip for each of them.
  connection->headerReplies = (f1 & SMFIP_NOHREPL) == 0;
  smfi_setpriv(ctx, connection);
  *pf0 = kActions;
  *pf1 = SMFIP_HDR_LEADSPC | (f1 & SMFIP_NOHREPL);
  *pf2 = 0;
  *pf3 = 0;
  return SMFIS_CONTINUE;
}

sfsistat OnEnvFrom(SMFICTX* ctx, char** argv) {
  Connection* connection = Connected(ctx);
  if (connection == nullptr) {
    connection = new (std::nothrow) Connection();
    if (connection == nullptr) return SMFIS_TEMPFAIL;
    smfi_setpriv(ctx, connection);
  }
  // A new transaction on the same connection replaces the message.
  connection->message.reset(new (std::nothrow) MilterMessage());
  MilterMessage* message = connection->message.get();
  if (message == nullptr) return SMFIS_TEMPFAIL;
  message->SetSender(argv[0] != nullptr ? argv[0] : "");
  // The listener the client connected to (a connect macro, kept for the whole connection).
  const char* daemon = smfi_getsymval(ctx, const_cast<char*>("{daemon_name}"));
  message->SetReinjected(daemon != nullptr && std::string_view(daemon) == kReinjectionDaemonName);
  return SMFIS_CONTINUE;
}

sfsistat OnEnvRcpt(SMFICTX* ctx, char** argv) {
  if (Current(ctx) == nullptr) return SMFIS_TEMPFAIL;
  if (argv[0] != nullptr) Current(ctx)->AddRecipient(argv[0]);
  return SMFIS_CONTINUE;
}

sfsistat OnHeader(SMFICTX* ctx, char* name, char* value) {
  Connection* connection = Connected(ctx);
  // Without a message the end of the message answers for it (a temporary failure).
  if (connection != nullptr && connection->message != nullptr)
    connection->message->AddHeader(name, value != nullptr ? value : "");
  if (connection != nullptr && !connection->headerReplies) return SMFIS_NOREPLY;
  return Current(ctx) != nullptr ? SMFIS_CONTINUE : SMFIS_TEMPFAIL;
}

sfsistat OnBody(SMFICTX* ctx, unsigned char* chunk, size_t length) {
  if (Current(ctx) == nullptr) return SMFIS_TEMPFAIL;
  Current(ctx)->AppendBody(std::string_view(reinterpret_cast<const char*>(chunk), length));
  return SMFIS_CONTINUE;
}

// WithoutCr - a header value for the MTA: folds as LF, the MTA writes its own line ends.
std::string WithoutCr(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') continue;
    out.push_back(value[i]);
  }
  return out;
}

// Apply - hands the change to the MTA; false when the MTA refused a part of it.
bool Apply(SMFICTX* ctx, const MessageChange& change) {
  for (const auto& edit : change.headers) {
    std::string name = edit.name;
    std::string value = edit.value ? WithoutCr(*edit.value) : std::string();
    int rc = MI_SUCCESS;
    if (edit.index == 0) {
      rc = smfi_addheader(ctx, name.data(), value.data());
    } else {
      rc = smfi_chgheader(ctx, name.data(), static_cast<int>(edit.index),
                          edit.value ? value.data() : nullptr);
    }
    if (rc != MI_SUCCESS) return false;
  }
  if (change.body) {
    const std::string& body = *change.body;
    // An empty body still takes one call, or the MTA keeps the old one.
    size_t pos = 0;
    do {
      const size_t n = std::min(kBodyPiece, body.size() - pos);
      auto* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(body.data() + pos));
      if (smfi_replacebody(ctx, bytes, static_cast<int>(n)) != MI_SUCCESS) return false;
      pos += n;
    } while (pos < body.size());
  }
  for (const auto& rcpt : change.addedRecipients) {
    std::string address = "<" + rcpt + ">";
    if (smfi_addrcpt(ctx, address.data()) != MI_SUCCESS) return false;
  }
  for (const auto& rcpt : change.removedRecipients) {
    std::string address = "<" + rcpt + ">";
    if (smfi_delrcpt(ctx, address.data()) != MI_SUCCESS) return false;
  }
  return true;
}

// Finish - the answer for the MTA; the message is done with either way.
sfsistat Finish(SMFICTX* ctx, sfsistat answer) {
  Forget(ctx);
  return answer;
}

sfsistat OnEom(SMFICTX* ctx) {
  MilterMessage* received = Current(ctx);
  if (received == nullptr) return SMFIS_TEMPFAIL;
  std::shared_ptr<platform::mailmsg::MemoryMailMsg> message;
  try {
    message = received->Build();
  } catch (const std::exception&) {
    return Finish(ctx, SMFIS_TEMPFAIL);
  }
  switch (RunSink(g_sink, message, g_limits, [ctx] { smfi_progress(ctx); })) {
    case SinkOutcome::kTempFail:
      return Finish(ctx, SMFIS_TEMPFAIL);
    case SinkOutcome::kDiscard:
      return Finish(ctx, SMFIS_DISCARD);
    case SinkOutcome::kQuarantine: {
      // The message as received is held; the sink's changes are not applied.
      char reason[] = "moved to bad mail by the disclaimer engine";
      return Finish(ctx, smfi_quarantine(ctx, reason) == MI_SUCCESS ? SMFIS_ACCEPT : SMFIS_TEMPFAIL);
    }
    case SinkOutcome::kDeliver:
      break;
  }
  try {
    return Finish(ctx, Apply(ctx, received->Change(*message)) ? SMFIS_ACCEPT : SMFIS_TEMPFAIL);
  } catch (const std::exception&) {
    return Finish(ctx, SMFIS_TEMPFAIL);
  }
}

sfsistat OnAbort(SMFICTX* ctx) {
  Forget(ctx);
  return SMFIS_CONTINUE;
}

sfsistat OnClose(SMFICTX* ctx) {
  Disconnect(ctx);
  return SMFIS_CONTINUE;
}

}  // namespace

int RunMilterHost(std::shared_ptr<MailHostSink> sink, const MilterHostOptions& options) {
  g_sink = std::move(sink);
  g_limits = options.limits;
  static char name[] = "drelm-milter";
  smfiDesc desc{};
  desc.xxfi_name = name;
  desc.xxfi_version = SMFI_VERSION;
  desc.xxfi_flags = kActions;
  desc.xxfi_envfrom = OnEnvFrom;
  desc.xxfi_envrcpt = OnEnvRcpt;
  desc.xxfi_header = OnHeader;
  desc.xxfi_body = OnBody;
  desc.xxfi_eom = OnEom;
  desc.xxfi_abort = OnAbort;
  desc.xxfi_close = OnClose;
  desc.xxfi_negotiate = OnNegotiate;
  if (smfi_setconn(const_cast<char*>(options.socket.c_str())) != MI_SUCCESS ||
      smfi_register(desc) != MI_SUCCESS) {
    std::fprintf(stderr, "drelm-milter: cannot register on %s\n", options.socket.c_str());
    return 1;
  }
  // A unix socket left by an earlier run is replaced.
  if (smfi_opensocket(1) != MI_SUCCESS) {
    std::fprintf(stderr, "drelm-milter: cannot listen on %s\n", options.socket.c_str());
    return 1;
  }
  const int status = smfi_main() == MI_SUCCESS ? 0 : 1;
  // The sink goes while the process is whole: a sink that holds a loaded library must not be
  // left to the destruction of statics at exit, after that library's own.
  g_sink.reset();
  return status;
}

}  // namespace drelm::mailhost
