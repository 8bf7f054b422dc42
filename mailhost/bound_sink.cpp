// bound_sink.cpp - bindings read per event, classes resolved and loaded once.
#include "mailhost/bound_sink.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/registry.h"
#include "platform/text/utf.h"
#include "setup/binding/binding_store.h"

namespace drelm::mailhost {

namespace {

namespace reg = platform::registry;
namespace binding = setup::binding;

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

HResult BoundSink::OnMessageSubmission(MailMsgProperties& message) {
  return Raise(binding::kSubmissionEventType, message, &MailHostSink::OnMessageSubmission);
}

HResult BoundSink::OnMessagePostCategorize(MailMsgProperties& message) {
  const HResult hr =
      Raise(binding::kPostCategorizeEventType, message, &MailHostSink::OnMessagePostCategorize);
  if (hr < 0) return hr;
  // A resend names its real recipients only in data the engine reads; passed on without the
  // engine it would go to the resend's own envelope. It is refused instead, so the engine that
  // sent it sees the resend fail and delivers the message it was made from.
  uint32_t reinjected = 0;
  if (message.GetDWORD(platform::mailmsg::kPropReceivedOnReinjection, &reinjected) ==
          platform::mailmsg::kSOk &&
      reinjected != 0 && !Bound(binding::kSubmissionEventType) &&
      !Bound(binding::kPostCategorizeEventType)) {
    std::fprintf(stderr, "drelm-milter: a resend arrived while no engine is bound; refused\n");
    return platform::mailmsg::kEFail;
  }
  return hr;
}

bool BoundSink::Bound(const char* eventType) {
  for (const binding::BindingRecord& record : binding::ReadBindings(instance_, eventType)) {
    if (record.enabled && SinkFor(record.sinkClass) != nullptr) return true;
  }
  return false;
}

HResult BoundSink::Raise(const char* eventType, MailMsgProperties& message, Event event) {
  std::vector<binding::BindingRecord> bindings = binding::ReadBindings(instance_, eventType);
  std::stable_sort(bindings.begin(), bindings.end(),
                   [](const auto& a, const auto& b) { return a.priority < b.priority; });
  for (const binding::BindingRecord& record : bindings) {
    if (!record.enabled) continue;
    MailHostSink* sink = SinkFor(record.sinkClass);
    if (sink == nullptr) continue;
    if (const HResult hr = (sink->*event)(message); hr < 0) return hr;
  }
  return platform::mailmsg::kSOk;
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
