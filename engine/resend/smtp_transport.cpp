// smtp_transport.cpp - one resend try over the engine's SMTP client.
#include "engine/resend/resend_send.h"

namespace drelm::engine::resend {

HResult SmtpResendTransport(const ListenerAddress&, const ResendEnvelope&, std::string_view,
                            insert::InsertSink& sink) {
  sink.LogMsg(1, u"Failed to open the SMTP port");
  return platform::mailmsg::kEFail;
}

}  // namespace drelm::engine::resend
