// mime_message.h - one mail message as a tree of MIME parts over GMime.
//
// This is the engine's message object: it parses the raw message once, lets the body steps
// read and replace parts, and hands back the bytes to deliver. Serialise returns the original
// bytes untouched unless a step marked the message changed, so a message the engine leaves
// alone is never rewritten by a second MIME writer; a changed message is written by GMime, which
// keeps the raw headers and content of every part no step replaced.
//
// Parts are GMime objects owned by the tree; the pointers the walk hands out stay valid until
// the part is removed or the message is destroyed. All walks are bounded by the engine's MIME
// limits (message::kMaxMimeDepth levels, message::kMaxMimeParts parts).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/message/gmime_support.h"
#include "engine/message/mime_parts.h"

namespace drelm::engine::mime {

using message::GObjectPtr;
using message::kMaxMimeDepth;
using message::kMaxMimeParts;

class MimeMessage {
 public:
  // Parse - the message of bytes; nullopt when GMime cannot make a message of them.
  [[nodiscard]] static std::optional<MimeMessage> Parse(std::string_view bytes);

  // Root - the top body part (never null).
  [[nodiscard]] GMimeObject* Root() const noexcept;
  // SetRoot - replaces the top body part; the message is changed. Not for a damaged message.
  void SetRoot(GMimeObject* part);

  // Damaged - true when GMime had to guess at the message's structure (a header line with no
  // valid name, a multipart without a boundary, a part cut off by a boundary): GMime's reading
  // may differ from the sender's and a rewrite would drop what it skipped, so the message is
  // delivered as it came and every edit below refuses to run.
  [[nodiscard]] bool Damaged() const noexcept { return damaged_; }

  [[nodiscard]] bool Changed() const noexcept { return changed_; }
  // MarkChanged - the message must be written anew; it declares "MIME-Version: 1.0" from now on.
  void MarkChanged();
  // LineBreak - "\r\n" when the message's header lines end so, else "\n".
  [[nodiscard]] std::string_view LineBreak() const noexcept { return crlf_ ? "\r\n" : "\n"; }

  // Serialise - the original bytes when nothing changed, else the rewritten message with the
  // original's line breaks.
  [[nodiscard]] std::string Serialise() const;

 private:
  MimeMessage() = default;
  std::string original_;
  GObjectPtr<GMimeMessage> message_;
  bool changed_ = false;
  bool damaged_ = false;
  bool crlf_ = false;
};

// MediaType - "type/subtype" in lower case; "text/plain" when the part names none.
[[nodiscard]] std::string MediaType(GMimeObject* part);

// ContentTypeParameter - a Content-Type parameter's value, empty when absent.
[[nodiscard]] std::string ContentTypeParameter(GMimeObject* part, const char* name);

// HeaderValue - the value of the part's first header called name, nullopt when absent.
[[nodiscard]] std::optional<std::string> HeaderValue(GMimeObject* part, const char* name);

// PartVisitor - called for every part below the root in document order with its parent (null
// for the root) and its depth (0 for the root); returning false stops the walk.
using PartVisitor = std::function<bool(GMimeObject* part, GMimeMultipart* parent, size_t depth)>;

// WalkParts - visits the root and the parts of nested multiparts within the MIME limits;
// false when a limit cut the walk short.
bool WalkParts(GMimeObject* root, const PartVisitor& visit);

// PartPlace - where a part sits: its multipart and index, or no parent for the root.
struct PartPlace {
  GMimeMultipart* parent = nullptr;
  int index = -1;
};

// FindPlace - the place of part in the message; nullopt when it is not in the tree.
[[nodiscard]] std::optional<PartPlace> FindPlace(const MimeMessage& message, GMimeObject* part);

// ReplacePart - puts replacement where part stands; false when part is not in the tree or the
// message is damaged.
[[nodiscard]] bool ReplacePart(MimeMessage& message, GMimeObject* part, GMimeObject* replacement);

// RemovePart - takes part out of its multipart; false for the root, a part not in the tree or a
// damaged message.
[[nodiscard]] bool RemovePart(MimeMessage& message, GMimeObject* part);

}  // namespace drelm::engine::mime
