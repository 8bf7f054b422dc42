// smtp_transport.cpp - one resend try over the engine's SMTP client.
#include "engine/resend/resend_send.h"

#include "engine/smtp/smtp_mail_transport.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::resend {

HResult SmtpResendTransport(const ListenerAddress& listener, const ResendEnvelope& envelope,
                            std::string_view content, insert::InsertSink& sink) {
  // The client ends an unfinished last line itself before the end of data.
  if (!content.empty() && content.back() != '\n')
    sink.LogMsg(2, u"Message is not terminated ready for SMTP");
  smtp::SmtpMailTransport transport(listener.host, listener.port);
  const std::string failure =
      transport.Send(envelope.sender, envelope.recipients, std::string(content));
  if (failure.empty()) return platform::mailmsg::kSOk;
  sink.LogMsg(1, platform::text::FormatString(u"SMTP resend to %ls:%d failed: %ls",
                                              platform::text::AnsiToWide(listener.host).c_str(),
                                              listener.port,
                                              platform::text::AnsiToWide(failure).c_str()));
  return platform::mailmsg::kEFail;
}

}  // namespace drelm::engine::resend
