// logged_memory.h - heap blocks whose allocation failures are logged, for the engine's C-shaped
// records and exports.
//
// The engine hands some blocks across its C interface, where the caller frees them again
// through the engine. These helpers never throw: a failure writes one line at level 1 to the
// sink and gives null. A null or empty argument where one is needed gives null without a line.
// Every block from these helpers is freed with FreeLogged and with nothing else.
#pragma once

#include <cstddef>

#include "engine/insert/insert_types.h"

namespace drelm::engine::util {

using insert::InsertSink;
using insert::NoOpSink;

// AllocZeroedLogged - count * size zeroed bytes; null on overflow or failure.
[[nodiscard]] void* AllocZeroedLogged(size_t count, size_t size, InsertSink& sink = NoOpSink());
// AllocLogged - size bytes; size 0 gives null without a log line.
[[nodiscard]] void* AllocLogged(size_t size, InsertSink& sink = NoOpSink());
// ReallocLogged - the block resized; size 0 gives null (the block is left as it was). On
// failure the old block stays valid and owned by the caller.
[[nodiscard]] void* ReallocLogged(void* pointer, size_t size, InsertSink& sink = NoOpSink());
// StrDupLogged - a copy of an 8-bit text; null for null.
[[nodiscard]] char* StrDupLogged(const char* text, InsertSink& sink = NoOpSink());
// WcsDupLogged - a copy of a UTF-16 text; null for null.
[[nodiscard]] char16_t* WcsDupLogged(const char16_t* text, InsertSink& sink = NoOpSink());
// FreeLogged - frees a block from the helpers above; null is ignored.
void FreeLogged(void* pointer, InsertSink& sink = NoOpSink()) noexcept;

}  // namespace drelm::engine::util
