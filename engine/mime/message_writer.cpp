// message_writer.cpp - writing a changed message: the original bytes, with only the changed
// entities written anew.
//
// An entity no step changed is copied whole. A changed one keeps its header block but for the
// fields whose values changed (replaced where the first of that name stood, or added at the
// end), its blank line and, for a multipart, its preamble, delimiter lines and epilogue; only
// new content, new header fields and the delimiters of new parts are made here, in the
// message's line breaks. Objects made after parsing are written by GMime, their original
// children again by this writer.
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/mime/mime_message.h"
#include "engine/mime/part_record.h"
#include "engine/util/uninitialised_resize.h"
#include "platform/mailmsg/large_buffer.h"

namespace drelm::engine::mime {

using detail::Dirty;
using detail::HeaderSnapshot;
using detail::PartRecord;
using detail::RecordOf;

namespace {

bool IsContentField(std::string_view name) {
  return name.size() >= 8 && g_ascii_strncasecmp(name.data(), "Content-", 8) == 0;
}

// Field - one header field as it stands: its name and its bytes, line ends included (views of
// the original, or of a field the writer made).
struct Field {
  std::string_view name;
  std::string_view bytes;
};

// SplitFields - the fields of a header block; a line that starts with white space continues
// the field before it.
std::vector<Field> SplitFields(std::string_view block) {
  std::vector<Field> fields;
  size_t pos = 0;
  while (pos < block.size()) {
    size_t next = block.find('\n', pos);
    next = next == std::string_view::npos ? block.size() : next + 1;
    const std::string_view line = block.substr(pos, next - pos);
    if ((line[0] == ' ' || line[0] == '\t') && !fields.empty()) {
      // The lines of a field stand together: the field's bytes reach to this line's end.
      Field& last = fields.back();
      last.bytes = std::string_view(last.bytes.data(), line.data() + line.size() - last.bytes.data());
    } else {
      const size_t colon = line.find(':');
      fields.push_back({line.substr(0, colon == std::string_view::npos ? 0 : colon), line});
    }
    pos = next;
  }
  return fields;
}

// WithLineBreaks - text with each line end (CR LF or LF) as lineBreak.
std::string WithLineBreaks(std::string_view text, std::string_view lineBreak) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n') {
      out.append(lineBreak);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// QpCounts - what a body's bytes hold that quoted-printable writes longer than itself.
struct QpCounts {
  size_t bytes = 0;
  size_t escaped = 0;   // bytes written as =XX (a CR before an LF is the line break's own)
  size_t trailing = 0;  // a space or tab before a line break, written as =XX too
  size_t bareLf = 0;    // LFs without a CR, which CR LF output lengthens by one
};

// CountQp - counts of bytes, which follow the byte before (bytes[-1] must be readable): 16 bytes
// a round through the vector registers, then a byte at a time.
void CountQp(const unsigned char* bytes, size_t size, QpCounts& counts) {
  size_t i = 0;
#if defined(__SSE2__)
  // Each count is kept per byte lane (a lane that matches is -1: taking it away adds one) and
  // summed before a lane can pass 255.
  const auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  const auto sum = [](__m128i lanes) {
    const __m128i pairs = _mm_sad_epu8(lanes, _mm_setzero_si128());
    return static_cast<size_t>(_mm_cvtsi128_si32(pairs)) + static_cast<size_t>(_mm_extract_epi16(pairs, 4));
  };
  while (i + 16 <= size) {
    __m128i escapedLanes = _mm_setzero_si128(), trailingLanes = escapedLanes, bareLfLanes = escapedLanes;
    for (int round = 0; round < 255 && i + 16 <= size; ++round, i += 16) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i - 1));
      const __m128i cr = is(c, '\r'), lf = is(c, '\n');
      const __m128i lineEnd = _mm_or_si128(cr, lf);
      // Below 0x20 as signed bytes: the controls and every byte from 0x80.
      const __m128i low = _mm_andnot_si128(_mm_or_si128(lineEnd, is(c, '\t')), _mm_cmplt_epi8(c, _mm_set1_epi8(0x20)));
      const __m128i afterCr = _mm_andnot_si128(lf, is(before, '\r'));
      const __m128i escaped = _mm_or_si128(_mm_or_si128(low, afterCr), _mm_or_si128(is(c, '='), is(c, 0x7f)));
      const __m128i trailing = _mm_and_si128(lineEnd, _mm_or_si128(is(before, ' '), is(before, '\t')));
      escapedLanes = _mm_sub_epi8(escapedLanes, escaped);
      trailingLanes = _mm_sub_epi8(trailingLanes, trailing);
      bareLfLanes = _mm_sub_epi8(bareLfLanes, _mm_andnot_si128(is(before, '\r'), lf));
    }
    counts.escaped += sum(escapedLanes);
    counts.trailing += sum(trailingLanes);
    counts.bareLf += sum(bareLfLanes);
  }
#endif
  for (; i < size; ++i) {
    const unsigned char c = bytes[i], before = bytes[i - 1];
    const bool lineEnd = c == '\r' || c == '\n';
    counts.escaped += (c < 0x20 && c != '\t' && !lineEnd) || c == '=' || c >= 0x7f || (before == '\r' && c != '\n');
    counts.trailing += lineEnd && (before == ' ' || before == '\t');
    counts.bareLf += c == '\n' && before != '\r';
  }
  counts.bytes += size;
}

// QpSizeBound - at most the bytes GMime writes for content encoded as quoted-printable: each
// byte escaped takes three, a soft line break (three bytes with its CR LF) comes after at least
// 73 bytes of a line, and a lone CR or a blank left at the end is escaped. nullopt when the
// stream cannot be read.
std::optional<size_t> QpSizeBound(GMimeStream* stream) {
  constexpr size_t kChunk = 64 * 1024;
  std::vector<unsigned char> buffer(kChunk + 1);
  buffer[0] = '\n';  // no byte before the first
  QpCounts counts;
  if (g_mime_stream_reset(stream) != 0) return std::nullopt;
  for (;;) {
    const ssize_t got = g_mime_stream_read(stream, reinterpret_cast<char*>(buffer.data() + 1), kChunk);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    CountQp(buffer.data() + 1, static_cast<size_t>(got), counts);
    buffer[0] = buffer[static_cast<size_t>(got)];
  }
  if (g_mime_stream_reset(stream) != 0) return std::nullopt;
  const size_t escaped = counts.bytes + 2 * (counts.escaped + counts.trailing + 2);
  return escaped + 3 * (escaped / 73 + 1) + counts.bareLf;
}

// WrittenSizeBound - at most the bytes the content of part takes when GMime writes it, or room
// when they surely fit in it (the content is then not read: quoted-printable takes a little
// over three bytes for one at most); nullopt where that is not known at small cost.
std::optional<size_t> WrittenSizeBound(GMimePart* part, size_t room) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  GMimeStream* stream = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
  const gint64 length = stream ? g_mime_stream_length(stream) : -1;
  if (length < 0) return std::nullopt;
  const auto size = static_cast<size_t>(length);
  if (size <= room / 4 && 4 * size + 64 <= room) return room;
  const GMimeContentEncoding held = g_mime_data_wrapper_get_encoding(content);
  const GMimeContentEncoding written = g_mime_part_get_content_encoding(part);
  if (held == written) return size;
  if (held != GMIME_CONTENT_ENCODING_DEFAULT) return std::nullopt;
  switch (written) {
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
      return QpSizeBound(stream);
    case GMIME_CONTENT_ENCODING_BASE64: {
      const size_t encoded = (size + 2) / 3 * 4;
      return encoded + 2 * (encoded / 76 + 1);
    }
    case GMIME_CONTENT_ENCODING_UUENCODE:
      return std::nullopt;
    default:
      return size;
  }
}

// LinesAsFilterLeavesThem - whether GMime's line-break filter for content written with
// lineBreak would pass bytes through unchanged: for CR LF output no LF without a CR before it
// (the filter puts one there), for LF output no CR (it takes out the CR of a CR LF and holds a
// last CR back); and the bytes end in an LF, so that no line break is added at their end.
bool LinesAsFilterLeavesThem(std::string_view bytes, std::string_view lineBreak) noexcept {
  if (bytes.empty() || bytes.back() != '\n') return false;
  if (lineBreak != "\r\n") return std::memchr(bytes.data(), '\r', bytes.size()) == nullptr;
  if (bytes.front() == '\n') return false;
  size_t i = 1;
#if defined(__SSE2__)
  // The LFs of a block and the CRs of the block one byte back.
  for (; i + 16 <= bytes.size(); i += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i - 1));
    const __m128i bare = _mm_andnot_si128(_mm_cmpeq_epi8(before, _mm_set1_epi8('\r')),
                                          _mm_cmpeq_epi8(here, _mm_set1_epi8('\n')));
    if (_mm_movemask_epi8(bare) != 0) return false;
  }
#endif
  for (; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' && bytes[i - 1] != '\r') return false;
  }
  return true;
}

// NoCase - hashing and equality of field names without case (field names compare so).
struct NoCase {
  size_t operator()(std::string_view name) const noexcept {
    size_t hash = 14695981039346656037ull;
    for (char c : name)
      hash = (hash ^ static_cast<unsigned char>(g_ascii_tolower(c))) * 1099511628211ull;
    return hash;
  }
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
  }
};

// Picked - the indexes of the snapshot's fields that are content fields (content) or not.
std::vector<uint32_t> Picked(const HeaderSnapshot& snapshot, bool content) {
  std::vector<uint32_t> picked;
  picked.reserve(snapshot.size());
  for (size_t i = 0; i < snapshot.size(); ++i) {
    if (IsContentField(snapshot[i].name) == content) picked.push_back(static_cast<uint32_t>(i));
  }
  return picked;
}

}  // namespace

// MessageWriter - one Serialise of a changed message.
class MessageWriter {
 public:
  explicit MessageWriter(const MimeMessage& message)
      : message_(message), original_(message.original_), lineBreak_(message.LineBreak()) {
    options_ = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(
        options_, message.crlf_ ? GMIME_NEWLINE_FORMAT_DOS : GMIME_NEWLINE_FORMAT_UNIX);
  }
  ~MessageWriter() { g_mime_format_options_free(options_); }
  MessageWriter(const MessageWriter&) = delete;
  MessageWriter& operator=(const MessageWriter&) = delete;

  std::string Write() {
    // The changes are small beside the message: one allocation in most cases.
    platform::mailmsg::ReserveLarge(out_, original_.size() + original_.size() / 8 + 4096);
    Entity(message_.Root(), true);
    return std::move(out_);
  }

  // WriteTo - the message handed to write in pieces of about kPiece bytes, or longer stretches
  // of the original where they lie; false when write stopped it.
  bool WriteTo(const platform::mailmsg::PieceWrite& write) {
    write_ = &write;
    spill_ = [this](std::string& buffered) {
      if (buffered.size() >= kPiece) Flush();
      return !failed_;
    };
    out_.reserve(kPiece + kPiece / 4);
    Entity(message_.Root(), true);
    Flush();
    return !failed_;
  }

 private:
  // The size of the pieces WriteTo hands on.
  static constexpr size_t kPiece = size_t{1} << 20;

  // Put - bytes onto the output: appended to out_, which WriteTo hands on as it fills; a
  // stretch as long as a piece goes on where it lies.
  void Put(std::string_view bytes) {
    if (write_ == nullptr) {
      out_.append(bytes);
      return;
    }
    if (bytes.size() >= kPiece) {
      Flush();
      Send(bytes);
      return;
    }
    out_.append(bytes);
    if (out_.size() >= kPiece) Flush();
  }

  // Flush - out_ handed on and emptied (WriteTo only).
  void Flush() {
    if (out_.empty()) return;
    Send(out_);
    out_.clear();
  }

  void Send(std::string_view bytes) {
    if (!failed_ && !(*write_)(bytes)) failed_ = true;
    flushed_ += bytes.size();
  }

  // Size - the bytes put so far.
  size_t Size() const noexcept { return flushed_ + out_.size(); }

  std::string_view Original(size_t from, size_t to) const {
    return original_.substr(from, to - from);
  }

  // Entity - the header block, the blank line and the body of object.
  void Entity(GMimeObject* object, bool top) {
    const PartRecord* record = RecordOf(object);
    const bool placed = record && record->mapped;
    if (!top && placed && !record->root && !Dirty(object)) {
      Put(Original(record->start, record->end));
      return;
    }
    HeaderBlock(object, top);
    const PartRecord* separator = top ? RecordOf(message_.originalRoot_.get()) : record;
    if (separator && separator->mapped && separator->bodyStart > separator->headerEnd) {
      Put(Original(separator->headerEnd, separator->bodyStart));
    } else {
      Put(lineBreak_);
    }
    Body(object, top);
  }

  // HeaderBlock - the fields of object: those it was parsed with, changed as it changed.
  void HeaderBlock(GMimeObject* object, bool top) {
    const PartRecord* record = RecordOf(object);
    const PartRecord& rootRecord = *RecordOf(message_.originalRoot_.get());
    std::vector<Field> fields;
    if (top && object == message_.originalRoot_.get() &&
        detail::SameFields(GMIME_OBJECT(message_.message_.get()), message_.messageHeaders_) &&
        detail::SameFields(object, rootRecord.headers)) {
      // No field changed: the block as it came, however many fields it holds.
      const std::string_view block = Original(0, rootRecord.headerEnd);
      Put(block);
      if (!block.empty() && block.back() != '\n' && block.back() != '\r') Put(lineBreak_);
      return;
    }
    if (top) {
      // The message's own fields stay on top; the content fields are those of the root.
      fields = SplitFields(Original(0, rootRecord.headerEnd));
      Apply(fields, message_.messageHeaders_,
            detail::Snapshot(GMIME_OBJECT(message_.message_.get())), false);
      if (object == message_.originalRoot_.get()) {
        Apply(fields, rootRecord.headers, detail::Snapshot(object), true);
      } else {
        std::erase_if(fields, [](const Field& f) { return IsContentField(f.name); });
        Emit(fields);
        OwnFields(object, record);
        return;
      }
    } else if (record && record->root) {
      // The message's body moved into a new multipart: its content fields go with it.
      fields = SplitFields(Original(0, rootRecord.headerEnd));
      std::erase_if(fields, [](const Field& f) { return !IsContentField(f.name); });
      Apply(fields, record->headers, detail::Snapshot(object), true);
    } else {
      OwnFields(object, record);
      return;
    }
    Emit(fields);
  }

  // OwnFields - the fields of a part that is not the message's entity.
  void OwnFields(GMimeObject* object, const PartRecord* record) {
    if (record && record->mapped && !record->root) {
      std::vector<Field> fields = SplitFields(Original(record->start, record->headerEnd));
      Apply(fields, record->headers, detail::Snapshot(object), true);
      Emit(fields);
      return;
    }
    if (GMIME_IS_MULTIPART(object)) Boundary(GMIME_MULTIPART(object));
    message::GText headers(g_mime_object_get_headers(object, options_));
    if (headers) Put(WithLineBreaks(headers.get(), lineBreak_));
  }

  // Apply - fields changed from before to after: a name whose values differ loses its old
  // fields and gets the new ones where the first old one stood (or at the end, in the order the
  // names first appear). content picks the content fields, else all others. One pass over each
  // list, whatever the number of fields; only the names of fields between the first and the
  // last that differ are looked at further (a name with no field there has the same values
  // before and after).
  void Apply(std::vector<Field>& fields, const HeaderSnapshot& before, const HeaderSnapshot& after,
             bool content) {
    const std::vector<uint32_t> was = Picked(before, content), now = Picked(after, content);
    const auto same = [&](size_t i, size_t j) {
      const HeaderSnapshot::Field a = before[was[i]], b = after[now[j]];
      return a.name == b.name && a.value == b.value;
    };
    size_t head = 0;
    while (head < was.size() && head < now.size() && same(head, head)) ++head;
    if (head == was.size() && head == now.size()) return;
    size_t tail = 0;
    while (tail < was.size() - head && tail < now.size() - head &&
           same(was.size() - 1 - tail, now.size() - 1 - tail))
      ++tail;
    struct Values {
      std::string_view name;  // as first seen
      std::vector<std::string_view> before, after;
      bool changed = false;
      bool placed = false;
    };
    // The names of the fields that differ, then each in names in the order the names first
    // appear, with all its values.
    std::unordered_map<std::string_view, size_t, NoCase, NoCase> index;  // name -> names
    std::vector<Values> names;
    for (size_t i = head; i < was.size() - tail; ++i)
      index.try_emplace(before[was[i]].name, SIZE_MAX);
    for (size_t j = head; j < now.size() - tail; ++j)
      index.try_emplace(after[now[j]].name, SIZE_MAX);
    const auto entry = [&](std::string_view name) -> Values* {
      const auto found = index.find(name);
      if (found == index.end()) return nullptr;
      if (found->second == SIZE_MAX) {
        found->second = names.size();
        names.push_back({name, {}, {}});
      }
      return &names[found->second];
    };
    for (uint32_t i : was) {
      const HeaderSnapshot::Field field = before[i];
      if (Values* values = entry(field.name)) values->before.push_back(field.value);
    }
    for (uint32_t j : now) {
      const HeaderSnapshot::Field field = after[j];
      if (Values* values = entry(field.name)) values->after.push_back(field.value);
    }
    for (Values& values : names) values.changed = values.before != values.after;
    const auto changedOf = [&](std::string_view name) -> Values* {
      const auto found = index.find(name);
      return found != index.end() && names[found->second].changed ? &names[found->second] : nullptr;
    };
    // The fields placed name their name in a copy of their own: the snapshots' bytes are gone
    // once this call returns, and the message's fields go through Apply again for the root's.
    const auto place = [&](std::vector<Field>& out, Values& values) {
      values.placed = true;
      if (values.after.empty()) return;
      const std::string_view name = made_.emplace_back(values.name);
      for (std::string_view value : values.after) {
        std::string bytes(name);
        bytes.append(":").append(value);
        const std::string& made = made_.emplace_back(WithLineBreaks(bytes, lineBreak_));
        out.push_back({name, made});
      }
    };
    std::vector<Field> result;
    result.reserve(fields.size() + 4);
    for (Field& field : fields) {
      Values* changed = changedOf(field.name);
      if (changed == nullptr) {
        result.push_back(field);
      } else if (!changed->placed) {
        place(result, *changed);
      }
    }
    for (Values& values : names) {
      if (values.changed && !values.placed) place(result, values);
    }
    fields = std::move(result);
  }

  // Emit - the fields, each ended by a line end (the last line of a message without a body may
  // have had none).
  void Emit(const std::vector<Field>& fields) {
    for (const Field& field : fields) {
      Put(field.bytes);
      if (!field.bytes.empty() && field.bytes.back() != '\n' && field.bytes.back() != '\r')
        Put(lineBreak_);
    }
  }

  // Body - the body of object: the original where nothing changed inside it.
  void Body(GMimeObject* object, bool top) {
    const PartRecord* record = RecordOf(object);
    const bool placed = record && record->mapped;
    if (GMIME_IS_MULTIPART(object)) {
      if (placed && record->childrenMapped) {
        PlacedMultipart(GMIME_MULTIPART(object), *record);
      } else if (placed) {
        Put(Original(record->bodyStart, record->end));
      } else {
        NewMultipart(GMIME_MULTIPART(object), top);
      }
      return;
    }
    if (placed && !Dirty(object)) {
      Put(Original(record->bodyStart, record->end));
      return;
    }
    // Written straight into the message: a large new part is never held twice, and the room
    // it takes is made once (growing a message-sized buffer as it fills would copy it and hold
    // it twice).
    if (GMIME_IS_PART(object) && write_ == nullptr)
      MakeRoomFor(GMIME_PART(object), placed ? original_.size() - record->end : 0);
    if (write_ == nullptr ? ContentAsHeld(object) : ContentAsHeldInPieces(object)) return;
    GObjectPtr<GMimeStream> stream(
        message::StreamAppending(&out_, write_ != nullptr ? &spill_ : nullptr));
    g_mime_object_write_content_to_stream(object, options_, stream.get());
    g_mime_stream_flush(stream.get());
  }

  // ContentAsHeld - the content of a plain or text part appended as its stream holds it, where
  // GMime would write those very bytes: the part's transfer encoding is the one its content is
  // held in (nothing to encode), and GMime's line-break filter would change nothing (binary
  // content goes without one). GMime's filter takes a byte at a time; a changed part's new text
  // is mostly written so already, in the message's line breaks. False, with nothing appended,
  // where GMime must write it.
  bool ContentAsHeld(GMimeObject* object) {
    const std::optional<Held> held = HeldContent(object);
    if (!held) return false;
    GMimeStream* stream = held->stream;
    const GMimeContentEncoding encoding = held->encoding;
    const gint64 length = held->length;
    // The stream's length read into the output in place, and nothing after it (a stream of
    // streams says it has ended with -1).
    const size_t before = out_.size();
    util::ResizeUninitialised(out_, before + static_cast<size_t>(length));
    size_t filled = before;
    char after = 0;
    while (filled < out_.size()) {
      const ssize_t got = g_mime_stream_read(stream, out_.data() + filled, out_.size() - filled);
      if (got <= 0) break;
      filled += static_cast<size_t>(got);
    }
    if (filled < out_.size() || g_mime_stream_read(stream, &after, 1) > 0) {
      out_.resize(before);
      g_mime_stream_reset(stream);
      return false;
    }
    g_mime_stream_reset(stream);
    if (encoding == GMIME_CONTENT_ENCODING_BINARY ||
        LinesAsFilterLeavesThem(std::string_view(out_).substr(before), lineBreak_))
      return true;
    out_.resize(before);
    return false;
  }

  // Held - a part's content stream at its start, the encoding it is held in and its length.
  struct Held {
    GMimeStream* stream;
    GMimeContentEncoding encoding;
    gint64 length;
  };

  // HeldContent - the content of a plain or text part whose transfer encoding is the one its
  // content is held in (nothing to encode), its stream reset to its start; nullopt where GMime
  // must write the content.
  static std::optional<Held> HeldContent(GMimeObject* object) {
    const GType type = G_OBJECT_TYPE(object);
    if (type != GMIME_TYPE_PART && type != GMIME_TYPE_TEXT_PART) return std::nullopt;
    GMimePart* part = GMIME_PART(object);
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (content == nullptr) return std::nullopt;
    const GMimeContentEncoding encoding = g_mime_part_get_content_encoding(part);
    if (encoding != g_mime_data_wrapper_get_encoding(content)) return std::nullopt;
    GMimeStream* stream = g_mime_data_wrapper_get_stream(content);
    if (stream == nullptr || g_mime_stream_reset(stream) != 0) return std::nullopt;
    const gint64 length = g_mime_stream_length(stream);
    if (length < 0) return std::nullopt;
    return Held{stream, encoding, length};
  }

  // ContentAsHeldInPieces - ContentAsHeld for WriteTo, which never holds a part whole: the
  // stream read once to see that GMime's filter would leave its bytes as they are (the rule of
  // LinesAsFilterLeavesThem, a block at a time), then again into the output as it is handed on.
  bool ContentAsHeldInPieces(GMimeObject* object) {
    const std::optional<Held> held = HeldContent(object);
    if (!held) return false;
    GMimeStream* stream = held->stream;
    const GMimeContentEncoding encoding = held->encoding;
    const gint64 length = held->length;
    const bool checked = encoding == GMIME_CONTENT_ENCODING_BINARY;
    const bool crlf = lineBreak_ == "\r\n";
    std::string block;
    util::ResizeUninitialised(block, size_t{64} << 10);
    // The stream's length, and nothing after it (a stream of streams says it has ended with -1).
    size_t left = static_cast<size_t>(length);
    char last = 0;
    bool leaves = true;
    while (leaves && left > 0) {
      const ssize_t got = g_mime_stream_read(stream, block.data(), std::min(left, block.size()));
      if (got <= 0) {
        leaves = false;
        break;
      }
      const std::string_view read(block.data(), static_cast<size_t>(got));
      const bool first = left == static_cast<size_t>(length);
      left -= read.size();
      if (!checked && !crlf && read.find('\r') != std::string_view::npos) leaves = false;
      for (size_t lf = read.find('\n'); !checked && crlf && lf != std::string_view::npos;
           lf = read.find('\n', lf + 1)) {
        const char before = lf > 0 ? read[lf - 1] : (first ? '\0' : last);
        if (before != '\r') leaves = false;
      }
      last = read.back();
    }
    char after = 0;
    if (leaves && g_mime_stream_read(stream, &after, 1) > 0) leaves = false;
    if (!checked && (length == 0 || last != '\n')) leaves = false;
    if (g_mime_stream_reset(stream) != 0 || !leaves) return false;
    for (left = static_cast<size_t>(length); left > 0;) {
      const size_t before = out_.size();
      const size_t want = std::min(left, block.size());
      util::ResizeUninitialised(out_, before + want);
      const ssize_t got = g_mime_stream_read(stream, out_.data() + before, want);
      out_.resize(before + static_cast<size_t>(std::max<ssize_t>(got, 0)));
      // A stream read whole a moment ago that now fails cannot be taken back: the writing fails.
      if (got <= 0) {
        failed_ = true;
        break;
      }
      left -= static_cast<size_t>(got);
      if (out_.size() >= kPiece) Flush();
    }
    g_mime_stream_reset(stream);
    return true;
  }

  // MakeRoomFor - room in the output for the content of part and rest bytes of the original
  // after it, with the slack Write leaves; nothing where there is room already.
  void MakeRoomFor(GMimePart* part, size_t rest) {
    const size_t spare = out_.capacity() - out_.size();
    const size_t needed = rest + rest / 8 + 4096;
    const size_t room = spare > needed ? spare - needed : 0;
    const std::optional<size_t> bound = WrittenSizeBound(part, room);
    if (bound && *bound > room) platform::mailmsg::ReserveLarge(out_, out_.size() + needed + *bound);
  }

  // PlacedMultipart - the preamble, each child after its own delimiter lines (a new child
  // after a new delimiter, or after those of the child it took the place of), the tail.
  void PlacedMultipart(GMimeMultipart* multipart, const PartRecord& record) {
    const auto& pieces = record.children;
    const size_t first = pieces.empty() ? record.tail : pieces.front().delimiter;
    Put(Original(record.bodyStart, first));
    const size_t begin = Size();
    const int count = g_mime_multipart_get_count(multipart);
    std::vector<GMimeObject*> now;
    std::unordered_set<GMimeObject*> present;
    for (int i = 0; i < count; ++i) {
      now.push_back(g_mime_multipart_get_part(multipart, i));
      present.insert(now.back());
    }
    std::unordered_map<GMimeObject*, const detail::ChildPiece*> pieceOf;  // the last piece of each
    for (const auto& p : pieces) pieceOf[p.child.get()] = &p;
    for (size_t i = 0; i < now.size(); ++i) {
      const auto found = pieceOf.find(now[i]);
      const detail::ChildPiece* piece = found != pieceOf.end() ? found->second : nullptr;
      if (!piece && i < pieces.size() && !present.contains(pieces[i].child.get())) piece = &pieces[i];
      if (piece) {
        Put(Original(piece->delimiter, piece->start));
      } else {
        if (Size() > begin || first > record.bodyStart) Put(lineBreak_);
        Put("--");
        Put(Boundary(multipart));
        Put(lineBreak_);
      }
      Entity(now[i], false);
    }
    Put(Original(record.tail, record.end));
  }

  // NewMultipart - the children of a multipart made after parsing, then its closing delimiter.
  void NewMultipart(GMimeMultipart* multipart, bool top) {
    const std::string boundary = Boundary(multipart);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) {
      if (i > 0) Put(lineBreak_);
      Put("--");
      Put(boundary);
      Put(lineBreak_);
      Entity(g_mime_multipart_get_part(multipart, i), false);
    }
    Put(lineBreak_);
    Put("--");
    Put(boundary);
    Put("--");
    if (top) Put(lineBreak_);
  }

  // Boundary - the multipart's boundary, made now when it has none yet.
  static std::string Boundary(GMimeMultipart* multipart) {
    if (!g_mime_multipart_get_boundary(multipart)) g_mime_multipart_set_boundary(multipart, nullptr);
    return g_mime_multipart_get_boundary(multipart);
  }

  const MimeMessage& message_;
  std::string_view original_;
  std::string lineBreak_;
  GMimeFormatOptions* options_ = nullptr;
  std::string out_;
  const platform::mailmsg::PieceWrite* write_ = nullptr;  // WriteTo's
  std::function<bool(std::string&)> spill_;                // out_ handed on as GMime fills it
  size_t flushed_ = 0;                                      // bytes handed on
  bool failed_ = false;                                     // write stopped the writing
  std::deque<std::string> made_;  // the bytes of fields made here (a deque: they stay put)
};

std::string MimeMessage::Serialise() const {
  if (!changed_) return std::string(original_);
  return MessageWriter(*this).Write();
}

bool MimeMessage::SerialiseTo(const platform::mailmsg::PieceWrite& write) const {
  if (!changed_) return original_.empty() || write(original_);
  return MessageWriter(*this).WriteTo(write);
}

}  // namespace drelm::engine::mime
