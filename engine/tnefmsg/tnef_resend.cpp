// tnef_resend.cpp - the marker and line-start checks of a message that comes back.
#include "engine/tnefmsg/tnef_resend.h"

#include <span>

#include "engine/report/message_files.h"
#include "engine/tnef/tnef.h"
#include "engine/tnefmsg/tnef_rewrite.h"
#include "platform/text/format.h"

namespace drelm::engine::tnefmsg {

using platform::text::FormatString;

TnefResendCheck CheckTnefResend(std::string_view content, bool conversionCheck,
                                insert::InsertSink& sink) {
  TnefResendCheck check;
  const std::optional<std::string> data = TnefPartData(content);
  tnef::TnefStream stream;
  tnef::TnefInitMessage(stream);
  stream.readMode = 1;
  stream.strictness = 0;
  stream.hooks.sink = &sink;
  const int read = data ? tnef::TnefReadStream(data->data(), data->size(), stream)
                        : tnef::kTnefNotTnef;
  if (read != tnef::kTnefOk) {
    sink.LogMsg(1, FormatString(u"Error processing TNEF mail message content for resend (%d)", read));
    static_cast<void>(report::WriteMailDump(content, 2, nullptr, nullptr));
    return check;
  }
  if (std::optional<std::string> recipients = FindMarker(stream)) {
    sink.LogMsg(3, u"TNEF message already processed (ignoring)");
    check.result = kTnefProcessed;
    check.recipients = std::move(recipients);
    return check;
  }
  if (!conversionCheck) return check;
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data->data()),
                                       data->size());
  if (const std::optional<uint8_t> hazard = tnef::TnefFindLineStartHazard(bytes, true)) {
    sink.LogMsg(3, FormatString(u"TNEF message requires conversion (%02X)",
                                static_cast<unsigned>(*hazard)));
    check.result = kTnefNeedsConversion;
  }
  return check;
}

}  // namespace drelm::engine::tnefmsg
