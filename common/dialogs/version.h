// version.h - file versions of the product's programs, and the text that names the system.
//
// Every program and library of the product carries its four-part file version as an ELF note
// (owner "Drelm", type 1, four 16-bit little-endian numbers; see cmake/VersionNote.cmake), so
// the version can be read from the running module itself, from any installed file, and by
// `readelf --notes`. A file without the note (or not an ELF file at all) has no version: the
// readers answer false and zeros, as for a Windows file without a version resource.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drelm::common {

struct FileVersion {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t build = 0;
  uint16_t revision = 0;
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// ReadFileVersion - the version note of an ELF file; nothing when the file cannot be read,
// is not ELF or has no note.
[[nodiscard]] std::optional<FileVersion> ReadFileVersion(const std::string& path);

// ReadModuleVersion - the version note of the module (program or shared library) that this
// code was linked into, read from memory.
[[nodiscard]] std::optional<FileVersion> ReadModuleVersion();

// GetModuleFileVersion - the four numbers of the named file (this module's when path is null);
// false and zeros when it has no version.
bool GetModuleFileVersion(const char16_t* path, uint16_t* major, uint16_t* minor, uint16_t* build,
                          uint16_t* revision);

// GetFileVersionNumbers - the same for an 8-bit (UTF-8) path.
bool GetFileVersionNumbers(const char* path, uint16_t* major, uint16_t* minor, uint16_t* build, uint16_t* revision);

// SystemVersionText - "PRETTY_NAME machine (kernel release)" from an os-release file's content,
// the machine and the kernel release; "Linux" when os-release names nothing. Parts that are
// empty are left out.
[[nodiscard]] std::string SystemVersionText(std::string_view os_release, std::string_view machine,
                                            std::string_view kernel);

// RunningSystemVersionText - SystemVersionText of this computer (/etc/os-release, uname).
[[nodiscard]] std::string RunningSystemVersionText();

// GetWindowsVersionText - RunningSystemVersionText into buffer of size characters (terminator
// included); the length, or 0 (and an empty buffer) when it does not fit.
size_t GetWindowsVersionText(char16_t* buffer, size_t size);

}  // namespace drelm::common
