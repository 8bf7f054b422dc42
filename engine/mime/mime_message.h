// mime_message.h - one mail message as a tree of MIME parts over GMime.
//
// This is the engine's message object: it parses the raw message once, lets the body steps
// read and replace parts, and hands back the bytes to deliver. GMime reads the tree; the
// multipart walk of engine/message, which follows RFC 2046 to the byte, checks that reading
// and places every entity in the original bytes. Where the two disagree, or GMime had to guess
// (a header line with no valid name, a multipart without a boundary, conflicting content
// fields), the entity concerned is damaged: it is left as it came, with everything inside it,
// while the sound parts around it are worked on as usual. A damaged message (its own header
// block or top structure) is left whole.
//
// Serialise returns the original bytes untouched unless a step marked the message changed;
// a changed message is the original with only the changed entities written anew: every
// header field, delimiter line and part no step changed keeps its bytes (odd line ends,
// NULs and all), and a changed part keeps its header fields but those that changed.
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
#include <utility>
#include <vector>

#include "engine/message/gmime_support.h"
#include "engine/message/mime_parts.h"
#include "platform/mailmsg/mail_msg.h"

namespace drelm::engine::mime {

using message::GObjectPtr;
using message::kMaxMimeDepth;
using message::kMaxMimeParts;

namespace detail {

struct ParserInput;

// HeaderSnapshot - the names and raw values of an object's header fields, in order, in one
// buffer: a block of a great many fields is held without an allocation for each.
class HeaderSnapshot {
 public:
  struct Field {
    std::string_view name;
    std::string_view value;
  };

  class Iterator {
   public:
    Iterator(const HeaderSnapshot& snapshot, size_t i) : snapshot_(&snapshot), i_(i) {}
    Field operator*() const { return (*snapshot_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return i_ == other.i_; }

   private:
    const HeaderSnapshot* snapshot_;
    size_t i_;
  };

  void Add(std::string_view name, std::string_view value) {
    text_.append(name);
    const size_t nameEnd = text_.size();
    text_.append(value);
    ends_.push_back({nameEnd, text_.size()});
  }
  [[nodiscard]] size_t size() const noexcept { return ends_.size(); }
  [[nodiscard]] Field operator[](size_t i) const {
    const size_t start = i == 0 ? 0 : ends_[i - 1].second;
    const std::string_view text(text_);
    return {text.substr(start, ends_[i].first - start),
            text.substr(ends_[i].first, ends_[i].second - ends_[i].first)};
  }
  [[nodiscard]] Iterator begin() const { return {*this, 0}; }
  [[nodiscard]] Iterator end() const { return {*this, size()}; }
  bool operator==(const HeaderSnapshot&) const = default;

 private:
  std::string text_;  // each field's name, then its value
  std::vector<std::pair<size_t, size_t>> ends_;  // where each name and each value end in text_
};

}  // namespace detail

// PartState - how a parsed part stands.
enum class PartState {
  kSound,     // read alike by GMime and the MIME rules
  kDamaged,   // read differently, or guessed at: left as it came, with all inside it
  kNotThere,  // the empty remains after the last delimiter of a multipart never closed
};

class MimeMessage {
 public:
  // Parse - the message of bytes; nullopt when GMime cannot make a message of them.
  [[nodiscard]] static std::optional<MimeMessage> Parse(std::string_view bytes);
  // ParseInPlace - the same without a copy of bytes: the tree reads them where they lie, so
  // the caller keeps them unchanged and in place for the message's life.
  [[nodiscard]] static std::optional<MimeMessage> ParseInPlace(std::string_view bytes);

  // Root - the top body part (never null).
  [[nodiscard]] GMimeObject* Root() const noexcept;
  // SetRoot - replaces the top body part; the message is changed. Not for a damaged message.
  void SetRoot(GMimeObject* part);

  // Damaged - true when the message's own entity is damaged: it is delivered as it came and
  // every edit below refuses to run.
  [[nodiscard]] bool Damaged() const noexcept;

  [[nodiscard]] bool Changed() const noexcept { return changed_; }
  // MarkChanged - the message must be written anew; it declares "MIME-Version: 1.0" from now on.
  void MarkChanged();
  // LineBreak - "\r\n" when the message's header lines end so, else "\n".
  [[nodiscard]] std::string_view LineBreak() const noexcept { return crlf_ ? "\r\n" : "\n"; }

  // Serialise - the original bytes when nothing changed, else the rewritten message with the
  // original's line breaks.
  [[nodiscard]] std::string Serialise() const;
  // SerialiseTo - the same handed to write in pieces, in order, so a large message is never
  // held whole; false when write stopped it.
  [[nodiscard]] bool SerialiseTo(const platform::mailmsg::PieceWrite& write) const;

 private:
  MimeMessage() = default;
  // FromStream - the message in stream, a memory stream that the message takes over.
  static std::optional<MimeMessage> FromStream(GMimeStream* stream);
  // Read - the message in stream as GMime reads input's copy (stream itself when it has none),
  // which is let go once read; nullopt also when GMime's reading of the copy is not the one
  // planned, and *planned is false then.
  static std::optional<MimeMessage> Read(GMimeStream* stream, detail::ParserInput input,
                                         bool* planned);
  friend class MessageWriter;
  GObjectPtr<GMimeStream> stream_;  // holds the original bytes
  std::string_view original_;      // the bytes in stream_
  GObjectPtr<GMimeMessage> message_;
  GObjectPtr<GMimeObject> originalRoot_;  // held, so no later part can take its address
  detail::HeaderSnapshot messageHeaders_;  // as parsed
  bool changed_ = false;
  bool crlf_ = false;
};

// IsLeftAlone - true when part is damaged or not there, lies inside a damaged multipart, or
// lies deeper than the walk goes (past kMaxMimeDepth levels or kMaxMimeParts parts): it is
// delivered as it came.
[[nodiscard]] bool IsLeftAlone(GMimeObject* part) noexcept;

// StateOf - how part stood when parsed (kSound for a part made since).
[[nodiscard]] PartState StateOf(GMimeObject* part) noexcept;

// HeaderValues - the values of all the part's header fields called name, in order.
[[nodiscard]] std::vector<std::string> HeaderValues(GMimeObject* part, const char* name);

// MediaType - "type/subtype" in lower case; "text/plain" when the part names none or one that
// cannot be read (RFC 2045 section 5.2: such a part is US-ASCII plain text).
[[nodiscard]] std::string MediaType(GMimeObject* part);

// ContentTypeParameter - a Content-Type parameter's value, empty when absent.
[[nodiscard]] std::string ContentTypeParameter(GMimeObject* part, const char* name);

// HeaderValue - the value of the part's first header called name, nullopt when absent.
[[nodiscard]] std::optional<std::string> HeaderValue(GMimeObject* part, const char* name);

// PartVisitor - called for every part below the root in document order with its parent (null
// for the root) and its depth (0 for the root); returning false stops the walk.
using PartVisitor = std::function<bool(GMimeObject* part, GMimeMultipart* parent, size_t depth)>;

// WalkParts - visits the root and the parts of nested multiparts within the MIME limits,
// passing over the parts left alone and all inside them; false when a limit cut the walk short.
bool WalkParts(GMimeObject* root, const PartVisitor& visit);

// PartPlace - where a part sits: its multipart and index, or no parent for the root.
struct PartPlace {
  GMimeMultipart* parent = nullptr;
  int index = -1;
};

// FindPlace - the place of part in the message; nullopt when it is not in the tree.
[[nodiscard]] std::optional<PartPlace> FindPlace(const MimeMessage& message, GMimeObject* part);

// ReplacePart - puts replacement where part stands; false when part is not in the tree or is
// left alone.
[[nodiscard]] bool ReplacePart(MimeMessage& message, GMimeObject* part, GMimeObject* replacement);

// RemovePart - takes part out of its multipart; false for the root, a part not in the tree or
// one left alone.
[[nodiscard]] bool RemovePart(MimeMessage& message, GMimeObject* part);

}  // namespace drelm::engine::mime
