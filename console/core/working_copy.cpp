// working_copy.cpp - the working copy's values and numbered lists.
#include "console/core/working_copy.h"

#include <memory>

#include "common/registry/registry.h"
#include "console/core/console_keys.h"
#include "platform/text/utf.h"

namespace drelm::console {
using platform::registry::HKEY_LOCAL_MACHINE;

namespace {

// Z - a terminated copy of a view, for the helpers that take C strings.
std::u16string Z(std::u16string_view text) { return std::u16string(text); }

}  // namespace

// Goes through std::to_string, so a negative or large int64_t keeps its sign and all its digits:
// -1 gives "-1".
std::u16string IndexText(int64_t value) { return platform::text::Utf8ToUtf16(std::to_string(value)); }

// Joins with one backslash and does not check index: "List" and 3 give "List\3". RemoveListEntry
// checks the range before it calls this.
std::u16string EntryKey(std::u16string_view list, int index) {
  std::u16string key(list);
  key += u'\\';
  key += IndexText(index);
  return key;
}

// The copies made by Z live until the end of the full expression, so the c_str() pointers stay
// valid for the whole call. Splitting the call up would need named strings.
uint32_t ReadNumber(std::u16string_view key, std::u16string_view name, uint32_t def) {
  return common::RegReadDword(HKEY_LOCAL_MACHINE, Z(key).c_str(), Z(name).c_str(), def);
}

std::optional<std::u16string> ReadText(std::u16string_view key, std::u16string_view name) {
  std::unique_ptr<char16_t[]> text;
  (void)common::RegReadString(HKEY_LOCAL_MACHINE, Z(key).c_str(), Z(name).c_str(), &text);
  // The pointer, not the ignored return code, decides whether there is a text. An empty text that
  // was read is therefore a value and differs from a missing one.
  if (!text) return std::nullopt;
  return std::u16string(text.get());
}

// def replaces only a missing text; an empty one that was read is returned as it is.
std::u16string ReadTextOr(std::u16string_view key, std::u16string_view name, std::u16string_view def) {
  std::optional<std::u16string> text = ReadText(key, name);
  return text ? *text : std::u16string(def);
}

bool WriteNumber(std::u16string_view key, std::u16string_view name, uint32_t value) {
  // The write, copy and exists helpers report success as 1, while the delete below reports it as
  // 0, so each result is compared explicitly.
  return common::RegWriteDword(HKEY_LOCAL_MACHINE, Z(key).c_str(), Z(name).c_str(), value) == 1;
}

bool WriteText(std::u16string_view key, std::u16string_view name, std::u16string_view text) {
  return common::RegWriteString(HKEY_LOCAL_MACHINE, Z(key).c_str(), Z(name).c_str(), Z(text).c_str()) == 1;
}

bool KeyExists(std::u16string_view key) { return common::RegKeyExists(HKEY_LOCAL_MACHINE, Z(key).c_str()) == 1; }

bool DeleteKey(std::u16string_view key) {
  const auto result = common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, Z(key).c_str());
  // 2 is the registry's "file not found" code. Accepting it lets NewListEntry clear a key that
  // normally does not exist.
  return result == 0 || result == 2;
}

uint32_t ListCount(std::u16string_view list) { return ReadNumber(list, kCountValue, 0); }

// With "Count" 5 and the keys 0, 1 and 3 present, this returns 2, because the gap at 2 ends the
// list.
uint32_t LoadedCount(std::u16string_view list) {
  const uint32_t count = ListCount(list);
  uint32_t found = 0;
  while (found < count && KeyExists(EntryKey(list, static_cast<int>(found)))) ++found;
  return found;
}

bool RemoveListEntry(std::u16string_view list, int index) {
  const int count = static_cast<int>(ListCount(list));
  if (index < 0 || index >= count) return false;
  if (!DeleteKey(EntryKey(list, index))) return false;
  // Moves entries down in ascending order, so each target is already deleted when it is copied to
  // and no old values mix in. With "Count" 4 and index 1: key 1 is deleted, 2 is copied to 1 and
  // deleted, 3 is copied to 2 and deleted, and "Count" becomes 3.
  for (int from = index + 1; from < count; ++from) {
    const std::u16string source = EntryKey(list, from);
    if (!KeyExists(source)) break;  // the list ended early; nothing behind it is read anyway
    const std::u16string target = EntryKey(list, from - 1);
    if (common::RegCopyKey(HKEY_LOCAL_MACHINE, source.c_str(), HKEY_LOCAL_MACHINE, target.c_str()) != 1 ||
        !DeleteKey(source)) {
      return false;
    }
  }
  return WriteNumber(list, kCountValue, static_cast<uint32_t>(count - 1));
}

std::optional<std::u16string> NewListEntry(std::u16string_view list, int* index) {
  *index = static_cast<int>(ListCount(list));
  std::u16string key = EntryKey(list, *index);
  if (!DeleteKey(key)) return std::nullopt;
  return key;
}

bool RaiseListCount(std::u16string_view list, int index) {
  // Sets index + 1 instead of adding to the stored count. It comes after the entry's values, so a
  // reader bounded by "Count" does not meet a half-written entry.
  return WriteNumber(list, kCountValue, static_cast<uint32_t>(index + 1));
}

}  // namespace drelm::console
