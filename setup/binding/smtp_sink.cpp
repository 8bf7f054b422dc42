// smtp_sink.cpp - CSMTPSink and the module functions over one or all instances.
#include "setup/binding/smtp_sink.h"

#include <strings.h>

#include <functional>

#include "platform/text/hresult.h"
#include "setup/binding/postfix_applier.h"

namespace drelm::setup::binding {

namespace {

using platform::text::kEFail;
using platform::text::kEInvalidArg;

constexpr size_t kLastErrorChars = 256;
// One text per thread, shared by every CSMTPSink and module function on that thread. A later step
// can therefore overwrite an earlier reason, which is why ForAll and RegisterBinding save it and
// put it back.
thread_local std::string lastError;

// kEventTypes - the event type GUIDs by number; 2 and 3 are the same event.
constexpr const char* kEventTypes[] = {
    nullptr,
    "{59175850-e533-11d1-aa67-00c04fa345f6}",
    kSubmissionEventType,
    kSubmissionEventType,
    "{A3ACFB0D-83FF-11d2-9E14-00C04FA322BA}",
    "{960252A3-0A3A-11d2-9E00-00C04FA322BA}",
    kPostCategorizeEventType,
    "{283430C9-1850-11d2-9E03-00C04FA322BA}",
    "{c6df52aa-7db0-11d2-94f4-00c04f79f1d6}",
    "{bd0b4366-8e03-11d2-94f6-00c04f79f1d6}",
    "{ebf159de-a67e-11d2-94f7-00c04f79f1d6}",
    "{F6628C8D-0D5E-11d2-AA68-00C04FA35B82}",
    "{F6628C8E-0D5E-11d2-AA68-00C04FA35B82}",
    "{F6628C8F-0D5E-11d2-AA68-00C04FA35B82}",
    "{F6628C90-0D5E-11d2-AA68-00C04FA35B82}",
    "{F6628C91-0D5E-11d2-AA68-00C04FA35B82}",
    "{F6628C92-0D5E-11d2-AA68-00C04FA35B82}",
    "{F6628C93-0D5E-11d2-AA68-00C04FA35B82}",
};

// ForAll - fn over instances 1, 2, ... until one does not initialise; kNoVirtualServer when
// none does, else the first failure or 0.
HResult ForAll(int eventType, const std::function<HResult(int)>& fn) {
  // Starts as "none found" and is replaced by the first instance's result. After that only a
  // failure following a success replaces it: results 0, kEFail, 0 from instances 1 to 3 give
  // kEFail, and instance 3 is still processed.
  HResult result = kNoVirtualServer;
  std::string failure;
  for (int instance = 1;; ++instance) {
    {
      // The probe only tests whether the instance exists. Its constructor clears the last error
      // text, and the probe that ends the loop writes its own, so a reason left by fn would not
      // survive to the end of the walk.
      CSMTPSink probe;
      if (probe.Initialise(instance, eventType) != 0) break;
    }
    const HResult one = fn(instance);
    if (result == kNoVirtualServer || (result >= 0 && one < 0)) {
      result = one;
      // Copied at once, before the next probe clears the thread's text.
      if (one < 0) failure = GetSinkLastError();
    }
  }
  // The first failure's reason is the one reported.
  SetSinkLastError(result == kNoVirtualServer ? "SMTP Virtual Service not present." : failure);
  return result;
}

}  // namespace

// The pointer leads into the thread's own string, so it holds only until the next SetSinkLastError
// or the next CSMTPSink made on this thread. Copy the text if it is needed longer.
const char* GetSinkLastError() noexcept { return lastError.c_str(); }

void SetSinkLastError(std::string_view text) {
  // Keeps at most 255 characters, the 256 less one for a terminator; longer text is cut without
  // notice.
  lastError.assign(text.substr(0, kLastErrorChars - 1));
}

// A new sink starts with a clean error text, so whatever is read after a module function comes
// from that call. Read an earlier reason before making another sink.
CSMTPSink::CSMTPSink() { lastError.clear(); }

// Release leaves the last error text alone, so a reason set by a local sink can still be read
// after the module function has returned.
CSMTPSink::~CSMTPSink() { Release(); }

std::string CSMTPSink::GetEventTypeGuid(int eventType) {
  // Entry 0 of the table is a null pointer that only shifts the numbering to start at 1; the lower
  // bound keeps it from being turned into a string.
  if (eventType < 1 || eventType >= static_cast<int>(std::size(kEventTypes))) {
    SetSinkLastError("Unrecognized event type.");
    return {};
  }
  return kEventTypes[eventType];
}

HResult CSMTPSink::Initialise(int instance, int eventType) {
  // Forgets the previous instance first, so a failed Initialise leaves the sink idle and not still
  // tied to the old one.
  Release();
  if (instance <= 0) {
    SetSinkLastError("Invalid SMTP service instance.");
    return kEInvalidArg;
  }
  std::string type = GetEventTypeGuid(eventType);
  if (type.empty()) return kEInvalidArg;
  try {
    std::optional<VirtualServer> server = FindVirtualServer(instance);
    if (!server) {
      SetSinkLastError("SMTP Virtual Service not present.");
      return kEFail;
    }
    // Both members are set only once the type and the instance are known to be good. The record is
    // a copy: later changes to the instance in the store are not seen until Initialise runs again.
    server_ = std::move(server);
    eventType_ = std::move(type);
    return 0;
  } catch (...) {
    SetSinkLastError("Failed to initialise the SMTP instance.");
    return kEFail;
  }
}

std::string CSMTPSink::FindBinding(std::string_view name) const {
  // An id is returned as given, without looking it up, so a non-empty result does not prove that
  // the binding exists. EnableBinding and GetBindingInfo find that out in their own store access.
  if (!name.empty() && name.front() == '{') return std::string(name);
  if (!server_) return {};
  const std::string wanted(name);
  for (const BindingRecord& record : ReadBindings(server_->number, eventType_))
    if (::strcasecmp(record.displayName.c_str(), wanted.c_str()) == 0) return record.id;
  return {};
}

HResult CSMTPSink::RegisterBinding(std::string_view displayName, std::string_view sinkClass,
                                   bool enabled, const char* rule, int32_t priority,
                                   std::string_view instanceText) {
  if (!server_) return kNoVirtualServer;
  try {
    BindingRecord record;
    // Each call makes a new id and does not look for an existing binding, so registering the same
    // display name twice stores two records.
    record.id = NewBindingId();
    record.displayName = displayName;
    record.sinkClass = sinkClass;
    record.enabled = enabled;
    // A null rule leaves the record without one, while an empty string is stored as an empty rule.
    if (rule != nullptr) record.rule = rule;
    record.priority = static_cast<uint32_t>(priority);
    record.instance = instanceText;
    if (!WriteBinding(server_->number, eventType_, record)) {
      SetSinkLastError("Failed to register the SMTP instance.");
      return kEFail;
    }
    // Must come after the record is stored, because ApplyToPostfix reads the store to decide
    // whether the milter belongs in the lists.
    const HResult applied = ApplyToPostfix();
    if (applied < 0) {
      // Nothing of a binding that Postfix does not follow may stay behind.
      (void)DeleteBinding(server_->number, eventType_, record.id);
      // Saved before the second ApplyToPostfix, which may fail as well and replace the text. That
      // second run works from the store without the new record, and its result is dropped so that
      // the caller gets the first failure.
      const std::string reason = GetSinkLastError();
      (void)ApplyToPostfix();
      SetSinkLastError(reason);
    }
    return applied;
  } catch (...) {
    SetSinkLastError("Failed to register the SMTP instance.");
    return kEFail;
  }
}

HResult CSMTPSink::EnableBinding(std::string_view name, bool enabled) {
  if (!server_) return kNoVirtualServer;
  const std::string id = FindBinding(name);
  if (id.empty() || !SetBindingEnabled(server_->number, eventType_, id, enabled)) {
    SetSinkLastError("The binding does not exist.");
    return kBindingNotFound;
  }
  return 0;
}

HResult CSMTPSink::GetBindingInfo(std::string_view name, bool* exists, bool* enabled) {
  if (!server_) return kNoVirtualServer;
  *exists = false;
  *enabled = false;
  const std::string id = FindBinding(name);
  // A missing binding is an answer, not an error: the result is 0 with both flags false.
  if (id.empty()) return 0;
  for (const BindingRecord& record : ReadBindings(server_->number, eventType_)) {
    if (record.id != id) continue;
    *exists = true;
    *enabled = record.enabled;
  }
  return 0;
}

HResult CSMTPSink::RemoveBinding(std::string_view name) {
  if (!server_) return kNoVirtualServer;
  const std::string id = FindBinding(name);
  if (!id.empty() && !DeleteBinding(server_->number, eventType_, id)) {
    SetSinkLastError("Failed to remove the binding.");
    return kEFail;
  }
  // Runs even when no binding was found, so calling again after a failed Postfix update retries
  // that update although the record is already gone.
  return ApplyToPostfix();
}

HResult CSMTPSink::Release(bool) {
  server_.reset();
  eventType_.clear();
  return 0;
}

// Needs a successful Initialise first, as it uses server_ directly. HasBindingNamed covers all
// event types of the instance, so removing the submission binding keeps the milter in place while
// a post-categorize binding of the same name remains.
HResult CSMTPSink::ApplyToPostfix() {
  std::string error;
  const HResult result =
      ApplyMilter(server_->postfixConfiguration, server_->milterSocket,
                  HasBindingNamed(server_->number, kBindingDisplayName) || BindingsChanging(), &error);
  if (result < 0) SetSinkLastError(error);
  return result;
}

int CountSmtpVirtualServers(int eventType) {
  int count = 0;
  // Counts without gaps: with instances 1, 2 and 4 configured the answer is 2. The probe that ends
  // the count leaves its reason in the last error text, though the count itself is valid.
  for (int instance = 1;; ++instance) {
    CSMTPSink sink;
    if (sink.Initialise(instance, eventType) != 0) return count;
    ++count;
  }
}

HResult GetSinkBindingState(int instance, int eventType, BindingState* state) {
  CSMTPSink sink;
  if (const HResult result = sink.Initialise(instance, eventType); result != 0) return result;
  return sink.GetBindingInfo(kBindingDisplayName, &state->exists, &state->enabled);
}

HResult GetSinkBindingStateAll(int eventType, BindingState* state) {
  *state = {};
  bool allEnabled = true;
  const HResult result = ForAll(eventType, [&](int instance) {
    BindingState one;
    const HResult r = GetSinkBindingState(instance, eventType, &one);
    state->exists = state->exists || one.exists;
    // exists means at least one instance has the binding; enabled needs it present and enabled on
    // every instance visited. With instance 1 enabled and instance 2 lacking it, the outcome is
    // exists true and enabled false.
    allEnabled = allEnabled && one.exists && one.enabled;
    return r;
  });
  // allEnabled starts true and would stay so if no instance was visited, so the result and exists
  // must agree before enabled is reported.
  state->enabled = result >= 0 && state->exists && allEnabled;
  return result;
}

HResult EnableSinkBinding(int instance, int eventType, bool enabled) {
  CSMTPSink sink;
  if (const HResult result = sink.Initialise(instance, eventType); result != 0) return result;
  // Changes only the Enabled flag and leaves Postfix alone, since a disabled binding still counts
  // for HasBindingNamed.
  return sink.EnableBinding(kBindingDisplayName, enabled);
}

HResult EnableSinkBindingAll(int eventType, bool enabled) {
  return ForAll(eventType, [&](int instance) { return EnableSinkBinding(instance, eventType, enabled); });
}

HResult UnregisterSinkBinding(int instance, int eventType) {
  CSMTPSink sink;
  if (const HResult result = sink.Initialise(instance, eventType); result != 0) return result;
  return sink.RemoveBinding(kBindingDisplayName);
}

HResult UnregisterSinkBindingAll(int eventType) {
  return ForAll(eventType, [&](int instance) { return UnregisterSinkBinding(instance, eventType); });
}

HResult RegisterSinkBinding(int instance, int eventType, const char* rule, int32_t priority) {
  CSMTPSink sink;
  if (const HResult result = sink.Initialise(instance, eventType); result != 0) return result;
  return sink.RegisterBinding(kBindingDisplayName, kBindingSinkClass, true, rule, priority,
                              std::to_string(instance));
}

HResult RegisterSinkBindingAll(int eventType, const char* rule, int32_t priority) {
  return ForAll(eventType, [&](int instance) {
    return RegisterSinkBinding(instance, eventType, rule, priority);
  });
}

HResult ApplyBindingsToPostfix(int instance, int eventType) {
  CSMTPSink sink;
  if (const HResult result = sink.Initialise(instance, eventType); result != 0) return result;
  // Stores nothing itself. Once the changing mark is gone, this is what takes the milter out again
  // if no binding of the engine's name was made.
  return sink.ApplyToPostfix();
}

HResult ApplyBindingsToPostfixAll(int eventType) {
  return ForAll(eventType, [&](int instance) { return ApplyBindingsToPostfix(instance, eventType); });
}

}  // namespace drelm::setup::binding
