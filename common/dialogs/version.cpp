// version.cpp - the version note reader and the system text.
#include "common/dialogs/version.h"

#include <elf.h>
#include <link.h>
#include <sys/utsname.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/text/utf.h"

namespace drelm::common {
namespace {

// Reads a four-part version from an ELF note and describes the running system as text. The note is
// reached in two ways, from a file on disk or from the memory of the module that holds this code,
// and both hand a block of notes to the same parser. The functions with output pointers choose
// between the two by whether the path is null, and write zeros when no version is found. The
// system text is put together from the os-release content and uname by a function that takes plain
// strings, so it can be tested without the real system.
constexpr char kNoteOwner[] = "Drelm";
constexpr uint32_t kVersionNoteType = 1;
// Limits what ReadFileVersion allocates for a size taken from the file; larger note segments are
// skipped.
constexpr size_t kMaxNoteSegment = 1 << 20;

// Names and data in a note are padded to four bytes: 6 becomes 8, and 8 stays 8.
size_t Align4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// FindVersionNote - the version in a block of notes (the content of one PT_NOTE segment).
std::optional<FileVersion> FindVersionNote(const unsigned char* notes, size_t size) {
  size_t at = 0;
  while (size - at >= 12) {
    uint32_t header[3];
    // The three words are the name size, the data size and the type. They are copied because the
    // block need not be aligned for uint32_t.
    std::memcpy(header, notes + at, sizeof header);
    const size_t name_size = header[0], data_size = header[1];
    const size_t name_at = at + 12;
    if (name_size > size - name_at) break;
    const size_t data_at = name_at + Align4(name_size);
    // data_at is tested first: padding can move it up to 3 bytes beyond size, and size - data_at
    // would then wrap to a huge number.
    if (data_at > size || data_size > size - data_at) break;
    // Note types have a meaning only together with their owner, so both must match. The name size
    // counts the terminator, 6 for this owner, and the comparison includes it.
    if (header[2] == kVersionNoteType && name_size == sizeof kNoteOwner &&
        std::memcmp(notes + name_at, kNoteOwner, sizeof kNoteOwner) == 0 && data_size == 8) {
      const unsigned char* d = notes + data_at;
      // Low byte first, whatever the machine's own order: bytes 02 01 give 0x0102, which is 258.
      auto part = [d](int i) { return static_cast<uint16_t>(d[2 * i] | d[2 * i + 1] << 8); };
      return FileVersion{part(0), part(1), part(2), part(3)};
    }
    at = data_at + Align4(data_size);
  }
  return std::nullopt;
}

// ModuleNotes - dl_iterate_phdr's walk: the module whose loaded segments hold `address`.
struct ModuleSearch {
  // Any address inside the wanted module; found stays empty when that module has no matching note.
  uintptr_t address;
  std::optional<FileVersion> found;
};

// Called once per loaded module; returning 0 goes on to the next and any other value ends the
// walk.
int VisitModule(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<ModuleSearch*>(data);
  bool mine = false;
  for (int i = 0; i < info->dlpi_phnum && !mine; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    // Addresses in program headers are relative to where the module was loaded, so the load
    // address is added here and for the notes below.
    const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    mine = ph.p_type == PT_LOAD && search->address >= start && search->address < start + ph.p_memsz;
  }
  if (!mine) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    auto notes = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
    // The assignment is intended: the result is stored and tested at once, and the first note
    // found ends the loop.
    if ((search->found = FindVersionNote(notes, ph.p_memsz))) break;
  }
  // Stops even when no note was found, since no other module can hold the address.
  return 1;
}

// Null pointers are skipped, so callers may ask for single parts; without a version the others
// receive 0.
void SetParts(const std::optional<FileVersion>& v, uint16_t* major, uint16_t* minor, uint16_t* build,
              uint16_t* revision) {
  const FileVersion parts = v.value_or(FileVersion{});
  if (major) *major = parts.major;
  if (minor) *minor = parts.minor;
  if (build) *build = parts.build;
  if (revision) *revision = parts.revision;
}

std::string_view Unquoted(std::string_view value) {
  // The length test keeps a lone quote from counting as both opening and closing. Escapes inside
  // the quotes are left as they are.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

std::optional<FileVersion> ReadFileVersion(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr eh{};
  if (!in.read(reinterpret_cast<char*>(&eh), sizeof eh)) return std::nullopt;
  // Only 64-bit little-endian files go on, since the structures are read straight from the bytes.
  // The entry size must match because the table is read as one array.
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_phentsize != sizeof(Elf64_Phdr)) {
    return std::nullopt;
  }
  // The count is a 16-bit field, so the table stays below 4 MB even for a damaged file.
  std::vector<Elf64_Phdr> headers(eh.e_phnum);
  in.seekg(static_cast<std::streamoff>(eh.e_phoff));
  if (!in.read(reinterpret_cast<char*>(headers.data()),
               static_cast<std::streamsize>(headers.size() * sizeof(Elf64_Phdr)))) {
    return std::nullopt;
  }
  for (const Elf64_Phdr& ph : headers) {
    if (ph.p_type != PT_NOTE || ph.p_filesz > kMaxNoteSegment) continue;
    std::vector<unsigned char> notes(ph.p_filesz);
    in.seekg(static_cast<std::streamoff>(ph.p_offset));
    if (!in.read(reinterpret_cast<char*>(notes.data()), static_cast<std::streamsize>(notes.size()))) {
      // A segment that reaches past the end of the file ends the search: the stream has failed,
      // and later reads would fail too.
      return std::nullopt;
    }
    if (auto found = FindVersionNote(notes.data(), notes.size())) return found;
  }
  return std::nullopt;
}

std::optional<FileVersion> ReadModuleVersion() {
  // The address of a function in this file picks the module it is linked into, which is the shared
  // library and not the program if the code lives in one.
  ModuleSearch search{reinterpret_cast<uintptr_t>(&VisitModule), std::nullopt};
  dl_iterate_phdr(VisitModule, &search);
  return search.found;
}

bool GetModuleFileVersion(const char16_t* path, uint16_t* major, uint16_t* minor, uint16_t* build,
                          uint16_t* revision) {
  // Only a given path is converted and read from disk; null takes the version from memory.
  const std::optional<FileVersion> v =
      path ? ReadFileVersion(platform::text::Utf16ToUtf8(path)) : ReadModuleVersion();
  SetParts(v, major, minor, build, revision);
  return v.has_value();
}

bool GetFileVersionNumbers(const char* path, uint16_t* major, uint16_t* minor, uint16_t* build, uint16_t* revision) {
  const std::optional<FileVersion> v = path ? ReadFileVersion(path) : ReadModuleVersion();
  SetParts(v, major, minor, build, revision);
  return v.has_value();
}

// Goes through os_release line by line; the last non-empty PRETTY_NAME wins. With "x86_64" and
// "6.1" the result is "NAME x86_64 (kernel 6.1)", where NAME is that value or "Linux".
std::string SystemVersionText(std::string_view os_release, std::string_view machine, std::string_view kernel) {
  std::string name = "Linux";
  size_t at = 0;
  while (at < os_release.size()) {
    size_t end = os_release.find('\n', at);
    // The last line may lack its newline; at then ends up one past the size, which ends the loop.
    if (end == std::string_view::npos) end = os_release.size();
    const std::string_view line = os_release.substr(at, end - at);
    // rfind from position 0 tests only the start of the line, and 12 is the length of
    // "PRETTY_NAME=".
    if (line.rfind("PRETTY_NAME=", 0) == 0 && !Unquoted(line.substr(12)).empty())
      name = std::string(Unquoted(line.substr(12)));
    at = end + 1;
  }
  if (!machine.empty()) name += " " + std::string(machine);
  if (!kernel.empty()) name += " (kernel " + std::string(kernel) + ")";
  return name;
}

std::string RunningSystemVersionText() {
  std::ifstream in("/etc/os-release");
  // A file that cannot be opened gives an empty string, and so the name "Linux". The extra
  // brackets keep this from being parsed as a function declaration.
  const std::string os_release((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  utsname names{};
  if (uname(&names) != 0) return SystemVersionText(os_release, "", "");
  return SystemVersionText(os_release, names.machine, names.release);
}

size_t GetWindowsVersionText(char16_t* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  const std::u16string text = platform::text::Utf8ToUtf16(RunningSystemVersionText());
  // Equal length is too long as well, because the terminator needs a place: "Linux" takes a size
  // of at least 6.
  if (text.size() >= size) {
    buffer[0] = u'\0';
    return 0;
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = u'\0';
  return text.size();
}

}  // namespace drelm::common
