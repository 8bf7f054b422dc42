// corvane_exports.cpp - the library's own exports: start and stop, the message exports of the
// routing agent, the class registration entry points, the settings getters and the engine log,
// each a thin noexcept shell over the engine's C++ code.
#include "corvane.h"

#include <cstdarg>
#include <memory>
#include <string>

#include "engine/agent/message_export.h"
#include "engine/archive/agent_exports.h"
#include "engine/archive/message_archive.h"
#include "engine/archive/plain_text_html.h"
#include "engine/config/settings_callouts.h"
#include "engine/lib/c_guard.h"
#include "engine/config/settings_state.h"
#include "engine/core/class_registration.h"
#include "engine/core/engine_start.h"
#include "engine/report/engine_log.h"
#include "engine/report/engine_sink.h"
#include "engine/report/message_files.h"
#include "engine/resend/tnef_routes.h"
#include "platform/text/format.h"

namespace {

namespace core = drelm::engine::core;
namespace config = drelm::engine::config;
namespace report = drelm::engine::report;
namespace resend = drelm::engine::resend;
using drelm::engine::lib::Guarded;
using drelm::engine::report::TheEngineSink;

constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);

// ClassIdText - a GUID in the registry's "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" form.
std::u16string ClassIdText(const CorvaneGuid& id) {
  const uint8_t* d = id.data4;
  return drelm::platform::text::FormatString(
      u"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.data1, id.data2, id.data3, d[0],
      d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
}

}  // namespace

namespace {

namespace agent = drelm::engine::agent;
namespace archive = drelm::engine::archive;
using drelm::engine::insert::MailDetails;

// The C handle of a record is the record's address: CorvaneMailDetails stays incomplete.
MailDetails* RecordOf(CorvaneMailDetails* handle) noexcept {
  return reinterpret_cast<MailDetails*>(handle);
}
CorvaneMailDetails* HandleOf(MailDetails* record) noexcept {
  return reinterpret_cast<CorvaneMailDetails*>(record);
}

// RecordSlot - the caller's record pointer as the owner the engine works with, for one call:
// taken from the place on entry and put back (or cleared) on return.
class RecordSlot {
 public:
  explicit RecordSlot(CorvaneMailDetails** place) : place_(place) {
    if (place_ != nullptr) owned_.reset(RecordOf(*place_));
  }
  ~RecordSlot() {
    if (place_ != nullptr) *place_ = HandleOf(owned_.release());
  }
  RecordSlot(const RecordSlot&) = delete;
  RecordSlot& operator=(const RecordSlot&) = delete;
  [[nodiscard]] std::unique_ptr<MailDetails>* Owner() noexcept {
    return place_ != nullptr ? &owned_ : nullptr;
  }

 private:
  CorvaneMailDetails** place_;
  std::unique_ptr<MailDetails> owned_;
};

using MessageExport = int32_t (*)(const agent::MessageBuffers&, const agent::MessageOutputs&);

int32_t RunMessageExport(MessageExport run, const char* mime, uint32_t mimeSize, char16_t* html,
                         uint32_t htmlSize, char16_t* plain, uint32_t plainSize, char16_t* rtf,
                         uint32_t rtfSize, int32_t* domainIndex, int32_t* disclaimerIndex,
                         CorvaneMailDetails** details) noexcept {
  return Guarded(kEFail, [&] {
    RecordSlot slot(details);
    return run({mime, mimeSize, html, htmlSize, plain, plainSize, rtf, rtfSize},
               {domainIndex, disclaimerIndex, slot.Owner()});
  });
}

}  // namespace

extern "C" {

void StartDisclaimerEngine(const char* logLine, const char* logFolder) noexcept {
  Guarded(0, [&] {
    core::StartEngine(logLine, logFolder);
    // TNEF and HTTP-DAV messages are sent again through the mail host's reinjection listener.
    resend::InstallTnefResendRoutes();
    return 0;
  });
}

int32_t StopDisclaimerEngine(void) noexcept {
  return Guarded(0, [] {
    resend::RemoveTnefResendRoutes();
    return core::StopEngine();
  });
}

int32_t GetAttachmentListItem(int32_t item, int32_t disclaimerIndex, char16_t* path,
                              uint32_t pathSize, char16_t* contentId,
                              uint32_t contentIdSize) noexcept {
  return Guarded(kEFail, [&] {
    return config::GetAttachmentListItem(item, disclaimerIndex, path, pathSize, contentId,
                                         contentIdSize, TheEngineSink());
  });
}

int32_t AddDisclaimerToMessage(const char* mime, uint32_t mimeSize, char16_t* html,
                               uint32_t htmlSize, char16_t* plain, uint32_t plainSize,
                               char16_t* rtf, uint32_t rtfSize, int32_t* domainIndex,
                               int32_t* disclaimerIndex, CorvaneMailDetails** details) noexcept {
  return RunMessageExport(agent::AddDisclaimerToMessage, mime, mimeSize, html, htmlSize, plain,
                          plainSize, rtf, rtfSize, domainIndex, disclaimerIndex, details);
}

int32_t MonitoredAddDisclaimerToMessage(const char* mime, uint32_t mimeSize, char16_t* html,
                                        uint32_t htmlSize, char16_t* plain, uint32_t plainSize,
                                        char16_t* rtf, uint32_t rtfSize, int32_t* domainIndex,
                                        int32_t* disclaimerIndex,
                                        CorvaneMailDetails** details) noexcept {
  return RunMessageExport(agent::MonitoredAddDisclaimerToMessage, mime, mimeSize, html, htmlSize,
                          plain, plainSize, rtf, rtfSize, domainIndex, disclaimerIndex, details);
}

void FreeMailDetails(CorvaneMailDetails** details) noexcept {
  if (details == nullptr) return;
  delete RecordOf(*details);
  *details = nullptr;
}

int32_t GetADUserAttachmentListItem(int32_t index, CorvaneMailDetails** details,
                                    char16_t* fileName, uint32_t fileNameSize, char16_t* contentId,
                                    uint32_t contentIdSize) noexcept {
  return Guarded(1, [&] {
    MailDetails* record = details != nullptr ? RecordOf(*details) : nullptr;
    return archive::GetADUserAttachmentListItem(index, &record, fileName, fileNameSize, contentId,
                                                contentIdSize);
  });
}

int32_t CreateHTMLFromPlainText(char16_t* output, uint32_t outputSize,
                                const char16_t* text) noexcept {
  return Guarded(1, [&] { return archive::CreateHTMLFromPlainText(output, outputSize, text); });
}

int32_t GetCopyToRecipient(char16_t* address, uint32_t addressSize, int32_t mode) noexcept {
  return Guarded(0, [&] { return archive::GetCopyToRecipient(address, addressSize, mode); });
}

int32_t GetSenderDomainIndex(const char* sender, int32_t kind) noexcept {
  return Guarded(-1, [&] { return agent::GetSenderDomainIndex(sender, kind); });
}

int32_t SaveMessageDetails(const char* mime, uint32_t mimeSize,
                           const char* smtpRecipients) noexcept {
  return Guarded(kEFail, [&] { return agent::SaveMessageDetails(mime, mimeSize, smtpRecipients); });
}

int32_t ArchiveMessage(const char* mime, uint32_t mimeSize, int32_t mode) noexcept {
  return Guarded(kEFail, [&] { return archive::ArchiveMessage(mime, mimeSize, mode); });
}

int32_t DumpMailContent(const void* content, uint32_t size, int32_t dumpLevel,
                        char16_t** fileName, const char* label) noexcept {
  return Guarded(kEFail, [&] {
    return report::EngineDumpMailContent(content, size, dumpLevel, fileName, label);
  });
}

int32_t CheckForExemptText(const char16_t* body) noexcept {
  return Guarded(0, [&] { return config::CheckForExemptText(body, TheEngineSink()); });
}

uint32_t ConvertPTToHTML(void) noexcept {
  return Guarded(0u, [] { return config::ConvertPTToHTML(); });
}

uint32_t ConvertRTF(void) noexcept {
  return Guarded(0u, [] { return config::ConvertRTF(); });
}

uint32_t GetRemoveOldEmbeddedImages(void) noexcept {
  return Guarded(0u, [] { return config::GetRemoveOldEmbeddedImages(); });
}

int32_t GetMaximumDisclaimerSize(void) noexcept {
  return Guarded(0, [] { return config::GetMaximumDisclaimerSize(); });
}

int32_t GetLogLevel(void) noexcept {
  return Guarded(0, [] { return report::EngineLogThreshold(); });
}

uint32_t GetLogSMTPFields(void) noexcept {
  return Guarded(0u, [] { return report::EngineLogSmtpFields(); });
}

int32_t LogMsg(int32_t level, const char* format, ...) noexcept {
  va_list ap;
  va_start(ap, format);
  const int32_t result = Guarded(0, [&] { return report::LogLineV(level, format, ap); });
  va_end(ap);
  return result;
}

int32_t DllGetClassObject(const CorvaneGuid* clsid, const CorvaneGuid* iid,
                          void** object) noexcept {
  return Guarded(core::kUnexpected, [&] {
    if (clsid == nullptr) return core::kPointerInvalid;
    return core::GetClassObject(ClassIdText(*clsid), iid, object);
  });
}

int32_t DllCanUnloadNow(void) noexcept {
  return Guarded(1, [] { return core::CanUnloadNow(); });
}

int32_t DllRegisterServer(void) noexcept {
  return Guarded(core::kUnexpected, [] { return core::RegisterEngine(true); });
}

int32_t DllUnregisterServer(void) noexcept {
  return Guarded(core::kUnexpected, [] { return core::UnregisterServer(); });
}

}  // extern "C"
