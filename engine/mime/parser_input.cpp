// parser_input.cpp - the copy GMime reads in place of a hostile message.
#include "engine/mime/parser_input.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

#include "engine/message/header_lines.h"
#include "engine/message/header_params.h"
#include "engine/message/mime_parts.h"

namespace drelm::engine::mime::detail {
namespace {

using message::NextLineStart;

// A run of this many fields or more is read as one.
constexpr size_t kFoldedRun = 64;

// The size from which the body of a message that is one part is cut out of the copy.
constexpr size_t kBodyCutFrom = 8 * 1024;

// OnePart - true when no content type in headers can make a multipart or a message part of the
// entity: every one of them names neither anywhere in its value.
bool OnePart(const message::HeaderList& headers) {
  for (const message::HeaderLine& header : headers) {
    const std::string_view line = header.line;
    if (!message::StartsWithNoCase(line, "Content-Type")) continue;
    for (size_t i = 0; i < line.size(); ++i) {
      if (message::StartsWithNoCase(line.substr(i), "multipart") ||
          message::StartsWithNoCase(line.substr(i), "message"))
        return false;
    }
  }
  return true;
}

// ReadByGMimeMessage - the fields GMime's message object reads for itself (into address lists,
// a date, a subject): none may begin a run, whose whole text would then be read so.
bool ReadByGMimeMessage(std::string_view name) {
  static constexpr std::string_view kNames[] = {"From",       "Sender", "Reply-To", "To",
                                                "Cc",         "Bcc",    "Subject",  "Date",
                                                "Message-Id", "References", "In-Reply-To"};
  for (std::string_view known : kNames) {
    if (name.size() == known.size() && message::StartsWithNoCase(name, known)) return true;
  }
  return false;
}

// PlainLineEnd - the start of the next line when the line at pos holds no NUL and no CR but
// one before its LF, and ends in a LF within end; npos otherwise. GMime and the header rules
// of engine/message read such a line alike.
size_t PlainLineEnd(std::string_view text, size_t pos, size_t end) {
  const void* lf = std::memchr(text.data() + pos, '\n', end - pos);
  if (!lf) return std::string_view::npos;
  const size_t next = static_cast<size_t>(static_cast<const char*>(lf) - text.data()) + 1;
  for (size_t i = pos; i + 1 < next; ++i) {
    if (text[i] == '\0' || (text[i] == '\r' && i + 2 != next)) return std::string_view::npos;
  }
  return next;
}

// PlainField - one field of the kind a run is made of: a name of printable characters but ":"
// followed by ":", no content field and no MIME-Version (the engine reads those from GMime),
// its continuation lines beginning with a space or a tab and holding more than white space.
struct PlainField {
  std::string_view name;
  size_t end = 0;  // the start of the line after it
};

std::optional<PlainField> PlainFieldAt(std::string_view text, size_t pos, size_t end) {
  size_t colon = pos;
  while (colon < end && text[colon] > ' ' && text[colon] < 127 && text[colon] != ':') ++colon;
  if (colon == pos || colon >= end || text[colon] != ':') return std::nullopt;
  const std::string_view name = text.substr(pos, colon - pos);
  if (message::StartsWithNoCase(name, "Content-") ||
      (name.size() == 12 && message::StartsWithNoCase(name, "MIME-Version")))
    return std::nullopt;
  size_t next = PlainLineEnd(text, pos, end);
  while (next != std::string_view::npos && next < end && (text[next] == ' ' || text[next] == '\t')) {
    if (message::IsBlankLine(text, next)) return std::nullopt;
    next = PlainLineEnd(text, next, end);
  }
  if (next == std::string_view::npos) return std::nullopt;
  return PlainField{name, next};
}

class Planner {
 public:
  explicit Planner(std::string_view original) : original_(original) {}

  ParserInput Plan() {
    Entity(0, original_.size(), 0, ManyDelimiterLines());
    ParserInput input;
    if (!cuts_.empty() || !spaces_.empty() || !letters_.empty())
      input.stream.reset(message::StreamHolding(Copy()));
    input.hidden = std::move(hidden_);
    input.cuts = std::move(cuts_);
    input.bodyCut = bodyCut_;
    return input;
  }

 private:
  // ManyDelimiterLines - true when more lines begin with "--" than the walk takes parts: only
  // then may a multipart hold too many. Most text holds few dashes: the search goes from one
  // dash to the next, and from a dash that does not begin a line to the next line.
  bool ManyDelimiterLines() const {
    if (original_.size() < 3) return false;
    const char* const end = original_.data() + original_.size();
    const char* at = original_.data() + 1;  // where a dash that begins a line may first stand
    size_t lines = 0;
    while (lines <= message::kMaxMimeParts && at < end) {
      const auto* dash = static_cast<const char*>(std::memchr(at, '-', static_cast<size_t>(end - at)));
      if (!dash) return false;
      if (dash[-1] == '\n' && dash + 1 < end && dash[1] == '-') ++lines;
      const auto* lf = static_cast<const char*>(std::memchr(dash, '\n', static_cast<size_t>(end - dash)));
      if (!lf) break;
      at = lf + 1;
    }
    return lines > message::kMaxMimeParts;
  }

  // Entity - the entity at original[start, end), read as the message object's mapping reads
  // it: the message's header block is folded, a multipart of too many parts hidden, and the
  // parts the walk enters are looked into in turn.
  void Entity(size_t start, size_t end, size_t depth, bool multiparts) {
    const std::string_view text = original_.substr(start, end - start);
    const size_t from = start == 0 && text.starts_with("From ") ? NextLineStart(text, 0) : 0;
    size_t headerEnd = 0;
    // Only the content fields: the boundary is all that is read of them.
    const message::HeaderList headers =
        message::ParseHeaderList(text.substr(from), &headerEnd, "Content-");
    headerEnd += from;
    if (start == 0) {
      Fold(from, headerEnd);
      CutBody(headers, headerEnd);
    }
    if (!multiparts || depth >= message::kMaxMimeDepth) return;
    const std::optional<std::string> boundary = message::GetPartBoundary(headers);
    if (!boundary) return;
    const bool blank = headerEnd < text.size() && message::IsBlankLine(text, headerEnd);
    const size_t bodyStart = start + (blank ? NextLineStart(text, headerEnd) : headerEnd);
    const message::MimeDelimiters delimiters =
        message::FindMimeDelimiters(original_, bodyStart, end, *boundary);
    if (delimiters.parts > message::kMaxMimeParts) {
      Hide(start, end, delimiters, *boundary);
      return;
    }
    const message::MimeWalk walk = message::WalkMimeBody(original_, bodyStart, end, *boundary);
    parts_ += walk.parts.size();
    if (walk.limited || parts_ > message::kMaxMimeParts) return;
    for (const message::MimePart& part : walk.parts)
      Entity(part.start, part.bodyStart + part.length, depth + 1, multiparts);
  }

  // Fold - each run of at least kFoldedRun plain fields in original[from, end) made one field.
  void Fold(size_t from, size_t end) {
    const std::string_view block = original_.substr(0, end);
    size_t pos = from;
    while (pos < end) {
      // A line after a lone CR is a line of its own to the header rules, not to GMime.
      const bool lineStart = pos == from || original_[pos - 1] == '\n';
      std::optional<PlainField> field;
      if (lineStart) field = PlainFieldAt(original_, pos, end);
      if (!field || ReadByGMimeMessage(field->name)) {
        pos = field ? field->end : NextLineStart(block, pos);
        continue;
      }
      const size_t value = pos + field->name.size() + 1;
      size_t fields = 1;
      pos = field->end;
      while (pos < end && (field = PlainFieldAt(original_, pos, end))) {
        ++fields;
        pos = field->end;
      }
      if (fields < kFoldedRun) continue;
      // The run's first field keeps its name and the run's last line end, with nothing
      // between them: a field of no value.
      const size_t lineEnd = original_[pos - 2] == '\r' ? pos - 2 : pos - 1;
      CutOut(value, lineEnd);
    }
  }

  // CutBody - the message's body left out of the copy when the message is one part and its
  // body large. Its header block ends in a blank line, the body after it: GMime reads the
  // copy's fields as the original's, and an empty body.
  void CutBody(const message::HeaderList& headers, size_t headerEnd) {
    if (headerEnd >= original_.size() || !message::IsBlankLine(original_, headerEnd)) return;
    const size_t body = NextLineStart(original_, headerEnd);
    if (original_.size() - body < kBodyCutFrom || !OnePart(headers)) return;
    CutOut(body, original_.size());
    bodyCut_ = true;
  }

  // Hide - the multipart at original[start, end) made one of a single part in the copy.
  void Hide(size_t start, size_t end, const message::MimeDelimiters& delimiters,
            const std::string& boundary) {
    hidden_.push_back({start, delimiters.parts, boundary});
    // The first part reads as text: its first field loses its first letter, so it is no
    // content field.
    const size_t partStart = NextLineStart(original_.substr(0, end), delimiters.lines.front());
    const std::string_view part = original_.substr(partStart, end - partStart);
    const size_t headerEnd = message::HeaderListEnd(part);
    if (headerEnd > 0) letters_.push_back(partStart);
    // A closed multipart whose first part's fields end in a blank line reads so with nothing
    // else of it: the first part's other fields, its body and every part after it are cut out,
    // and its empty body ends at the closing delimiter line.
    const size_t body = partStart + NextLineStart(part, headerEnd);
    if (delimiters.close && headerEnd < part.size() && message::IsBlankLine(part, headerEnd) &&
        body <= *delimiters.close && PastCuts(partStart)) {
      if (headerEnd > 0)
        CutOut(partStart + message::GetFoldedHeaderLength(part), partStart + headerEnd);
      CutOut(body, *delimiters.close);
      return;
    }
    // Else it reads as text to its end: each of its fields loses its first letter, and the
    // delimiter lines after it but the closing one their first "-".
    const message::HeaderList fields = message::ParseHeaderList(part);
    for (size_t i = 1; i < fields.size(); ++i)
      letters_.push_back(static_cast<size_t>(fields[i].line.data() - original_.data()));
    for (size_t i = 1; i < delimiters.lines.size(); ++i) {
      if (delimiters.lines[i] != delimiters.close) spaces_.push_back(delimiters.lines[i]);
    }
  }

  // PastCuts - true when pos lies past every cut made so far (cuts are made in document order).
  bool PastCuts(size_t pos) const {
    return cuts_.empty() || pos >= cuts_.back().start + cuts_.back().length;
  }

  // CutOut - original[from, to) left out of the copy; from lies past every cut made before.
  void CutOut(size_t from, size_t to) {
    if (to <= from) return;
    const size_t before = cuts_.empty() ? 0 : cuts_.back().before + cuts_.back().length;
    cuts_.push_back({from, to - from, before});
  }

  // Copy - the copy GMime reads: the original without its cuts, with the letters and spaces
  // put in.
  std::string Copy() const {
    std::string copy;
    copy.reserve(original_.size() -
                 (cuts_.empty() ? 0 : cuts_.back().before + cuts_.back().length));
    size_t from = 0;
    for (const Cut& c : cuts_) {
      copy.append(original_.substr(from, c.start - from));
      from = c.start + c.length;
    }
    copy.append(original_.substr(from));
    for (size_t pos : letters_) copy[InCopy(pos)] = 'X';
    for (size_t pos : spaces_) copy[InCopy(pos)] = ' ';
    return copy;
  }

  // InCopy - where the byte at pos of the original (outside every cut) stands in the copy.
  size_t InCopy(size_t pos) const {
    const auto after = std::partition_point(cuts_.begin(), cuts_.end(),
                                            [&](const Cut& c) { return c.start < pos; });
    return after == cuts_.begin() ? pos : pos - std::prev(after)->before - std::prev(after)->length;
  }

  std::string_view original_;
  std::vector<Cut> cuts_;
  std::vector<size_t> letters_;  // where a field of a hidden multipart's first part begins
  std::vector<size_t> spaces_;   // where a delimiter line of a hidden multipart begins
  std::vector<HiddenMultipart> hidden_;
  size_t parts_ = 0;
  bool bodyCut_ = false;
};

}  // namespace

gint64 ParserInput::InOriginal(gint64 offset) const noexcept {
  if (offset < 0) return offset;
  // The last cut made at or before offset in the copy, where the bytes after it stand.
  const auto after = std::partition_point(cuts.begin(), cuts.end(), [&](const Cut& c) {
    return static_cast<gint64>(c.start - c.before) <= offset;
  });
  if (after == cuts.begin()) return offset;
  return offset + static_cast<gint64>(std::prev(after)->before + std::prev(after)->length);
}

ParserInput MakeParserInput(std::string_view original) { return Planner(original).Plan(); }

}  // namespace drelm::engine::mime::detail
