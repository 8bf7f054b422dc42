// part_record.h - what the message object knows of each part it parsed (internal to
// engine/mime).
//
// GMime builds the tree; the record of each object holds where the entity stands in the
// original bytes as the MIME rules read them (the multipart walk of engine/message), whether
// GMime's reading agreed with that, and what the object held when it was parsed. The writer
// compares an object with its record to tell what changed, and copies every entity nobody
// changed from the original bytes, so GMime's own writer never touches a byte we did not mean
// to change. A record hangs on its object (GObject data) and dies with it; objects the engine
// makes later have none.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "engine/mime/mime_message.h"

namespace drelm::engine::mime::detail {

// ChildPiece - an original child of a multipart and the delimiter lines before it.
struct ChildPiece {
  GObjectPtr<GMimeObject> child;  // held, so no later object can take its address
  size_t delimiter = 0;           // the delimiter before it: original[delimiter, start)
  size_t start = 0;
};

struct PartRecord {
  PartState state = PartState::kSound;
  bool root = false;    // the message's own entity (its header block is the message's)
  bool mapped = false;  // the offsets below are known
  size_t start = 0;     // first byte of the header block
  size_t headerEnd = 0;  // where the header fields end (the blank line, if any, follows)
  size_t bodyStart = 0;
  size_t end = 0;
  // Multiparts: the children as parsed, when their places are known.
  bool childrenMapped = false;
  std::vector<ChildPiece> children;
  size_t tail = 0;  // what follows the last child: original[tail, end) (the closing delimiter and
                    // the epilogue; in a multipart never closed, what remains after its last part)
  // What the object held when parsed.
  GObjectPtr<GMimeDataWrapper> content;
  HeaderSnapshot headers;
};

// RecordOf - the record of object, null for an object made after parsing.
[[nodiscard]] PartRecord* RecordOf(GMimeObject* object) noexcept;
// AttachRecord - a new empty record for object (replacing any it had).
PartRecord& AttachRecord(GMimeObject* object);

// Snapshot - the object's header fields now.
[[nodiscard]] HeaderSnapshot Snapshot(GMimeObject* object);
// SameFields - true when the object's header fields now are those of snapshot (Snapshot(object)
// == snapshot, without making one).
[[nodiscard]] bool SameFields(GMimeObject* object, const HeaderSnapshot& snapshot);

// Dirty - whether the entity of object differs from what was parsed: a new object, new content
// or header fields, or (for a multipart) other children or a changed child. Entities left as
// they came, and those whose insides were never mapped, are never dirty.
[[nodiscard]] bool Dirty(GMimeObject* object);

}  // namespace drelm::engine::mime::detail
