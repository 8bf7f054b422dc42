// corvane_sink.cpp - the event sink's C interface: the host's message objects and sink
// objects, and the three events with their completion.
#include <string_view>

#include "corvane.h"
#include "engine/core/class_registration.h"
#include "engine/lib/c_guard.h"
#include "engine/sink/add_disclaimer.h"
#include "engine/util/late_release.h"
#include "engine/util/worker_control.h"
#include "platform/text/utf.h"

struct CorvaneMessage {
  drelm::platform::mailmsg::MemoryMailMsg object;
  // An event on the host's thread runs under this control, so the host can give it up.
  drelm::engine::util::WorkerControl control;
};

struct CorvaneSink {
  drelm::engine::sink::CAddDisclaimer object;
};

namespace {

namespace sink = drelm::engine::sink;
namespace mailmsg = drelm::platform::mailmsg;
using drelm::engine::lib::Guarded;

constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kEPointer = static_cast<int32_t>(0x80004003u);

// Completion - done(context, result), or none for a null done.
sink::Completion Completion(CorvaneCompletion done, void* context) {
  if (done == nullptr) return {};
  return [done, context](mailmsg::HResult result) { done(context, result); };
}

// Event - one of the sink's events over the C handles.
template <class Entry>
int32_t Event(CorvaneSink* s, CorvaneMessage* message, CorvaneCompletion done, void* context,
              Entry entry) noexcept {
  if (s == nullptr || message == nullptr) return kEPointer;
  return Guarded(kEFail, [&] {
    // A content left unmade by the last event is made before this one reads it.
    if (const int32_t settled = message->object.SettleContent(); settled != 0) return settled;
    if (done != nullptr) return (s->object.*entry)(&message->object, Completion(done, context));
    drelm::engine::util::WorkerControlScope control(message->control);
    try {
      return (s->object.*entry)(&message->object, Completion(done, context));
    } catch (const drelm::engine::util::WorkerAbandoned&) {
      return kEFail;  // the host gave the message up and does not read it any more
    }
  });
}

}  // namespace

extern "C" {

CorvaneMessage* CorvaneMessageCreate(const char* content, uint32_t size) noexcept {
  if (content == nullptr && size != 0) return nullptr;
  return Guarded<CorvaneMessage*>(nullptr, [&] {
    return new CorvaneMessage{
        mailmsg::MemoryMailMsg(std::string_view(content ? content : "", size)), {}};
  });
}

CorvaneMessage* CorvaneMessageCreateInPlace(const char* content, uint32_t size) noexcept {
  if (content == nullptr && size != 0) return nullptr;
  return Guarded<CorvaneMessage*>(nullptr, [&] {
    return new CorvaneMessage{
        mailmsg::MemoryMailMsg(mailmsg::MemoryMailMsg::LentBytes{
            std::string_view(content ? content : "", size)}),
        {}};
  });
}

void CorvaneMessageFree(CorvaneMessage* message) noexcept { delete message; }

int32_t CorvaneMessageGetDWORD(CorvaneMessage* message, uint32_t propId, uint32_t* value) noexcept {
  if (message == nullptr || value == nullptr) return kEPointer;
  return message->object.GetDWORD(propId, value);
}

int32_t CorvaneMessagePutDWORD(CorvaneMessage* message, uint32_t propId, uint32_t value) noexcept {
  if (message == nullptr) return kEPointer;
  return Guarded(kEFail, [&] { return message->object.PutDWORD(propId, value); });
}

int32_t CorvaneMessagePutStringA(CorvaneMessage* message, uint32_t propId,
                                 const char* value) noexcept {
  if (message == nullptr || value == nullptr) return kEPointer;
  return Guarded(kEFail, [&] { return message->object.PutStringA(propId, value); });
}

int32_t CorvaneMessageGetContent(CorvaneMessage* message, const char** content,
                                 uint32_t* size) noexcept {
  if (message == nullptr || content == nullptr || size == nullptr) return kEPointer;
  return Guarded(kEFail, [&] {
    if (const int32_t settled = message->object.SettleContent(); settled != 0) return settled;
    const std::string_view text = message->object.Content();
    *content = text.data();
    *size = static_cast<uint32_t>(text.size());
    return 0;
  });
}

int32_t CorvaneMessageDeferContent(CorvaneMessage* message) noexcept {
  if (message == nullptr) return kEPointer;
  message->object.AcceptDeferredContent();
  return 0;
}

int32_t CorvaneMessageContentDeferred(CorvaneMessage* message) noexcept {
  return message != nullptr && message->object.ContentDeferred() ? 1 : 0;
}

int32_t CorvaneMessageWriteContent(CorvaneMessage* message, CorvaneContentWrite write,
                                   void* context) noexcept {
  if (message == nullptr || write == nullptr) return kEPointer;
  return Guarded(kEFail, [&] {
    const bool written = message->object.WriteContentTo([&](std::string_view piece) {
      return write(context, piece.data(), static_cast<uint32_t>(piece.size())) == 0;
    });
    return written ? 0 : kEFail;
  });
}

int32_t CorvaneMessageAddRecipient(CorvaneMessage* message, const char* address) noexcept {
  if (message == nullptr || address == nullptr) return kEPointer;
  return Guarded(kEFail, [&] {
    message->object.RecipientList().AddSmtp(address);
    return 0;
  });
}

uint32_t CorvaneMessageRecipientCount(CorvaneMessage* message) noexcept {
  uint32_t count = 0;
  if (message != nullptr) static_cast<void>(message->object.RecipientList().Count(&count));
  return count;
}

int32_t CorvaneMessageGetRecipient(CorvaneMessage* message, uint32_t index, char* buffer,
                                   uint32_t size) noexcept {
  if (message == nullptr || buffer == nullptr) return kEPointer;
  return message->object.RecipientList().GetStringA(index, mailmsg::kPropRecipientAddressSmtp,
                                                    {buffer, size});
}

void CorvaneMessageGiveUp(CorvaneMessage* message) noexcept {
  if (message != nullptr) message->control.Abandon();
}

void CorvaneDeferReleases(int32_t on) noexcept { drelm::engine::util::DeferReleases(on != 0); }

void CorvaneReleaseDeferred(void) noexcept { drelm::engine::util::ReleaseDeferred(); }

CorvaneSink* CorvaneSinkCreate(void) noexcept {
  return Guarded<CorvaneSink*>(nullptr, [] {
    // Value-initialised: the sink object's default constructor is explicit.
    auto* created = new CorvaneSink();
    drelm::engine::core::ModuleLock();
    return created;
  });
}

void CorvaneSinkRelease(CorvaneSink* s) noexcept {
  if (s == nullptr) return;
  delete s;
  drelm::engine::core::ModuleUnlock();
}

int32_t CorvaneSinkLoad(CorvaneSink* s, const char* instance) noexcept {
  if (s == nullptr) return kEPointer;
  return Guarded(kEFail, [&] {
    sink::SinkPropertyBag bag;
    if (instance != nullptr) bag[u"Instance"] = drelm::platform::text::W(instance);
    return s->object.Load(&bag);
  });
}

int32_t CorvaneSinkIsCacheable(CorvaneSink* s) noexcept {
  if (s == nullptr) return kEPointer;
  return Guarded(kEFail, [&] { return s->object.IsCacheable(); });
}

int32_t CorvaneOnMessageSubmission(CorvaneSink* s, CorvaneMessage* message,
                                   CorvaneCompletion done, void* context) noexcept {
  return Event(s, message, done, context, &sink::CAddDisclaimer::OnMessageSubmission);
}

int32_t CorvaneOnMessagePostCategorize(CorvaneSink* s, CorvaneMessage* message,
                                       CorvaneCompletion done, void* context) noexcept {
  return Event(s, message, done, context, &sink::CAddDisclaimer::OnMessagePostCategorize);
}

int32_t CorvaneOnSmtpOutCommand(CorvaneSink* s, CorvaneMessage* message, CorvaneCompletion done,
                                void* context) noexcept {
  return Event(s, message, done, context, &sink::CAddDisclaimer::OnSmtpOutCommand);
}

}  // extern "C"
