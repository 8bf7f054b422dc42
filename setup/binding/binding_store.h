// binding_store.h - the mail host's event bindings and instances in the machine store.
//
// This is the stand-in for the mail server's event system. Its records live under
// HKEY_LOCAL_MACHINE "SOFTWARE\Drelm Mail Host":
//
//   Instances\<n>                          one configured mail-host instance ("virtual server"),
//                                          numbered from 1:
//       "Postfix configuration"  REG_SZ    the folder postconf -c / postfix -c take
//       "Milter socket"          REG_SZ    the milter's socket in Postfix's form
//                                          ("unix:/run/drelm/milter.sock")
//   Instances\<n>\Bindings\<event type>\<binding id>
//       "DisplayName"            REG_SZ
//       "SinkClass"              REG_SZ    a ProgID of the class registry
//       "Enabled"                REG_DWORD 1 or 0
//       Source Properties: "Rule" REG_SZ (only when a rule is given), "Priority" REG_DWORD
//       Sink Properties:   "Instance" REG_SZ
//
//   "Bindings changing"          REG_DWORD when the engine's bindings are being taken away and
//                                          made again (a start or restart), the time it
//                                          began (seconds since 1970); gone otherwise
//
// The event type and the binding id are GUIDs in braces. The setup library writes these
// records; the milter host reads them to decide whether and with which class it runs a message.
// Every change of one binding is one store transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drelm::setup::binding {

inline constexpr char16_t kMailHostKey[] = u"SOFTWARE\\Drelm Mail Host";

// The event types the milter host raises: submission and post-categorize.
inline constexpr char kSubmissionEventType[] = "{FF3CAA23-00B9-11d2-9DFB-00C04FA322BA}";
inline constexpr char kPostCategorizeEventType[] = "{76719654-05A6-11d2-9dfd-00C04FA322BA}";

// VirtualServer - one configured mail-host instance.
struct VirtualServer {
  int number = 0;
  std::string postfixConfiguration;
  std::string milterSocket;
};

// BindingRecord - one binding of one event type on one instance.
struct BindingRecord {
  std::string id;
  std::string displayName;
  std::string sinkClass;
  bool enabled = false;
  std::optional<std::string> rule;
  uint32_t priority = 0;
  std::string instance;
};

// InstanceKey / BindingsKey / BindingKey - the store paths of the layout above.
[[nodiscard]] std::u16string InstanceKey(int instance);
[[nodiscard]] std::u16string BindingsKey(int instance, std::string_view eventType);
[[nodiscard]] std::u16string BindingKey(int instance, std::string_view eventType,
                                        std::string_view id);

// FindVirtualServer - the instance's record; nullopt when it is not configured.
[[nodiscard]] std::optional<VirtualServer> FindVirtualServer(int instance);

// WriteVirtualServer - configures (or reconfigures) an instance; false when the store refused.
bool WriteVirtualServer(const VirtualServer& server);

// ReadBindings - the bindings of one event type on one instance, in the store's order.
[[nodiscard]] std::vector<BindingRecord> ReadBindings(int instance, std::string_view eventType);

// WriteBinding - stores a binding whole (one transaction); false when the store refused.
bool WriteBinding(int instance, std::string_view eventType, const BindingRecord& record);

// SetBindingEnabled - the Enabled flag of an existing binding; false when it is missing.
bool SetBindingEnabled(int instance, std::string_view eventType, std::string_view id, bool enabled);

// DeleteBinding - removes a binding; true when it is gone (or was never there).
bool DeleteBinding(int instance, std::string_view eventType, std::string_view id);

// HasBindingNamed - whether any event type of the instance has a binding of that display name.
[[nodiscard]] bool HasBindingNamed(int instance, std::string_view displayName);

// kBindingsChangingLifetime - how long a "Bindings changing" mark counts: one left behind by a
// program that ended without taking it away stops counting after this.
inline constexpr int64_t kBindingsChangingLifetime = 120;  // seconds

// MarkBindingsChanging - writes the mark (on) or takes it away; false when the store refused.
bool MarkBindingsChanging(bool on);

// BindingsChangingMark - the mark as it stands: the time it was written, 0 when there is none.
[[nodiscard]] uint32_t BindingsChangingMark();

// BindingsChanging - whether a mark means that a start or restart is remaking the bindings now:
// it is there and less than kBindingsChangingLifetime old (either way, for a clock set back
// meanwhile). Without an argument, the mark as it stands.
[[nodiscard]] bool BindingsChanging(uint32_t mark);
[[nodiscard]] bool BindingsChanging();

// NewBindingId - a fresh "{GUID}".
[[nodiscard]] std::string NewBindingId();

}  // namespace drelm::setup::binding
