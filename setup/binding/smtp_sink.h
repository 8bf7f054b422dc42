// smtp_sink.h - CSMTPSink: the engine's bindings on one mail-host instance, and the module
// functions over one or all instances.
//
// A CSMTPSink is made for one instance and one event type (Initialise), then finds, registers,
// enables, inspects or removes bindings of that event type by display name. Each registration
// or removal also brings the instance's Postfix into line (postfix_applier.h): Postfix calls
// the milter host while the instance has any binding of the engine's name, and a pause only
// flips Enabled, which the milter host reads per message. While a start or restart remakes the
// bindings (BindingsChanging) Postfix keeps calling the milter host, which holds the messages
// until the bindings are made: no message slips past the engine in between.
//
// Every failing step sets the last error text (of the calling thread), which GetSinkLastError
// gives back. The "All" forms walk instances 1, 2, ... until one is not configured and return
// kNoVirtualServer when not even instance 1 is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "setup/binding/binding_store.h"

namespace drelm::setup::binding {

using HResult = int32_t;

// kNoVirtualServer - no instance of the mail host answered.
inline constexpr HResult kNoVirtualServer = static_cast<HResult>(0x90000001u);
// kBindingNotFound - HRESULT_FROM_WIN32(1168): the named binding does not exist.
inline constexpr HResult kBindingNotFound = static_cast<HResult>(0x80070490u);

// The binding the system makes.
inline constexpr char kBindingDisplayName[] = "DrelmDisclaimer";
inline constexpr char kBindingSinkClass[] = "DrelmDisclaimer.AddDisclaimer";

// GetSinkLastError / SetSinkLastError - the calling thread's last binding error text (at most
// 255 characters are kept).
[[nodiscard]] const char* GetSinkLastError() noexcept;
void SetSinkLastError(std::string_view text);

class CSMTPSink {
 public:
  CSMTPSink();
  virtual ~CSMTPSink();
  CSMTPSink(const CSMTPSink&) = delete;
  CSMTPSink& operator=(const CSMTPSink&) = delete;

  // GetEventTypeGuid - the event type's GUID for its number (1-17); empty with the last
  // error "Unrecognized event type." for any other number.
  [[nodiscard]] static std::string GetEventTypeGuid(int eventType);

  // Initialise - acquires one instance (numbered from 1) and event type.
  HResult Initialise(int instance, int eventType);

  // FindBinding - the id of the binding of that display name (case-insensitive); a name that
  // begins with "{" is an id already; empty when not found.
  [[nodiscard]] std::string FindBinding(std::string_view name) const;

  // RegisterBinding - adds a binding; on any failure nothing of it remains.
  HResult RegisterBinding(std::string_view displayName, std::string_view sinkClass, bool enabled,
                          const char* rule, int32_t priority, std::string_view instanceText);

  // EnableBinding - sets the Enabled flag of the named binding (kBindingNotFound when missing).
  HResult EnableBinding(std::string_view name, bool enabled);

  // GetBindingInfo - whether the named binding exists and is enabled.
  HResult GetBindingInfo(std::string_view name, bool* exists, bool* enabled);

  // RemoveBinding - removes the named binding; removing a missing one succeeds.
  HResult RemoveBinding(std::string_view name);

  // Release - back to idle (keepNothing: only forget); 0.
  HResult Release(bool keepNothing = false);

  [[nodiscard]] bool Initialised() const noexcept { return server_.has_value(); }

  // ApplyToPostfix - Postfix calls the milter host exactly while a binding of the engine's name
  // exists on this instance, or while the bindings are being remade.
  HResult ApplyToPostfix();

 private:
  std::optional<VirtualServer> server_;
  std::string eventType_;
};

// BindingState - what GetSinkBindingState learns.
struct BindingState {
  bool exists = false;
  bool enabled = false;
};

// CountSmtpVirtualServers - the number of instances that initialise for the event type.
[[nodiscard]] int CountSmtpVirtualServers(int eventType);

// The module functions: one instance, or all of them.
HResult GetSinkBindingState(int instance, int eventType, BindingState* state);
HResult GetSinkBindingStateAll(int eventType, BindingState* state);
HResult EnableSinkBinding(int instance, int eventType, bool enabled);
HResult EnableSinkBindingAll(int eventType, bool enabled);
HResult UnregisterSinkBinding(int instance, int eventType);
HResult UnregisterSinkBindingAll(int eventType);
HResult RegisterSinkBinding(int instance, int eventType, const char* rule, int32_t priority);
HResult RegisterSinkBindingAll(int eventType, const char* rule, int32_t priority);
// ApplyBindingsToPostfix - brings Postfix into line with the bindings as they stand (after a
// remaking of them ended).
HResult ApplyBindingsToPostfix(int instance, int eventType);
HResult ApplyBindingsToPostfixAll(int eventType);

}  // namespace drelm::setup::binding
