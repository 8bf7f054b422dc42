// binding_store.cpp - reading and writing the binding records of the machine store.
#include "setup/binding/binding_store.h"

#include <strings.h>
#include <uuid/uuid.h>

#include <chrono>
#include <memory>

#include "common/registry/registry.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace drelm::setup::binding {

namespace {

namespace reg = platform::registry;
using reg::UniqueHKey;
using platform::text::Utf16ToUtf8;
using platform::text::Utf8ToUtf16;

constexpr char16_t kSourceProperties[] = u"Source Properties";
constexpr char16_t kSinkProperties[] = u"Sink Properties";
constexpr char16_t kBindingsChangingValue[] = u"Bindings changing";

// Seconds since 1970 from the system clock, which can be set back or forward; BindingsChanging
// allows for that when it takes an age.
int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Takes key by value, so the caller's string stays unchanged while the copy grows: Join(u"A",
// u"B") gives A\B. A separator is added each time, so neither argument should bring its own at the
// seam.
std::u16string Join(std::u16string key, std::u16string_view part) {
  key += u'\\';
  key += part;
  return key;
}

// ReadText - a REG_SZ value as UTF-8; nullopt when it is missing.
std::optional<std::string> ReadText(const std::u16string& key, const char16_t* name) {
  // The existence check comes first so that a missing value gives nullopt, while a value that
  // exists but is empty gives an empty string. ReadBindings relies on this to tell "no rule" from
  // "an empty rule".
  if (common::RegValueExists(reg::HKEY_LOCAL_MACHINE, key.c_str(), name) != 1) return std::nullopt;
  std::unique_ptr<char[]> text;
  if (common::RegReadStringA(reg::HKEY_LOCAL_MACHINE, key.c_str(), name, &text) != 1 || !text)
    return std::nullopt;
  return std::string(text.get());
}

bool WriteText(const std::u16string& key, const char16_t* name, std::string_view text) {
  // A string_view need not end in a null character, and the registry call takes a C string, so the
  // text is copied to get a terminated one.
  const std::string owned(text);
  return common::RegWriteStringA(reg::HKEY_LOCAL_MACHINE, key.c_str(), name, owned.c_str()) == 1;
}

// SubkeyNames - the names of a key's subkeys; empty when the key is missing.
std::vector<std::u16string> SubkeyNames(const std::u16string& key) {
  std::vector<std::u16string> names;
  UniqueHKey open;
  if (reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, key.c_str(), 0, reg::KEY_READ, open.put()) != 0)
    return names;
  for (uint32_t i = 0;; ++i) {
    // The registry limits a key name to 255 characters, so 256 leaves room for the terminator. The
    // size is in characters, not bytes, and must be reset for each call because the call
    // overwrites it with the length of the name.
    char16_t name[256];
    uint32_t size = 256;
    // Any non-zero result ends the walk, be it the normal end of the list or an error, and the
    // names gathered so far are returned.
    if (reg::RegEnumKeyEx(open.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != 0) break;
    names.emplace_back(name, size);
  }
  return names;
}

}  // namespace

std::u16string InstanceKey(int instance) {
  // Instance 1 gives SOFTWARE\Drelm Mail Host\Instances\1; the number is written in decimal
  // without padding.
  return Join(Join(kMailHostKey, u"Instances"), Utf8ToUtf16(std::to_string(instance)));
}

std::u16string BindingsKey(int instance, std::string_view eventType) {
  return Join(Join(InstanceKey(instance), u"Bindings"), Utf8ToUtf16(eventType));
}

std::u16string BindingKey(int instance, std::string_view eventType, std::string_view id) {
  return Join(BindingsKey(instance, eventType), Utf8ToUtf16(id));
}

std::optional<VirtualServer> FindVirtualServer(int instance) {
  if (instance <= 0) return std::nullopt;
  const std::u16string key = InstanceKey(instance);
  // The key alone decides whether an instance is configured. Values missing beneath it become
  // empty strings here, and ApplyMilter later rejects an empty configuration or socket with an
  // invalid-argument result.
  if (common::RegKeyExists(reg::HKEY_LOCAL_MACHINE, key.c_str()) != 1) return std::nullopt;
  VirtualServer server;
  server.number = instance;
  server.postfixConfiguration = ReadText(key, u"Postfix configuration").value_or("");
  server.milterSocket = ReadText(key, u"Milter socket").value_or("");
  return server;
}

bool WriteVirtualServer(const VirtualServer& server) {
  const std::u16string key = InstanceKey(server.number);
  reg::RegTransaction transaction;
  if (transaction.Begin(reg::HKEY_LOCAL_MACHINE) != 0) return false;
  // The first failed write returns before Commit, so Commit is reached only when both values were
  // written.
  if (!WriteText(key, u"Postfix configuration", server.postfixConfiguration) ||
      !WriteText(key, u"Milter socket", server.milterSocket))
    return false;
  return transaction.Commit() == 0;
}

std::vector<BindingRecord> ReadBindings(int instance, std::string_view eventType) {
  std::vector<BindingRecord> records;
  const std::u16string bindings = BindingsKey(instance, eventType);
  for (const std::u16string& id : SubkeyNames(bindings)) {
    const std::u16string key = Join(bindings, id);
    BindingRecord record;
    record.id = Utf16ToUtf8(id);
    record.displayName = ReadText(key, u"DisplayName").value_or("");
    record.sinkClass = ReadText(key, u"SinkClass").value_or("");
    // A missing Enabled value reads as 0, so a binding without one counts as disabled.
    record.enabled = common::RegReadDword(reg::HKEY_LOCAL_MACHINE, key.c_str(), u"Enabled", 0) != 0;
    const std::u16string source = Join(key, kSourceProperties);
    // Kept as an optional, unlike the texts around it, so that a binding without a rule stays
    // distinct from one whose rule is empty.
    record.rule = ReadText(source, u"Rule");
    record.priority = common::RegReadDword(reg::HKEY_LOCAL_MACHINE, source.c_str(), u"Priority", 0);
    record.instance = ReadText(Join(key, kSinkProperties), u"Instance").value_or("");
    records.push_back(std::move(record));
  }
  return records;
}

bool WriteBinding(int instance, std::string_view eventType, const BindingRecord& record) {
  const std::u16string key = BindingKey(instance, eventType, record.id);
  const std::u16string source = Join(key, kSourceProperties);
  reg::RegTransaction transaction;
  if (transaction.Begin(reg::HKEY_LOCAL_MACHINE) != 0) return false;
  // The conditions run left to right and stop at the first failure, so Commit is reached only
  // after all the writes succeeded. Rule is written only when the record has one, which lets
  // ReadBindings give back nullopt for it.
  if (!WriteText(key, u"DisplayName", record.displayName) ||
      !WriteText(key, u"SinkClass", record.sinkClass) ||
      common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, key.c_str(), u"Enabled", record.enabled ? 1 : 0) != 1 ||
      (record.rule && !WriteText(source, u"Rule", *record.rule)) ||
      common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, source.c_str(), u"Priority", record.priority) != 1 ||
      !WriteText(Join(key, kSinkProperties), u"Instance", record.instance))
    return false;
  return transaction.Commit() == 0;
}

bool SetBindingEnabled(int instance, std::string_view eventType, std::string_view id, bool enabled) {
  const std::u16string key = BindingKey(instance, eventType, id);
  // Checked before writing, so that an unknown id is reported as false instead of being handed to
  // the write.
  if (common::RegKeyExists(reg::HKEY_LOCAL_MACHINE, key.c_str()) != 1) return false;
  return common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, key.c_str(), u"Enabled", enabled ? 1 : 0) == 1;
}

bool DeleteBinding(int instance, std::string_view eventType, std::string_view id) {
  const std::u16string key = BindingKey(instance, eventType, id);
  const reg::LONG result = common::RegDeleteKeyTree(reg::HKEY_LOCAL_MACHINE, key.c_str());
  // 2 is ERROR_FILE_NOT_FOUND: the key was already gone, which is the state the caller wants.
  return result == 0 || result == 2;
}

bool HasBindingNamed(int instance, std::string_view displayName) {
  const std::u16string bindings = Join(InstanceKey(instance), u"Bindings");
  // The subkeys of Bindings are the event types, so this looks across all of them and not just
  // one. Disabled bindings count too, since only the name is compared, without regard to case.
  for (const std::u16string& type : SubkeyNames(bindings)) {
    for (const BindingRecord& record : ReadBindings(instance, Utf16ToUtf8(type)))
      if (::strcasecmp(record.displayName.c_str(), std::string(displayName).c_str()) == 0) return true;
  }
  return false;
}

bool MarkBindingsChanging(bool on) {
  if (on) {
    // The time itself is the mark, so its age can be judged later without a second value. The cast
    // to 32 bits holds seconds since 1970 until the year 2106.
    return common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, kMailHostKey, kBindingsChangingValue,
                                 static_cast<uint32_t>(NowSeconds())) == 1;
  }
  const reg::LONG result = common::RegDeleteValueByName(reg::HKEY_LOCAL_MACHINE, kMailHostKey, kBindingsChangingValue);
  return result == 0 || result == 2;
}

uint32_t BindingsChangingMark() {
  return common::RegReadDwordOrZero(reg::HKEY_LOCAL_MACHINE, kMailHostKey, kBindingsChangingValue);
}

bool BindingsChanging(uint32_t mark) {
  // 0 is what BindingsChangingMark gives when there is no mark, so it must not be taken for a
  // time.
  if (mark == 0) return false;
  const int64_t age = NowSeconds() - int64_t{mark};
  // Both bounds are exclusive. With a mark of 1000, a clock at 1119 gives age 119 and the mark
  // counts, while 1120 gives 120 and it does not. A clock set back to 881 gives -119, which still
  // counts; 880 does not.
  return age > -kBindingsChangingLifetime && age < kBindingsChangingLifetime;
}

bool BindingsChanging() { return BindingsChanging(BindingsChangingMark()); }

std::string NewBindingId() {
  uuid_t uuid;
  ::uuid_generate(uuid);
  // A UUID in text form has 36 characters, plus the terminator. With the braces the id is 38
  // characters long, and its leading brace is what FindBinding uses to tell an id from a display
  // name.
  char text[37];
  ::uuid_unparse_upper(uuid, text);
  return std::string("{") + text + "}";
}

}  // namespace drelm::setup::binding
