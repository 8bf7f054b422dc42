// settings_file.h - the working copy exported to a file and imported from one.
//
// A settings file is the working copy saved as a registry hive, exactly as the key-save
// operation writes it. An import never replaces this machine's own entries: the file is restored
// into the staging key "KESTTMPIES", the machine-only entries of the working copy are put over
// it, and only then does it replace the working copy, all in one store transaction. A hostile
// or damaged file is refused before anything changes.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/core/console_module.h"

namespace drelm::console {

// The file dialog's texts of a settings file.
inline constexpr char16_t kSettingsFileType[] = u"Kest Settings (*.bin)";
inline constexpr char16_t kSettingsFilePattern[] = u"*.bin";
inline constexpr char16_t kSettingsFileExtension[] = u".bin";
inline constexpr char16_t kSettingsFileName[] = u"Drelm Disclaimer";

// ExportConfiguration - working_key saved to a file the administrator chooses: 0 when saved,
// 1 when cancelled, E_FAIL (after the message) when the file could not be written.
int32_t ExportConfiguration(ConsoleModule& module, std::u16string_view working_key, std::u16string_view file_type);

// ImportConfiguration - a file the administrator chooses (and confirms) made the working copy:
// 0 when imported, 1 when cancelled or declined, E_FAIL (after the message) on failure.
int32_t ImportConfiguration(ConsoleModule& module, std::u16string_view working_key, std::u16string_view file_type);

}  // namespace drelm::console
