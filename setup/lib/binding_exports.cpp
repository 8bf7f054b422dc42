// binding_exports.cpp - the engine's bindings to the mail host's instances.
#include "setup/binding/smtp_sink.h"
#include "setup/lib/c_guard.h"
#include "tessel.h"

namespace {

namespace binding = drelm::setup::binding;
using drelm::setup::lib::Guarded;

// Negative as an int32_t, and the result of the exports below, except the count and the error
// text, when an exception is caught.
constexpr int32_t kFailed = static_cast<int32_t>(0x80004005u);

// Reported - copies a binding state out to the caller's flags (either may be null).
int32_t Reported(int32_t result, const binding::BindingState& state, int32_t* exists,
                 int32_t* enabled) {
  // The flags are written whatever result says, so after a failed query they hold what the state
  // held at that point. Callers should look at the result first.
  if (exists != nullptr) *exists = state.exists ? 1 : 0;
  if (enabled != nullptr) *enabled = state.enabled ? 1 : 0;
  return result;
}

}  // namespace

extern "C" {

// An exception counts as 0 instances, so a caller cannot tell it from a mail host where none
// answers.
int32_t CountSmtpVirtualServers(int32_t eventType) noexcept {
  return Guarded<int32_t>(0, [&] { return binding::CountSmtpVirtualServers(eventType); });
}

int32_t GetSinkBindingState(int32_t instance, int32_t eventType, int32_t* exists,
                            int32_t* enabled) noexcept {
  return Guarded<int32_t>(kFailed, [&] {
    binding::BindingState state;
    // The query fills state while the arguments are evaluated. This works in any evaluation order
    // because Reported takes state by reference and reads it only after the query has returned;
    // taken by value, it could be copied before it was filled.
    return Reported(binding::GetSinkBindingState(instance, eventType, &state), state, exists,
                    enabled);
  });
}

int32_t GetSinkBindingStateAll(int32_t eventType, int32_t* exists, int32_t* enabled) noexcept {
  return Guarded<int32_t>(kFailed, [&] {
    binding::BindingState state;
    // Same path as for one instance; the flags of the several instances are already combined in
    // state. If the query throws, Reported is not reached and the caller's flags stay untouched.
    return Reported(binding::GetSinkBindingStateAll(eventType, &state), state, exists, enabled);
  });
}

// Any nonzero enable switches the binding on, so 2 or -1 acts like 1.
int32_t EnableSinkBinding(int32_t instance, int32_t eventType, int32_t enable) noexcept {
  return Guarded<int32_t>(kFailed,
                          [&] { return binding::EnableSinkBinding(instance, eventType, enable != 0); });
}

int32_t EnableSinkBindingAll(int32_t eventType, int32_t enable) noexcept {
  return Guarded<int32_t>(kFailed, [&] { return binding::EnableSinkBindingAll(eventType, enable != 0); });
}

int32_t UnregisterSinkBinding(int32_t instance, int32_t eventType) noexcept {
  return Guarded<int32_t>(kFailed, [&] { return binding::UnregisterSinkBinding(instance, eventType); });
}

int32_t UnregisterSinkBindingAll(int32_t eventType) noexcept {
  return Guarded<int32_t>(kFailed, [&] { return binding::UnregisterSinkBindingAll(eventType); });
}

// rule goes on as the raw pointer, null included, so a missing rule stays distinct from an empty
// one.
int32_t RegisterSinkBinding(int32_t instance, int32_t eventType, const char* rule,
                            int32_t priority) noexcept {
  return Guarded<int32_t>(kFailed, [&] {
    return binding::RegisterSinkBinding(instance, eventType, rule, priority);
  });
}

int32_t RegisterSinkBindingAll(int32_t eventType, const char* rule, int32_t priority) noexcept {
  return Guarded<int32_t>(kFailed,
                          [&] { return binding::RegisterSinkBindingAll(eventType, rule, priority); });
}

// Runs without Guarded: an exception would end the process because of noexcept. The pointer is
// handed on without a copy, so the binding code decides how long the text stays valid.
const char* GetSinkLastError(void) noexcept { return binding::GetSinkLastError(); }

}  // extern "C"
