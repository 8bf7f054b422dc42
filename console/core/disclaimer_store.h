// disclaimer_store.h - the working copy's disclaimers as the console changes them: who uses a
// disclaimer, the indexes kept in step when one is deleted, names, and the size check.
//
// Domains and user-defined groups name disclaimers by their number in the type's list. A
// deleted disclaimer moves the ones behind it down by one, so every stored choice is kept in
// step in the same store transaction as the deletion: a choice of the deleted disclaimer
// becomes "none" (-1), a choice of a later one goes down by one. Every choice counts: both
// sides of a domain, the normal set and the five variants (importance and sensitivity), and
// every user-defined group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drelm::console {

// DisclaimerTypeName - "PlainText" (0) or "HTML" (1): the list's key and the choices' names.
[[nodiscard]] std::u16string_view DisclaimerTypeName(int type) noexcept;
// DisclaimerListKey - the working copy's list of a type.
[[nodiscard]] std::u16string DisclaimerListKey(int type);

// DomainChoiceNames / GroupChoiceNames - the values that hold a disclaimer choice of a type:
// a domain's 12 (external and "_IN", each normal and "_HP", "_LP", "_PRI", "_PER", "_CON"), a
// user-defined group's 6.
[[nodiscard]] std::vector<std::u16string> DomainChoiceNames(int type);
[[nodiscard]] std::vector<std::u16string> GroupChoiceNames(int type);

// FindDisclaimerUsers - "the domain 'x'" and "the group 'y'" for every domain and user-defined
// group with a choice of disclaimer index of the type, each named once, in list order.
[[nodiscard]] std::vector<std::u16string> FindDisclaimerUsers(int type, int index);

// RemapDisclaimerChoices - after disclaimer index of the type was deleted: its choices become
// -1, later ones go down by one, in every domain and user-defined group. False when a write
// failed (the caller's transaction undoes the rest).
[[nodiscard]] bool RemapDisclaimerChoices(int type, int index);

// DeleteDisclaimer - the record removed (the later ones moved down) and the choices remapped,
// with the working copy's change marks, in one store transaction; false with nothing changed.
[[nodiscard]] bool DeleteDisclaimer(int type, int index);

// FindDisclaimerByName - the index of the record of the type named name (ignoring case), other
// than except; -1 when none.
[[nodiscard]] int FindDisclaimerByName(int type, std::u16string_view name, int except = -1);

// CheckDisclaimerName - the refusal of a name: empty, longer than 255 characters, or the name
// of another disclaimer of the type; empty when the name can be used.
[[nodiscard]] std::u16string CheckDisclaimerName(int type, std::u16string_view name, int except = -1);

// SizedText - a disclaimer part cut to the size limit, and the characters it was over by.
struct SizedText {
  std::u16string text;
  size_t excess = 0;
};

// CheckDisclaimerSize - a part fitted into "Disclaimer size" limit: at most limit - 1
// characters (the engine keeps one for its terminator). A longer text is cut on a code point
// boundary and, for HTML, never inside a tag or a character reference; excess says by how
// much the whole text was too long. HTML also loses its document wrapper first.
[[nodiscard]] SizedText CheckDisclaimerSize(std::u16string_view text, size_t limit, bool html);

// DisclaimerSizeWarning - the warning for a part ("top", "signature", "bottom") over the limit.
[[nodiscard]] std::u16string DisclaimerSizeWarning(std::u16string_view part, size_t excess);

}  // namespace drelm::console
