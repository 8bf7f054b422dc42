// event_catalogue.h - catalogue files: the message texts of an event source.
//
// On Windows the event viewer formats an event from the message table inside the program that
// registered as the source's "EventMessageFile". Here a source registers a catalogue file
// instead (nothing is ever loaded as code to read texts). Each program generates its catalogue
// at build time from its message table and installs it beside itself.
//
// Catalogue file format (UTF-8 text):
//   - one message a line: the event id in hexadecimal (1 to 8 digits, "0x" prefix optional),
//     one TAB, then the message text up to the end of the line;
//   - the text is a template of the platform's message formatter (common/strings/message_format.h):
//     "%1".."%99" are the insertion strings, "%r" "%n" "%t" a carriage return, line feed and
//     tab, "%%" a percent sign. The text is the message table's as it stands, so it never
//     holds a real line break (only these escapes); the final CR LF that Windows' message
//     compiler appends to every text is left out;
//   - the line ends with LF (a CR before it is dropped); empty lines and lines beginning with
//     "#" are comments;
//   - a line that does not have this form, and a later line for an id already given, is
//     skipped and counted as bad (the rest of the file still counts).
// Example:
//   # Drelm Disclaimer engine
//   400003F2<TAB>The %1 message system was loaded.
//   800004D1<TAB>Kest message monitor has timed out.%r%rPlease check the disclaimer logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace drelm::platform::eventlog {

// Largest catalogue file read (bytes); a bigger file is refused.
inline constexpr uintmax_t kMaxCatalogueBytes = 16u << 20;

// EventCatalogue - the texts of one or more catalogue files, by event id.
class EventCatalogue {
 public:
  // Parse - the texts of a catalogue's content; bad_lines, when given, receives the number of
  // lines skipped.
  [[nodiscard]] static EventCatalogue Parse(std::string_view content, size_t* bad_lines = nullptr);

  // Load - parse a file; a Win32 code (2 missing, 5 not readable, 13 larger than the limit).
  [[nodiscard]] static uint32_t Load(const std::filesystem::path& file, EventCatalogue* out);

  // Merge - add the texts of other for ids this catalogue lacks.
  void Merge(const EventCatalogue& other);

  // Find - the text of an id; null when there is none.
  [[nodiscard]] const std::string* Find(uint32_t event_id) const noexcept;

  [[nodiscard]] size_t Size() const noexcept { return texts_.size(); }

 private:
  std::unordered_map<uint32_t, std::string> texts_;
};

// CatalogueForSource - the texts of a source's registered catalogue files (event_source.h),
// merged in their order; null when the source is not registered or none of its files reads.
// Kept per process and read again when the registration or a file's size or time changes.
[[nodiscard]] std::shared_ptr<const EventCatalogue> CatalogueForSource(std::string_view source);

}  // namespace drelm::platform::eventlog
