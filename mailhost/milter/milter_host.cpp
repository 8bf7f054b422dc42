// milter_host.cpp - libmilter callbacks: collect, run the sink, apply the change.
#include "mailhost/milter/milter_host.h"

#include <libmilter/mfapi.h>

#include <algorithm>
#include <cstdio>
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

MilterMessage* Current(SMFICTX* ctx) { return static_cast<MilterMessage*>(smfi_getpriv(ctx)); }

void Forget(SMFICTX* ctx) {
  delete Current(ctx);  // owned by the connection's private pointer, as libmilter requires
  smfi_setpriv(ctx, nullptr);
}

sfsistat OnNegotiate(SMFICTX*, unsigned long f0, unsigned long f1, unsigned long, unsigned long,
                     unsigned long* pf0, unsigned long* pf1, unsigned long* pf2, unsigned long* pf3) {
  // Header values with their leading white space, so the content is the original bytes.
  if ((f1 & SMFIP_HDR_LEADSPC) == 0 || (f0 & kActions) != kActions) return SMFIS_REJECT;
  *pf0 = kActions;
  *pf1 = SMFIP_HDR_LEADSPC;
  *pf2 = 0;
  *pf3 = 0;
  return SMFIS_CONTINUE;
}

sfsistat OnEnvFrom(SMFICTX* ctx, char** argv) {
  Forget(ctx);  // a new transaction on the same connection
  auto* message = new (std::nothrow) MilterMessage();
  if (message == nullptr) return SMFIS_TEMPFAIL;
  message->SetSender(argv[0] != nullptr ? argv[0] : "");
  // The listener the client connected to (a connect macro, kept for the whole connection).
  const char* daemon = smfi_getsymval(ctx, const_cast<char*>("{daemon_name}"));
  message->SetReinjected(daemon != nullptr && std::string_view(daemon) == kReinjectionDaemonName);
  smfi_setpriv(ctx, message);
  return SMFIS_CONTINUE;
}

sfsistat OnEnvRcpt(SMFICTX* ctx, char** argv) {
  if (Current(ctx) == nullptr) return SMFIS_TEMPFAIL;
  if (argv[0] != nullptr) Current(ctx)->AddRecipient(argv[0]);
  return SMFIS_CONTINUE;
}

sfsistat OnHeader(SMFICTX* ctx, char* name, char* value) {
  if (Current(ctx) == nullptr) return SMFIS_TEMPFAIL;
  Current(ctx)->AddHeader(name, value != nullptr ? value : "");
  return SMFIS_CONTINUE;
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
  Forget(ctx);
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
