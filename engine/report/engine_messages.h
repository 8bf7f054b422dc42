// engine_messages.h - the engine's message table: the texts of the events it reports.
//
// The table is compiled from engine_messages.txt at build time (message_table.cmake), which
// also writes the same texts as the catalogue file "corvane.events" that the event source
// registers, so the engine and the event view format an id from one source. Texts are
// templates of the message formatter ("%1".."%3", "%r"), without the final line break.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/messages/string_table.h"

namespace drelm::engine::report {

// EngineMessageTable - the compiled table, sorted by id.
[[nodiscard]] const common::StringTable& EngineMessageTable();

// EngineMessageTemplate - the table's text of an id; nullopt when the table has none.
[[nodiscard]] std::optional<std::string_view> EngineMessageTemplate(uint32_t id) noexcept;

// FormatEngineMessage - the id's text with up to 255 insertion strings; an insert without a
// string stays literal ("%2"). nullopt when the id has no text or more than 255 strings.
[[nodiscard]] std::optional<std::u16string> FormatEngineMessage(
    uint32_t id, const std::vector<std::u16string>& strings);

}  // namespace drelm::engine::report
