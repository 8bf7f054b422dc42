// working_copy.h - typed reads and writes of the working copy, and its numbered lists.
//
// The configuration nodes keep nothing of their own between two shows: every list is read from
// the working copy when it is shown, and every change is written to it at once. A numbered list
// ("Count" and the entries "0", "1", ...) is changed in the store itself: an entry is appended
// at "Count", or removed with the entries behind it moved down one, values the console does not
// know included. Nothing is ever rewritten from what a node happens to hold, so entries the
// console did not load (past a maximum, or unknown values) survive every edit.
//
// Contract: all of it runs on the console's thread. A change that spans several values runs
// inside one RegTransaction (see CDelegationBase::SaveChange), so a failure leaves the working
// copy as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drelm::console {

// The "none" choice of a disclaimer index, as stored.
inline constexpr uint32_t kNoChoice = 0xFFFFFFFFu;

// EntryKey - "<list>\<index>".
[[nodiscard]] std::u16string EntryKey(std::u16string_view list, int index);

// ReadNumber / ReadText - a value of the machine store; def, or nothing, when it is missing or
// of another type. Texts are read whole.
[[nodiscard]] uint32_t ReadNumber(std::u16string_view key, std::u16string_view name, uint32_t def);
[[nodiscard]] std::optional<std::u16string> ReadText(std::u16string_view key, std::u16string_view name);
[[nodiscard]] std::u16string ReadTextOr(std::u16string_view key, std::u16string_view name, std::u16string_view def);

// WriteNumber / WriteText - true when stored.
[[nodiscard]] bool WriteNumber(std::u16string_view key, std::u16string_view name, uint32_t value);
[[nodiscard]] bool WriteText(std::u16string_view key, std::u16string_view name, std::u16string_view text);

// KeyExists - the key is there.
[[nodiscard]] bool KeyExists(std::u16string_view key);
// DeleteKey - the key and everything below it; true when it is gone (or was never there).
[[nodiscard]] bool DeleteKey(std::u16string_view key);

// ListCount - the list's "Count" (0 when missing).
[[nodiscard]] uint32_t ListCount(std::u16string_view list);
// LoadedCount - the entries a reader finds: 0 .. "Count" - 1, ending at the first missing key.
[[nodiscard]] uint32_t LoadedCount(std::u16string_view list);

// RemoveListEntry - entry index removed, the entries behind it (up to "Count") moved down one
// with all their values and subkeys, "Count" lowered by one. False when anything failed (the
// caller's transaction then undoes the rest).
[[nodiscard]] bool RemoveListEntry(std::u16string_view list, int index);

// NewListEntry - the key of a new entry at "Count", emptied of anything a damaged list left
// there; the caller writes its values and then RaiseListCount. Nothing when it failed.
[[nodiscard]] std::optional<std::u16string> NewListEntry(std::u16string_view list, int* index);
[[nodiscard]] bool RaiseListCount(std::u16string_view list, int index);

// IndexText - a number as text ("%d").
[[nodiscard]] std::u16string IndexText(int64_t value);

}  // namespace drelm::console
