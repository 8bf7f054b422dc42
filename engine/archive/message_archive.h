// message_archive.h - the raw message archive: a copy of a message's MIME text as an ".eml"
// file in the archive folder ("Archive mail" 3 and 14 in the pipelines, and the export
// ArchiveMessage of the routing agent).
//
// The file is named after the raw "Subject:" value (\ / : * ? < > | made "-", control
// characters dropped), or after the local time "%04d%02d%02d%02d%02d%02d" when the message has
// no subject, and made unique by the engine's one rule for message files
// (engine/report/unique_file.h): created exclusively, so two messages never share or overwrite
// an archive, and a folder that already holds name-1 .. name-99 still takes the next one.
//
// An archive is complete or absent: a write that fails removes the part written and is
// reported as failure, never as a saved message.
//
// TNEF messages: a message whose Content-Type is "application/ms-tnef" carries its body only
// in the TNEF stream, which ordinary mail readers cannot open. The archive asks a TnefRebuild
// for a plain MIME form of such a message and stores that instead; when there is none, or it
// fails, the raw text is stored. DefaultTnefRebuild() is RebuildTnefMessageAsMime
// (engine/archive/tnef_rebuild.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/insert/insert_types.h"

namespace drelm::engine::archive {

using insert::MailDetails;
using platform::text::HResult;

// The "Archive mail" value that archives the raw message as received.
inline constexpr int32_t kArchiveRawMessage = 3;

// The longest subject (in characters) that names an archive.
inline constexpr size_t kMaxSubjectChars = 259;

// TnefRebuild - RebuildTnefMessageAsMime: the message's TNEF content rebuilt as a plain MIME
// text; nullopt when it cannot be rebuilt (the rebuild logs why). An empty function rebuilds
// nothing.
using TnefRebuild = std::function<std::optional<std::string>(const MailDetails& details)>;

// DefaultTnefRebuild - the rebuild the pipelines and the exports archive with.
[[nodiscard]] const TnefRebuild& DefaultTnefRebuild() noexcept;

// FindTnefPart - true when the message's "Content-Type:" holds "application/ms-tnef" (case
// ignored). A record without content logs "Message content is invalid for TNEF attachment".
[[nodiscard]] bool FindTnefPart(const MailDetails& details);

// ArchiveFileBase - the archive's name before uniqueness and ".eml": the cleaned "Subject:"
// value (at most kMaxSubjectChars characters of it), or the local time when the message has no
// subject or nothing of it is left.
[[nodiscard]] std::string ArchiveFileBase(std::string_view content);

// SaveMessageToFile - writes the message of details (the TNEF rebuild where it applies) to a
// new file in folder. kSOk when saved: the path goes to nameOut (size in characters) when it
// fits whole, else nameOut holds an empty string; the save is logged, timed and counted.
// Failures, each logged: E_FAIL (no content), E_POINTER (empty folder), 0x80070006 (no file
// could be created), the write's error as 0x8007xxxx (the file is removed again).
HResult SaveMessageToFile(const MailDetails& details, std::u16string_view folder,
                          char16_t* nameOut, uint32_t nameSize,
                          const TnefRebuild& rebuild = DefaultTnefRebuild());

// ArchiveMessageContent - SaveMessageToFile into the "Archive folder".
HResult ArchiveMessageContent(const MailDetails& details,
                              const TnefRebuild& rebuild = DefaultTnefRebuild());

// ArchiveMessage - the export: archives size bytes at content only when mode and "Archive
// mail" are both kArchiveRawMessage; 1 when nothing was archived, else SaveMessageToFile's
// result.
int32_t ArchiveMessage(const void* content, uint32_t size, int32_t mode);

}  // namespace drelm::engine::archive
