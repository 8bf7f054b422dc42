// unique_name.h - new files with a time-stamped name: the engine's picture files and any other
// file it makes for one message without a subject or a time of its own to name it by.
//
// The name is the prefix, the current time as two 32-bit halves of 100 ns units since 1601
// ("%dt%d"), then the suffix. It is made unique by the engine's one rule for message files
// (engine/report/unique_file.h): the name, then "-1" .. "-99" before the suffix, then a random
// part, each created exclusively. A name handed out is therefore a file that exists, empty,
// with mode 0600, and that nobody else was given: the caller opens it for writing (it must not
// ask for exclusive creation again) or, better, takes the open file from MakeUniqueFile.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/report/unique_file.h"

namespace drelm::engine::archive {

// MakeUniqueFile - the new file "folder/prefix<time>[-N]suffix", open for writing; nullopt when
// the folder takes no new file, or prefix or suffix would lead out of the folder.
[[nodiscard]] std::optional<report::UniqueFile> MakeUniqueFile(std::string_view folder,
                                                               std::string_view prefix,
                                                               std::string_view suffix);

// MakeUniqueFileName - the export form: creates the file as MakeUniqueFile (a null prefix or
// suffix counts as empty) and writes its full path into output (size in characters, terminator
// counted). 0, or -1 when an argument is missing, no file could be made or the path does not
// fit whole (the file is removed again then; output holds an empty string when it has room).
int32_t MakeUniqueFileName(const char16_t* folder, const char16_t* prefix, const char16_t* suffix,
                           char16_t* output, uint32_t size);

}  // namespace drelm::engine::archive
