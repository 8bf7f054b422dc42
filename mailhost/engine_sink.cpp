// engine_sink.cpp - the engine library behind the mail hosts' sink seam.
#include "mailhost/engine_sink.h"

#include <dlfcn.h>
#include <errno.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/registry/product_key.h"
#include "corvane.h"

namespace drelm::mailhost {

namespace mm = platform::mailmsg;

// The engine's C calls the sink uses, looked up once.
struct EngineSink::Api {
  decltype(&StartDisclaimerEngine) start;
  decltype(&StopDisclaimerEngine) stop;
  decltype(&CorvaneSinkCreate) sinkCreate;
  decltype(&CorvaneSinkLoad) sinkLoad;
  decltype(&CorvaneSinkRelease) sinkRelease;
  decltype(&CorvaneMessageCreate) messageCreate;
  decltype(&CorvaneMessageCreateInPlace) messageCreateInPlace;  // null in an older library
  decltype(&CorvaneMessageFree) messageFree;
  decltype(&CorvaneMessageGetDWORD) getDWORD;
  decltype(&CorvaneMessagePutDWORD) putDWORD;
  decltype(&CorvaneMessagePutStringA) putStringA;
  decltype(&CorvaneMessageGetContent) getContent;
  decltype(&CorvaneMessageAddRecipient) addRecipient;
  decltype(&CorvaneMessageRecipientCount) recipientCount;
  decltype(&CorvaneMessageGetRecipient) getRecipient;
  decltype(&CorvaneMessageGiveUp) giveUp;
  // Null in an older library: the changed content is then always taken whole.
  decltype(&CorvaneMessageDeferContent) deferContent;
  decltype(&CorvaneMessageContentDeferred) contentDeferred;
  decltype(&CorvaneMessageWriteContent) writeContent;
  // Null in an older library: its teardown is never put off.
  decltype(&CorvaneDeferReleases) deferReleases;
  decltype(&CorvaneReleaseDeferred) releaseDeferred;
  decltype(&CorvaneOnMessageSubmission) onSubmission;
  decltype(&CorvaneOnMessagePostCategorize) onPostCategorize;
};

namespace {

// The event results of the engine.
constexpr int32_t kEventDone = 0;
constexpr int32_t kEventBadMail = 1;
template <typename F>
bool Bind(void* library, const char* name, F* target, std::string* missing) {
  *target = reinterpret_cast<F>(dlsym(library, name));
  if (*target == nullptr && missing->empty()) *missing = name;
  return *target != nullptr;
}

// ReadRecipients - the SMTP addresses of the message's recipients, each read whole.
HResult ReadRecipients(MailMsgProperties& message, std::vector<std::string>* recipients) {
  auto* list = message.Recipients();
  if (list == nullptr) return mm::kEFail;
  uint32_t count = 0;
  if (HResult hr = list->Count(&count); hr != mm::kSOk) return hr;
  recipients->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::optional<std::string> address = mm::ReadString(*list, i, mm::kPropRecipientAddressSmtp);
    if (!address) return mm::kMailMsgPropNotFound;
    recipients->push_back(std::move(*address));
  }
  return mm::kSOk;
}

// EngineContent - the engine's changed content, made as the host writes it out; it holds the
// engine's message (and through it the library).
class EngineContent final : public mm::ContentSource {
 public:
  EngineContent(std::shared_ptr<CorvaneMessage> message, decltype(&CorvaneMessageWriteContent) write)
      : message_(std::move(message)), write_(write) {}
  bool WriteTo(const mm::PieceWrite& write) const override {
    const auto piece = [](void* context, const char* bytes, uint32_t size) -> int32_t {
      return (*static_cast<const mm::PieceWrite*>(context))(std::string_view(bytes, size)) ? 0 : 1;
    };
    return write_(message_.get(), piece, const_cast<mm::PieceWrite*>(&write)) == 0;
  }

 private:
  std::shared_ptr<CorvaneMessage> message_;
  decltype(&CorvaneMessageWriteContent) write_;
};

// EngineRecipient - recipient index of the engine's message, read whole: the buffer grows
// until the address fits.
HResult EngineRecipient(const EngineSink::Api& api, CorvaneMessage* message, uint32_t index,
                        std::string* address) {
  std::string buffer(256, '\0');
  for (;;) {
    const HResult hr = api.getRecipient(message, index, buffer.data(),
                                        static_cast<uint32_t>(buffer.size()));
    if (hr == mm::kSOk) {
      address->assign(buffer.c_str());
      return hr;
    }
    if (hr != mm::kInsufficientBuffer || buffer.size() > UINT32_MAX / 2) return hr;
    buffer.assign(buffer.size() * 2, '\0');
  }
}

}  // namespace

void ReturnLargeBuffers() noexcept {
  static_cast<void>(mallopt(M_MMAP_THRESHOLD, 1 << 20));
  // Setting the mmap threshold fixes the trim threshold at its 128 KiB default: every free of a
  // message's buffers in a worker thread's arena would then hand pages back (madvise, a TLB
  // shootdown across CPUs) for the next message to fault in again. Large buffers are mapped and
  // go back as they are freed; the small ones' arena keeps what it grew to.
  static_cast<void>(mallopt(M_TRIM_THRESHOLD, 64 << 20));
  // GLib, which comes in with the engine, takes its small blocks (the instances of the GMime
  // objects of each message) from malloc's per-thread caches rather than from its own slice
  // allocator, whose shared depot the worker threads otherwise queue on. GLib reads this as it
  // loads, so it is set before the engine loads and before any thread runs; the user's own
  // setting stands.
  static_cast<void>(setenv("G_SLICE", "always-malloc", 0));
}

std::string DefaultEngineLibrary(const std::string& built) {
  std::error_code error;
  const std::filesystem::path beside =
      std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "libcorvane.so";
  if (!error && std::filesystem::is_regular_file(beside, error)) return beside.string();
  return built;
}

std::unique_ptr<EngineSink> EngineSink::Load(const std::string& path, std::string* error,
                                             const char* startLine) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    *error = dlerror();
    return nullptr;
  }
  auto api = std::make_unique<Api>();
  std::string missing;
  Bind(library, "StartDisclaimerEngine", &api->start, &missing);
  Bind(library, "StopDisclaimerEngine", &api->stop, &missing);
  Bind(library, "CorvaneSinkCreate", &api->sinkCreate, &missing);
  Bind(library, "CorvaneSinkLoad", &api->sinkLoad, &missing);
  Bind(library, "CorvaneSinkRelease", &api->sinkRelease, &missing);
  Bind(library, "CorvaneMessageCreate", &api->messageCreate, &missing);
  Bind(library, "CorvaneMessageFree", &api->messageFree, &missing);
  api->messageCreateInPlace = reinterpret_cast<decltype(api->messageCreateInPlace)>(
      dlsym(library, "CorvaneMessageCreateInPlace"));
  api->deferContent = reinterpret_cast<decltype(api->deferContent)>(
      dlsym(library, "CorvaneMessageDeferContent"));
  api->contentDeferred = reinterpret_cast<decltype(api->contentDeferred)>(
      dlsym(library, "CorvaneMessageContentDeferred"));
  api->writeContent = reinterpret_cast<decltype(api->writeContent)>(
      dlsym(library, "CorvaneMessageWriteContent"));
  api->deferReleases = reinterpret_cast<decltype(api->deferReleases)>(
      dlsym(library, "CorvaneDeferReleases"));
  api->releaseDeferred = reinterpret_cast<decltype(api->releaseDeferred)>(
      dlsym(library, "CorvaneReleaseDeferred"));
  if (api->deferReleases == nullptr || api->releaseDeferred == nullptr) {
    api->deferReleases = nullptr;
    api->releaseDeferred = nullptr;
  }
  Bind(library, "CorvaneMessageGetDWORD", &api->getDWORD, &missing);
  Bind(library, "CorvaneMessagePutDWORD", &api->putDWORD, &missing);
  Bind(library, "CorvaneMessagePutStringA", &api->putStringA, &missing);
  Bind(library, "CorvaneMessageGetContent", &api->getContent, &missing);
  Bind(library, "CorvaneMessageAddRecipient", &api->addRecipient, &missing);
  Bind(library, "CorvaneMessageRecipientCount", &api->recipientCount, &missing);
  Bind(library, "CorvaneMessageGetRecipient", &api->getRecipient, &missing);
  Bind(library, "CorvaneMessageGiveUp", &api->giveUp, &missing);
  Bind(library, "CorvaneOnMessageSubmission", &api->onSubmission, &missing);
  Bind(library, "CorvaneOnMessagePostCategorize", &api->onPostCategorize, &missing);
  if (!missing.empty()) {
    *error = path + " lacks " + missing;
    dlclose(library);
    return nullptr;
  }
  api->start(startLine, nullptr);
  CorvaneSink* sink = api->sinkCreate();
  if (sink == nullptr || api->sinkLoad(sink, nullptr) != mm::kSOk) {
    *error = "the engine's sink could not be made";
    if (sink != nullptr) api->sinkRelease(sink);
    api->stop();
    dlclose(library);
    return nullptr;
  }
  // The crash-loop guard disabled the engine at this start: the host's own log says so.
  if (common::EngineDisabledAfterFailures())
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, common::kEngineDisabledText);
  return std::unique_ptr<EngineSink>(new EngineSink(library, std::move(api), sink));
}

EngineSink::EngineSink(void* library, std::unique_ptr<Api> api, CorvaneSink* sink)
    : library_(library, [](void* handle) { dlclose(handle); }), api_(std::move(api)), sink_(sink) {}

EngineSink::~EngineSink() {
  api_->sinkRelease(sink_);
  api_->stop();
}

HResult EngineSink::OnMessageSubmission(MailMsgProperties& message) {
  return Run(message, api_->onSubmission);
}

HResult EngineSink::OnMessagePostCategorize(MailMsgProperties& message) {
  return Run(message, api_->onPostCategorize);
}

void EngineSink::DeferReleases() noexcept {
  if (api_->deferReleases != nullptr) api_->deferReleases(1);
}

void EngineSink::ReleaseDeferred() noexcept {
  if (api_->releaseDeferred != nullptr) api_->releaseDeferred();
}

HResult EngineSink::Run(MailMsgProperties& message, Event event) {
  // The engine reads the message's bytes where they lie when the message object can hand them
  // out so; they stay in place until the object ends, after the engine's message.
  std::string read;
  std::optional<std::string_view> view = message.ContentView();
  if (!view) {
    if (HResult hr = ReadContent(message, &read); hr != mm::kSOk) return hr;
    view = read;
  }
  const std::string_view content = *view;
  const std::optional<std::string> sender = mm::ReadString(message, mm::kPropSenderAddressSmtp);
  if (!sender) return mm::kMailMsgPropNotFound;
  std::vector<std::string> recipients;
  if (HResult hr = ReadRecipients(message, &recipients); hr != mm::kSOk) return hr;

  const auto create = api_->messageCreateInPlace ? api_->messageCreateInPlace : api_->messageCreate;
  std::unique_ptr<CorvaneMessage, decltype(api_->messageFree)> engineMessage(
      create(content.data(), static_cast<uint32_t>(content.size())), api_->messageFree);
  CorvaneMessage* m = engineMessage.get();
  if (m == nullptr) return mm::kEFail;
  // An envelope the engine cannot take (an address it refuses) leaves the message as it came:
  // it is delivered unchanged, never held back for a retry that would fail the same way.
  if (api_->putStringA(m, mm::kPropSenderAddressSmtp, sender->c_str()) != mm::kSOk) return mm::kSOk;
  for (const auto& rcpt : recipients) {
    if (api_->addRecipient(m, rcpt.c_str()) != mm::kSOk) return mm::kSOk;
  }
  // The stage the engine reached at an earlier event goes along, so that one event only
  // puts the disclaimers in.
  uint32_t stage = 0;
  if (message.GetDWORD(mm::kPropMessageStage, &stage) == mm::kSOk) {
    if (HResult hr = api_->putDWORD(m, mm::kPropMessageStage, stage); hr != mm::kSOk) return hr;
  }

  // A message that came in on the reinjection listener says so to the engine, which obeys
  // the recipients of its own resends only there.
  uint32_t reinjected = 0;
  if (message.GetDWORD(mm::kPropReceivedOnReinjection, &reinjected) == mm::kSOk) {
    if (HResult hr = api_->putDWORD(m, mm::kPropReceivedOnReinjection, reinjected); hr != mm::kSOk)
      return hr;
  }

  // A host that writes the message out itself lets a large changed content stay unmade until
  // then.
  const bool deferring = message.AcceptsDeferredContent() && api_->deferContent != nullptr &&
                         api_->contentDeferred != nullptr && api_->writeContent != nullptr;
  if (deferring) {
    if (HResult hr = api_->deferContent(m); hr != mm::kSOk) return hr;
  }

  // A null completion runs the event here, on the host's worker thread. A host that stops
  // waiting for it makes the engine leave the message at its next safe point.
  SinkStop* stop = CurrentSinkStop();
  if (stop != nullptr && !stop->Watch([this, m] { api_->giveUp(m); })) return mm::kEFail;
  const int32_t result = event(sink_, m, nullptr, nullptr);
  if (stop != nullptr) stop->Unwatch();
  if (result != kEventDone && result != kEventBadMail) return result < 0 ? result : mm::kEFail;

  // A change goes to the message object where the engine left it when the object takes bytes
  // so: the engine's message (and the library) then live as long as the object holds them.
  // A content the engine left unmade goes so, to be made as the host writes it out.
  std::shared_ptr<CorvaneMessage> kept;
  const auto keep = [&] {
    kept.reset(engineMessage.release(),
               [free = api_->messageFree, library = library_](CorvaneMessage* held) { free(held); });
  };
  bool taken = false;
  if (deferring && api_->contentDeferred(m) == 1) {
    keep();
    HResult hr = message.DeferContent(std::make_shared<EngineContent>(kept, api_->writeContent),
                                      content);
    if (hr == mm::kSOk) hr = message.Commit();
    if (hr != mm::kSOk && hr != mm::kENotImpl) return hr;
    taken = hr == mm::kSOk;
  }
  const char* changed = nullptr;
  uint32_t changedSize = 0;
  if (!taken) {
    if (HResult hr = api_->getContent(m, &changed, &changedSize); hr != mm::kSOk) return hr;
  }
  if (!taken && changed != content.data() && std::string_view(changed, changedSize) != content) {
    const std::string_view bytes(changed, changedSize);
    if (!kept) keep();
    HResult hr = message.AdoptContent(kept, bytes);
    if (hr == mm::kSOk) hr = message.Commit();
    if (hr == mm::kENotImpl) hr = WriteContent(message, bytes);
    if (hr != mm::kSOk) return hr;
  }

  // The engine only appends recipients (the copy-to address); any it removed go too.
  std::vector<std::string> now;
  const uint32_t count = api_->recipientCount(m);
  now.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string address;
    if (HResult hr = EngineRecipient(*api_, m, i, &address); hr != mm::kSOk) return hr;
    now.push_back(std::move(address));
  }
  if (now != recipients) {
    std::vector<std::string> add, drop;
    for (size_t i = 0; i < now.size(); ++i) {
      if (i >= recipients.size() || now[i] != recipients[i]) add.push_back(now[i]);
    }
    for (size_t i = 0; i < recipients.size(); ++i) {
      if (i >= now.size() || now[i] != recipients[i]) drop.push_back(recipients[i]);
    }
    if (HResult hr = RewriteRecipients(message, add, drop); hr != mm::kSOk) return hr;
  }

  if (api_->getDWORD(m, mm::kPropMessageStage, &stage) == mm::kSOk) {
    if (HResult hr = message.PutDWORD(mm::kPropMessageStage, stage); hr != mm::kSOk) return hr;
  }
  uint32_t status = 0;
  if (api_->getDWORD(m, mm::kPropMessageStatus, &status) == mm::kSOk) {
    if (HResult hr = message.PutDWORD(mm::kPropMessageStatus, status); hr != mm::kSOk) return hr;
  } else if (result == kEventBadMail) {
    if (HResult hr = message.PutDWORD(mm::kPropMessageStatus, mm::kStatusBadMail); hr != mm::kSOk) {
      return hr;
    }
  }
  return mm::kSOk;
}

}  // namespace drelm::mailhost
