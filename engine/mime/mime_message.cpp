// mime_message.cpp - parsing and its check against the MIME rules, the bounded walk and the
// tree edits. Writing is in message_writer.cpp.
#include "engine/mime/mime_message.h"

#include <algorithm>
#include <cctype>

#include "engine/message/header_lines.h"
#include "engine/mime/parser_input.h"
#include "engine/mime/part_record.h"
#include "engine/util/worker_control.h"

namespace drelm::engine::mime {
namespace {

using detail::AttachRecord;
using detail::PartRecord;
using detail::RecordOf;

// HeaderLinesEndInCrLf - true when the first line of the header ends with CR LF.
bool HeaderLinesEndInCrLf(std::string_view bytes) {
  const size_t lf = bytes.find('\n');
  return lf != std::string_view::npos && lf > 0 && bytes[lf - 1] == '\r';
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Walk - one level of WalkParts; parts counts every part visited so far.
bool Walk(GMimeObject* part, GMimeMultipart* parent, size_t depth, size_t& parts,
          const PartVisitor& visit, bool& stopped) {
  if (IsLeftAlone(part)) return true;
  if (depth >= kMaxMimeDepth || ++parts > kMaxMimeParts) return false;
  util::CheckWorkerSuspension();
  if (!visit(part, parent, depth)) {
    stopped = true;
    return true;
  }
  if (!GMIME_IS_MULTIPART(part)) return true;
  GMimeMultipart* multipart = GMIME_MULTIPART(part);
  // The count is read on each round: a visitor may remove parts that it has already seen.
  for (int i = 0; i < g_mime_multipart_get_count(multipart) && !stopped; ++i) {
    if (!Walk(g_mime_multipart_get_part(multipart, i), multipart, depth + 1, parts, visit, stopped))
      return false;
  }
  return true;
}

// ParserIssue - one warning of the parser: where it arose and what it was.
struct ParserIssue {
  gint64 offset;
  GMimeParserWarning code;
  std::string item;
};

void NoteIssue(gint64 offset, GMimeParserWarning code, const gchar* item, gpointer issues) {
  static_cast<std::vector<ParserIssue>*>(issues)->push_back(
      {offset, code, item ? std::string(item) : std::string()});
}

// MakesDamage - the issues after which GMime's reading of a part may differ from the sender's:
// a line skipped in a header block, a multipart it could not split, content fields that say
// two things, a part cut off by a delimiter.
bool MakesDamage(const ParserIssue& issue) {
  switch (issue.code) {
    case GMIME_CRIT_INVALID_HEADER_NAME:
    case GMIME_CRIT_CONFLICTING_PARAMETER:
    case GMIME_CRIT_MULTIPART_WITHOUT_BOUNDARY:
    case GMIME_CRIT_NESTING_OVERFLOW:
    case GMIME_CRIT_PART_WITHOUT_HEADERS_OR_CONTENT:
    case GMIME_WARN_PART_WITHOUT_CONTENT:
      return true;
    case GMIME_CRIT_CONFLICTING_HEADER:
      return g_ascii_strncasecmp(issue.item.c_str(), "Content-", 8) == 0;
    default:
      return false;
  }
}

// SetState - state for object and everything inside it.
void SetState(GMimeObject* object, PartState state) {
  if (PartRecord* record = RecordOf(object)) record->state = state;
  if (!GMIME_IS_MULTIPART(object)) return;
  GMimeMultipart* multipart = GMIME_MULTIPART(object);
  for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
    SetState(g_mime_multipart_get_part(multipart, i), state);
}

// AttachAll - an empty record for every object of the tree (GMime bounds its nesting).
void AttachAll(GMimeObject* object) {
  AttachRecord(object);
  if (!GMIME_IS_MULTIPART(object)) return;
  GMimeMultipart* multipart = GMIME_MULTIPART(object);
  for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
    AttachAll(g_mime_multipart_get_part(multipart, i));
}

// FirstHeaderOffset - where GMime found the object's first header field, if it found any.
std::optional<gint64> FirstHeaderOffset(GMimeObject* object) {
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  if (!list || g_mime_header_list_get_count(list) == 0) return std::nullopt;
  return g_mime_header_get_offset(g_mime_header_list_get_header_at(list, 0));
}

// OnlyLineEnds - true when text holds nothing but white space and line ends.
bool OnlyLineEnds(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; });
}

// Mapper - places GMime's tree in the original bytes, the way the walk of the body steps
// goes: depth first, each multipart's children counted against kMaxMimeParts when it is
// entered, no deeper than the walk goes. Deeper parts keep their place in their parent's
// bytes but are not looked into; the walk stops before them.
//
// GMime may have read a copy in which multiparts of too many parts are hidden (parser_input.h):
// each such multipart gets its number of parts back as a placeholder, and where GMime's reading
// is not the one planned the mapping says so (Planned). The offsets GMime gives are placed in
// the original first.
class Mapper {
 public:
  Mapper(std::string_view original, GMimeStream* stream, const detail::ParserInput& input,
         bool fromCopy)
      : original_(original), stream_(stream), input_(input), hidden_(input.hidden),
        fromCopy_(fromCopy) {}

  // Planned - true when every hidden multipart was found where and as planned.
  [[nodiscard]] bool Planned() const noexcept { return !unplanned_ && restored_ == hidden_.size(); }

  // Place - object is the entity at original[start, end); fields, when given, are header
  // fields GMime read for it besides its own (the message's, for the root).
  void Place(GMimeObject* object, size_t start, size_t end, size_t depth,
             GMimeObject* fields = nullptr) {
    PartRecord& record = *RecordOf(object);
    const std::string_view text = original_.substr(start, end - start);
    // A mailbox "From " line before the message's header fields is no field; GMime and mail
    // readers pass it over, and it stays where it is.
    const size_t from = start == 0 && text.starts_with("From ") ? message::NextLineStart(text, 0) : 0;
    const size_t headerEnd = from + message::HeaderListEnd(text.substr(from));
    const bool blank = headerEnd < text.size() && message::IsBlankLine(text, headerEnd);
    record.mapped = true;
    record.start = start;
    record.headerEnd = start + headerEnd;
    record.bodyStart = start + (blank ? message::NextLineStart(text, headerEnd) : headerEnd);
    record.end = end;
    // Every field GMime read must stand in the header block the MIME rules give the entity.
    if (!FieldsWithin(object, record) || (fields && !FieldsWithin(fields, record))) {
      SetState(object, PartState::kDamaged);
      return;
    }
    if (GMIME_IS_PART(object)) {
      FixContent(GMIME_PART(object), record);
    } else if (GMIME_IS_MULTIPART(object) && depth < kMaxMimeDepth) {
      PlaceChildren(GMIME_MULTIPART(object), record, depth);
    }
  }

 private:
  // FixContent - the part's content is the bytes the MIME rules give it. GMime's own bounds
  // can be short (it takes two bytes for the line end before a delimiter even when the line
  // ends in a bare LF), and a rewrite must start from every byte the sender sent.
  void FixContent(GMimePart* part, const PartRecord& record) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    GMimeStream* current = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
    // Content GMime found in a copy is read from the original all the same.
    if (current && !fromCopy_ && current->bound_start == static_cast<gint64>(record.bodyStart) &&
        current->bound_end == static_cast<gint64>(record.end))
      return;
    GObjectPtr<GMimeStream> bytes(g_mime_stream_substream(
        stream_, static_cast<gint64>(record.bodyStart), static_cast<gint64>(record.end)));
    GObjectPtr<GMimeDataWrapper> fixed(
        g_mime_data_wrapper_new_with_stream(bytes.get(), g_mime_part_get_content_encoding(part)));
    g_mime_part_set_content(part, fixed.get());
  }

  // PlaceChildren - the children of multipart where the MIME rules find them; a multipart
  // whose children GMime counted or placed otherwise is damaged.
  void PlaceChildren(GMimeMultipart* multipart, PartRecord& record, size_t depth) {
    GMimeObject* object = GMIME_OBJECT(multipart);
    const char* boundary = g_mime_multipart_get_boundary(multipart);
    if (!boundary || !*boundary) {
      SetState(object, PartState::kDamaged);
      return;
    }
    message::MimeWalk walk = message::WalkMimeBody(original_, record.bodyStart, record.end, boundary);
    const size_t count = static_cast<size_t>(g_mime_multipart_get_count(multipart));
    std::vector<message::MimePart>& found = walk.parts;
    // What follows the last child: the closing delimiter and the epilogue, or, in a multipart
    // never closed, nothing or the empty remains after its last delimiter. Those remains are
    // no part; GMime may or may not have made one of them.
    record.tail = walk.close.value_or(record.end);
    bool remainsMade = false;
    if (!walk.close && !found.empty() && IsRemains(found.back())) {
      if (count + 1 == found.size()) {
        record.tail = found.back().delimiter;
        found.pop_back();
      } else {
        remainsMade = true;
      }
    }
    const auto hidden = std::lower_bound(
        hidden_.begin(), hidden_.end(), record.start,
        [](const detail::HiddenMultipart& h, size_t start) { return h.start < start; });
    if (hidden != hidden_.end() && hidden->start == record.start) {
      if (hidden->boundary != boundary || !walk.limited || !Restore(multipart, *hidden)) {
        unplanned_ = true;
        return;
      }
    }
    // More parts than the walk takes: the body steps pass them over, the multipart stays as
    // it came.
    if (walk.limited) return;
    if (count != found.size()) {
      SetState(object, PartState::kDamaged);
      return;
    }
    for (size_t i = 0; i < count; ++i) {
      const std::optional<gint64> at = FirstHeaderOffset(Child(multipart, i));
      if (at && input_.InOriginal(*at) != static_cast<gint64>(found[i].start)) {
        SetState(object, PartState::kDamaged);
        return;
      }
    }
    parts_ += count;
    const bool enter = parts_ <= kMaxMimeParts;
    record.childrenMapped = enter;
    for (size_t i = 0; i < count; ++i) {
      GMimeObject* child = Child(multipart, i);
      record.children.push_back({GObjectPtr<GMimeObject>(GMIME_OBJECT(g_object_ref(child))),
                                 found[i].delimiter, found[i].start});
      if (enter) Place(child, found[i].start, found[i].bodyStart + found[i].length, depth + 1);
    }
    if (remainsMade) SetState(Child(multipart, count - 1), PartState::kNotThere);
  }

  // FieldsWithin - true when GMime found every header field of object inside the record's
  // header block.
  bool FieldsWithin(GMimeObject* object, const PartRecord& record) const {
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    const int count = list ? g_mime_header_list_get_count(list) : 0;
    for (int i = 0; i < count; ++i) {
      const gint64 at =
          input_.InOriginal(g_mime_header_get_offset(g_mime_header_list_get_header_at(list, i)));
      if (at < static_cast<gint64>(record.start) || at >= static_cast<gint64>(record.headerEnd))
        return false;
    }
    return true;
  }

  // Restore - the hidden multipart's parts, read by GMime as a single part, made its number
  // of parts again: that part, left alone, in each place.
  bool Restore(GMimeMultipart* multipart, const detail::HiddenMultipart& hidden) {
    if (g_mime_multipart_get_count(multipart) != 1 || !GMIME_IS_PART(Child(multipart, 0)))
      return false;
    GObjectPtr<GMimeObject> placeholder(GMIME_OBJECT(g_object_ref(Child(multipart, 0))));
    // It stands for every part: it has no content of its own (nor holds the copy).
    GObjectPtr<GMimeStream> nothing(g_mime_stream_mem_new());
    GObjectPtr<GMimeDataWrapper> empty(
        g_mime_data_wrapper_new_with_stream(nothing.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(GMIME_PART(placeholder.get()), empty.get());
    g_mime_multipart_clear(multipart);
    for (size_t i = 0; i < hidden.parts; ++i) g_mime_multipart_add(multipart, placeholder.get());
    ++restored_;
    return true;
  }

  static GMimeObject* Child(GMimeMultipart* multipart, size_t i) {
    return g_mime_multipart_get_part(multipart, static_cast<int>(i));
  }

  // IsRemains - a part of nothing but white space and line ends.
  bool IsRemains(const message::MimePart& part) const {
    return OnlyLineEnds(original_.substr(part.start, part.bodyStart + part.length - part.start));
  }

  std::string_view original_;
  GMimeStream* stream_;
  const detail::ParserInput& input_;
  const std::vector<detail::HiddenMultipart>& hidden_;
  bool fromCopy_;
  size_t parts_ = 0;
  size_t restored_ = 0;
  bool unplanned_ = false;
};

// Innermost - the deepest mapped object whose header block (or the first line after it)
// holds offset.
GMimeObject* Innermost(GMimeObject* object, size_t offset) {
  const PartRecord* record = RecordOf(object);
  if (!record || !record->mapped || offset < record->start || offset >= record->end + 1) return nullptr;
  if (GMIME_IS_MULTIPART(object) && record->childrenMapped) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
      if (GMimeObject* inner = Innermost(g_mime_multipart_get_part(multipart, i), offset)) return inner;
    }
  }
  return offset <= record->bodyStart ? object : nullptr;
}

// TakeAsPlainText - RFC 2045 5.2: a Content-Type that cannot be read is text/plain in
// US-ASCII (GMime would take it for application/octet-stream).
void TakeAsPlainText(GMimeObject* object) {
  GObjectPtr<GMimeContentType> type(g_mime_content_type_new("text", "plain"));
  g_mime_content_type_set_parameter(type.get(), "charset", "us-ascii");
  g_mime_object_set_content_type(object, type.get());
}

// Remember - what every mapped object holds now, for the writer to compare with.
void Remember(GMimeObject* object) {
  PartRecord* record = RecordOf(object);
  if (!record) return;
  record->headers = detail::Snapshot(object);
  if (GMIME_IS_PART(object)) {
    if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object)))
      record->content.reset(GMIME_DATA_WRAPPER(g_object_ref(content)));
  }
  // Parts never mapped are never compared: a multipart of too many is not gone through.
  if (!GMIME_IS_MULTIPART(object) || !record->childrenMapped) return;
  GMimeMultipart* multipart = GMIME_MULTIPART(object);
  for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
    Remember(g_mime_multipart_get_part(multipart, i));
}

// ParserLease - a parser set to read one stream: each thread keeps one and sets it to the next
// message rather than making and freeing one a message (every GObject freed takes GLib's
// process-wide locks, which the message threads queue on). A parse begun while the thread's
// parser is out gets a parser of its own. When the lease ends the parser is set to an empty
// stream, so it holds neither the message nor its buffers.
class ParserLease {
 public:
  explicit ParserLease(GMimeStream* stream) {
    Kept& kept = Thread();
    if (kept.lent || !kept.parser) {
      parser_.reset(g_mime_parser_new_with_stream(stream));
      if (kept.lent) return;
      kept.parser.reset(GMIME_PARSER(g_object_ref(parser_.get())));
    } else {
      parser_.reset(GMIME_PARSER(g_object_ref(kept.parser.get())));
      g_mime_parser_init_with_stream(parser_.get(), stream);
    }
    kept.lent = true;
    lent_ = true;
  }
  ~ParserLease() { Release(); }
  ParserLease(const ParserLease&) = delete;
  ParserLease& operator=(const ParserLease&) = delete;

  [[nodiscard]] GMimeParser* get() const noexcept { return parser_.get(); }

  // Release - lets the stream and the parser's buffers go now.
  void Release() {
    if (!parser_) return;
    if (lent_) {
      Kept& kept = Thread();
      g_mime_parser_init_with_stream(parser_.get(), kept.empty.get());
      kept.lent = false;
    }
    parser_.reset();
  }

 private:
  struct Kept {
    GObjectPtr<GMimeParser> parser;
    GObjectPtr<GMimeStream> empty{g_mime_stream_mem_new()};
    bool lent = false;
  };
  static Kept& Thread() {
    thread_local Kept kept;
    return kept;
  }

  GObjectPtr<GMimeParser> parser_;
  bool lent_ = false;
};

}  // namespace

std::optional<MimeMessage> MimeMessage::Parse(std::string_view bytes) {
  message::EnsureGMime();
  return FromStream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
}

std::optional<MimeMessage> MimeMessage::ParseInPlace(std::string_view bytes) {
  return FromStream(message::StreamOver(bytes));
}

std::optional<MimeMessage> MimeMessage::FromStream(GMimeStream* stream) {
  GObjectPtr<GMimeStream> held(stream);
  const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  detail::ParserInput input = detail::MakeParserInput(
      std::string_view(reinterpret_cast<const char*>(bytes->data), bytes->len));
  bool planned = false;
  if (input.stream) {
    std::optional<MimeMessage> read = Read(stream, std::move(input), &planned);
    if (planned) return read;
  }
  return Read(stream, {}, &planned);
}

std::optional<MimeMessage> MimeMessage::Read(GMimeStream* stream, detail::ParserInput input,
                                             bool* planned) {
  *planned = false;
  MimeMessage result;
  // The stream holds the bytes: the tree's contents are windows into it, and original_ reads
  // it where it lies.
  // A copy GMime read lives as long as a content read from it: once the mapping has put the
  // original under every part the steps read, no longer than the parse.
  result.stream_.reset(GMIME_STREAM(g_object_ref(stream)));
  {
    const GByteArray* held = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    result.original_ = std::string_view(reinterpret_cast<const char*>(held->data), held->len);
  }
  result.crlf_ = HeaderLinesEndInCrLf(result.original_);
  const bool fromCopy = input.stream != nullptr;
  ParserLease parser(fromCopy ? input.stream.get() : stream);
  std::vector<ParserIssue> issues;
  GMimeParserOptions* options = g_mime_parser_options_new();
  g_mime_parser_options_set_warning_callback(options, NoteIssue, &issues);
  result.message_.reset(g_mime_parser_construct_message(parser.get(), options));
  g_mime_parser_options_free(options);
  // The parser's buffers (a header block's worth) and the copy go now: only the contents read
  // from the copy hold it, until the mapping below reads them from the original.
  parser.Release();
  input.stream.reset();
  if (!result.message_) return std::nullopt;
  if (!g_mime_message_get_mime_part(result.message_.get())) {
    // A message with no body at all still gets an empty text part to work on.
    GObjectPtr<GMimePart> empty(g_mime_part_new());
    g_mime_message_set_mime_part(result.message_.get(), GMIME_OBJECT(empty.get()));
  }
  GMimeObject* root = result.Root();
  result.originalRoot_.reset(GMIME_OBJECT(g_object_ref(root)));
  AttachAll(root);
  RecordOf(root)->root = true;
  Mapper mapper(result.original_, stream, input, fromCopy);
  mapper.Place(root, 0, result.original_.size(), 0, GMIME_OBJECT(result.message_.get()));
  // A body cut out of the copy belongs to a message GMime reads as one part.
  *planned = mapper.Planned() && (!input.bodyCut || GMIME_IS_PART(root));
  if (!*planned) return std::nullopt;

  for (const ParserIssue& issue : issues) {
    const bool damage = MakesDamage(issue);
    if (!damage && issue.code != GMIME_WARN_INVALID_CONTENT_TYPE) continue;
    // Damage that names no place may lie anywhere: the whole message is left alone.
    const gint64 offset = input.InOriginal(issue.offset);
    GMimeObject* at =
        offset < 0 ? (damage ? root : nullptr) : Innermost(root, static_cast<size_t>(offset));
    if (!at) continue;
    if (damage) {
      SetState(at, PartState::kDamaged);
    } else if (GMIME_IS_PART(at)) {
      TakeAsPlainText(at);
    }
  }
  Remember(root);
  result.messageHeaders_ = detail::Snapshot(GMIME_OBJECT(result.message_.get()));
  return result;
}

GMimeObject* MimeMessage::Root() const noexcept {
  return g_mime_message_get_mime_part(message_.get());
}

bool MimeMessage::Damaged() const noexcept { return IsLeftAlone(originalRoot_.get()); }

void MimeMessage::SetRoot(GMimeObject* part) {
  g_mime_message_set_mime_part(message_.get(), part);
  MarkChanged();
}

void MimeMessage::MarkChanged() {
  // A message that had no MIME headers gets them with its first edit; its parts now say MIME.
  if (!changed_ && !g_mime_object_get_header(GMIME_OBJECT(message_.get()), "MIME-Version"))
    g_mime_object_set_header(GMIME_OBJECT(message_.get()), "MIME-Version", "1.0", nullptr);
  changed_ = true;
}

bool IsLeftAlone(GMimeObject* part) noexcept {
  const PartRecord* record = RecordOf(part);
  return record && (record->state != PartState::kSound || !record->mapped);
}

PartState StateOf(GMimeObject* part) noexcept {
  const PartRecord* record = RecordOf(part);
  return record ? record->state : PartState::kSound;
}

std::vector<std::string> HeaderValues(GMimeObject* part, const char* name) {
  std::vector<std::string> values;
  GMimeHeaderList* list = g_mime_object_get_header_list(part);
  const int count = list ? g_mime_header_list_get_count(list) : 0;
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    const char* value = g_mime_header_get_value(header);
    if (g_ascii_strcasecmp(g_mime_header_get_name(header), name) == 0)
      values.emplace_back(value ? value : "");
  }
  return values;
}

std::string MediaType(GMimeObject* part) {
  GMimeContentType* type = g_mime_object_get_content_type(part);
  if (!type) return "text/plain";
  message::GText text(g_mime_content_type_get_mime_type(type));
  return text ? Lower(text.get()) : std::string("text/plain");
}

std::string ContentTypeParameter(GMimeObject* part, const char* name) {
  const char* value = g_mime_object_get_content_type_parameter(part, name);
  return value ? std::string(value) : std::string();
}

std::optional<std::string> HeaderValue(GMimeObject* part, const char* name) {
  const char* value = g_mime_object_get_header(part, name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool WalkParts(GMimeObject* root, const PartVisitor& visit) {
  size_t parts = 0;
  bool stopped = false;
  return Walk(root, nullptr, 0, parts, visit, stopped);
}

std::optional<PartPlace> FindPlace(const MimeMessage& message, GMimeObject* part) {
  if (part == message.Root()) return PartPlace{};
  std::optional<PartPlace> place;
  WalkParts(message.Root(), [&](GMimeObject* candidate, GMimeMultipart* parent, size_t) {
    if (candidate != part) return true;
    place = PartPlace{parent, g_mime_multipart_index_of(parent, candidate)};
    return false;
  });
  return place;
}

bool ReplacePart(MimeMessage& message, GMimeObject* part, GMimeObject* replacement) {
  if (message.Damaged() || IsLeftAlone(part)) return false;
  const std::optional<PartPlace> place = FindPlace(message, part);
  if (!place) return false;
  if (!place->parent) {
    message.SetRoot(replacement);
    return true;
  }
  // The multipart hands back its reference to the part it let go.
  GObjectPtr<GMimeObject> old(g_mime_multipart_replace(place->parent, place->index, replacement));
  message.MarkChanged();
  return true;
}

bool RemovePart(MimeMessage& message, GMimeObject* part) {
  if (message.Damaged() || IsLeftAlone(part)) return false;
  const std::optional<PartPlace> place = FindPlace(message, part);
  if (!place || !place->parent) return false;
  GObjectPtr<GMimeObject> old(g_mime_multipart_remove_at(place->parent, place->index));
  message.MarkChanged();
  return old != nullptr;
}

}  // namespace drelm::engine::mime
