// agent_exports.h - small exports the routing agent calls beside the message export: the
// copy-to recipient and the directory images that one message's disclaimers added.
//
// Both read only the published settings or the caller's record and may be called from any
// thread while the engine runs. Texts go back whole or not at all (export_buffer.h).
#pragma once

#include <cstdint>

#include "engine/insert/insert_types.h"

namespace drelm::engine::archive {

// GetCopyToRecipient - the length in characters of the "Send copy e-mail" address when "Send
// copy" equals mode and an address is set, else 0. The buffer (when given) is cleared first
// and receives the address when it fits whole; a result of size or more tells a caller that
// its buffer was too small (the copy is then logged as not handed out, never cut short).
int32_t GetCopyToRecipient(char16_t* buffer, uint32_t size, int32_t mode);

// GetADUserAttachmentListItem - item index of the directory images of *details: its file path
// and content id. 0 when the item exists and both were copied whole; 1 otherwise (no record, an
// index out of range, a missing buffer, an item without a file name - logged - or a text that
// does not fit its buffer - logged). Buffers that were given are cleared on 1.
int32_t GetADUserAttachmentListItem(int32_t index, insert::MailDetails* const* details,
                                    char16_t* path, uint32_t pathSize, char16_t* contentId,
                                    uint32_t contentIdSize);

}  // namespace drelm::engine::archive
