// bound_sink.cpp - bindings read per event, classes resolved and loaded once.
#include "mailhost/bound_sink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "common/registry/registry.h"
#include "platform/text/utf.h"
#include "setup/binding/binding_store.h"

namespace drelm::mailhost {

namespace {

namespace reg = platform::registry;
namespace binding = setup::binding;

// How often a message waiting for a start or restart looks again.
constexpr std::chrono::milliseconds kChangePoll{50};

// The loaded sinks asked on this thread to put their teardown off, until the host's
// ReleaseDeferred: only those a message reached are asked, each once.
struct Deferring {
  bool on = false;
  std::vector<MailHostSink*> sinks;
};
thread_local Deferring t_deferring;

// DefaultText - the default value of a key of the class registry; empty when missing.
std::string DefaultText(const std::u16string& key) {
  std::unique_ptr<char[]> text;
  if (common::RegReadStringA(reg::HKEY_CLASSES_ROOT, key.c_str(), u"", &text) != 1 || !text) return {};
  return text.get();
}

}  // namespace

std::string ResolveSinkClass(std::string_view progId) {
  if (progId.empty()) return {};
  using platform::text::Utf8ToUtf16;
  const std::string classId = DefaultText(Utf8ToUtf16(progId) + u"\\CLSID");
  if (classId.empty()) return {};
  return DefaultText(u"CLSID\\" + Utf8ToUtf16(classId) + u"\\InprocServer32");
}

uint64_t NoChangeStamp() noexcept {
  static std::atomic<uint64_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed);
}

HResult BoundSink::OnMessageSubmission(MailMsgProperties& message) {
  const std::shared_ptr<const Bound> bound = Settled();
  if (bound == nullptr) return platform::mailmsg::kEFail;
  return Raise(bound->submission, message, &MailHostSink::OnMessageSubmission);
}

HResult BoundSink::OnMessagePostCategorize(MailMsgProperties& message) {
  const std::shared_ptr<const Bound> bound = Settled();
  if (bound == nullptr) return platform::mailmsg::kEFail;
  const HResult hr = Raise(bound->postCategorize, message, &MailHostSink::OnMessagePostCategorize);
  if (hr < 0) return hr;
  // A resend names its real recipients only in data the engine reads; passed on without the
  // engine it would go to the resend's own envelope. It is refused instead, so the engine that
  // sent it sees the resend fail and delivers the message it was made from.
  uint32_t reinjected = 0;
  if (message.GetDWORD(platform::mailmsg::kPropReceivedOnReinjection, &reinjected) ==
          platform::mailmsg::kSOk &&
      reinjected != 0 && bound->submission.empty() && bound->postCategorize.empty()) {
    std::fprintf(stderr, "drelm-milter: a resend arrived while no engine is bound; refused\n");
    return platform::mailmsg::kEFail;
  }
  return hr;
}

std::shared_ptr<const BoundSink::Bound> BoundSink::Current() {
  // The stamp is read before the store: a write after that reading moves it again.
  const uint64_t stamp = stamp_();
  {
    std::lock_guard lock(mutex_);
    if (bound_ != nullptr && stamp == boundStamp_) return bound_;
  }
  auto bound = std::make_shared<Bound>();
  bound->changingMark = binding::BindingsChangingMark();
  bound->submission = Read(binding::kSubmissionEventType);
  bound->postCategorize = Read(binding::kPostCategorizeEventType);
  std::lock_guard lock(mutex_);
  bound_ = bound;
  boundStamp_ = stamp;
  return bound;
}

std::shared_ptr<const BoundSink::Bound> BoundSink::Settled() {
  std::shared_ptr<const Bound> bound = Current();
  if (!binding::BindingsChanging(bound->changingMark)) return bound;
  // The host that stops waiting for this message (the MTA was told to try again) ends the wait.
  std::atomic<bool> givenUp{false};
  SinkStop* stop = CurrentSinkStop();
  if (stop != nullptr && !stop->Watch([&givenUp] { givenUp = true; })) return nullptr;
  const auto end = std::chrono::steady_clock::now() + changeWait_;
  while (binding::BindingsChanging(bound->changingMark)) {
    if (givenUp || stopping_) {
      bound = nullptr;
      break;
    }
    if (std::chrono::steady_clock::now() >= end) {
      std::fprintf(stderr, "drelm-milter: the engine was still starting after %lld ms; the message is left "
                           "for the MTA to try again\n", static_cast<long long>(changeWait_.count()));
      bound = nullptr;
      break;
    }
    std::this_thread::sleep_for(kChangePoll);
    bound = Current();
  }
  if (stop != nullptr) stop->Unwatch();
  return bound;
}

std::vector<MailHostSink*> BoundSink::Read(const char* eventType) {
  std::vector<binding::BindingRecord> bindings = binding::ReadBindings(instance_, eventType);
  std::stable_sort(bindings.begin(), bindings.end(),
                   [](const auto& a, const auto& b) { return a.priority < b.priority; });
  std::vector<MailHostSink*> sinks;
  for (const binding::BindingRecord& record : bindings) {
    if (!record.enabled) continue;
    if (MailHostSink* sink = SinkFor(record.sinkClass)) sinks.push_back(sink);
  }
  return sinks;
}

HResult BoundSink::Raise(const std::vector<MailHostSink*>& sinks, MailMsgProperties& message,
                         Event event) {
  for (MailHostSink* sink : sinks) {
    if (t_deferring.on && std::find(t_deferring.sinks.begin(), t_deferring.sinks.end(), sink) ==
                              t_deferring.sinks.end()) {
      try {
        t_deferring.sinks.push_back(sink);
        sink->DeferReleases();
      } catch (...) {
        // No room to note it: its teardown is not put off.
      }
    }
    if (const HResult hr = (sink->*event)(message); hr < 0) return hr;
  }
  return platform::mailmsg::kSOk;
}

void BoundSink::DeferReleases() noexcept { t_deferring.on = true; }

void BoundSink::ReleaseDeferred() noexcept {
  t_deferring.on = false;
  for (MailHostSink* sink : t_deferring.sinks) sink->ReleaseDeferred();
  t_deferring.sinks.clear();
}

MailHostSink* BoundSink::SinkFor(const std::string& sinkClass) {
  const std::string library = ResolveSinkClass(sinkClass);
  if (library.empty()) {
    std::fprintf(stderr, "drelm-milter: the sink class '%s' is not registered\n", sinkClass.c_str());
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  auto found = loaded_.find(library);
  if (found != loaded_.end()) return found->second.get();
  std::string error;
  std::unique_ptr<EngineSink> sink = EngineSink::Load(library, &error);
  if (sink == nullptr) {
    std::fprintf(stderr, "drelm-milter: the sink class '%s' did not load from %s: %s\n",
                 sinkClass.c_str(), library.c_str(), error.c_str());
    return nullptr;
  }
  return loaded_.emplace(library, std::move(sink)).first->second.get();
}

}  // namespace drelm::mailhost
