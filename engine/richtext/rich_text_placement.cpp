// rich_text_placement.cpp - the three insertion points of a rich-text body and the copy.
#include "engine/richtext/rich_text_placement.h"

#include "engine/insert/insert_text.h"
#include "engine/insert/reply_separator.h"
#include "engine/rtf/rtf_reader.h"

namespace drelm::engine::richtext {
namespace {

using insert::Cat;
using insert::InsertSink;
using insert::NumberText;
using rtf::RtfReaderMode;
using rtf::RtfReaderState;
using rtf::RtfResult;

constexpr size_t kNone = std::u16string_view::npos;

std::u16string Number(size_t value) { return NumberText(static_cast<long long>(value)); }

// Reader - one scan of the body, freed when it goes out of scope.
class Reader {
 public:
  explicit Reader(RtfReaderMode mode) {
    rtf::RtfReaderInit(state_);
    state_.mode = mode;
  }
  ~Reader() { rtf::RtfReaderFree(state_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  RtfReaderState& State() noexcept { return state_; }

 private:
  RtfReaderState state_;
};

RtfResult Validate(std::u16string_view text) {
  Reader reader(RtfReaderMode::kFullParse);
  return rtf::RtfValidate(text, reader.State());
}

// FirstTextOffset - where the first visible character starts, or nullopt.
std::optional<size_t> FirstTextOffset(std::u16string_view body) {
  Reader reader(RtfReaderMode::kFirstText);
  if (rtf::RtfValidate(body, reader.State()) != RtfResult::kOk) return std::nullopt;
  return reader.State().reportedPosition;
}

// ReplySeparatorOffset - the start of the first line whose visible text matches a separator
// that is not a tag, or nullopt.
std::optional<size_t> ReplySeparatorOffset(std::u16string_view body,
                                           const insert::ReplySeparatorTable& separators) {
  if (separators.separators.empty()) return std::nullopt;
  Reader reader(RtfReaderMode::kLineByLine);
  RtfReaderState& state = reader.State();
  for (RtfResult result = rtf::RtfScanBuffer(body, state); result == RtfResult::kOk;
       result = rtf::RtfScanNext(state)) {
    if (insert::SeparatorMatches(state.lineTextWide, separators, insert::SeparatorKind::kText)) {
      return state.reportedPosition;
    }
  }
  return std::nullopt;
}

// Builder - the new body: the old one copied up to each insertion point, the groups between.
struct Builder {
  std::u16string_view body;
  std::u16string text;
  size_t cur = 0;
  size_t added = 0;

  void Insert(size_t offset, std::u16string_view group) {
    text.append(body.substr(cur, offset - cur));
    text.append(group);
    added += group.size();
    cur = offset;
  }
};

void LogInsert(InsertSink& sink, std::u16string_view what, std::u16string_view tail = u"") {
  sink.LogMsg(4, Cat(what, u" ", insert::BodyTypeLogName(insert::DisclaimerBodyType::kRichText),
                     u" disclaimer", tail));
}

void PlaceTop(Builder& out, std::u16string_view content, std::u16string_view group,
              InsertSink& sink) {
  const std::optional<size_t> offset = FirstTextOffset(content);
  const size_t length = content.size();
  if (offset && *offset > 0 && *offset < length) {
    LogInsert(sink, u"Inserting a top");
    out.Insert(*offset, group);
  } else if (offset && *offset >= length) {
    sink.LogMsg(2, Cat(u"RTF first line is past body end (", Number(*offset), u" / ", Number(length), u")"));
  } else {
    sink.LogMsg(1, Cat(u"Could not find the RTF first line (", Number(offset.value_or(0)), u" / ",
                       Number(length), u")"));
    sink.DumpBody(out.body, u"Dumping failed RTF first line");
  }
}

// Fits - an insertion point at or after the copy point and inside the document. A point equal
// to the copy point still takes its group: the signature of a body whose first line is a reply
// separator follows the top group, and a bottom group follows a signature group that went to
// the document's end.
bool Fits(const Builder& out, size_t offset, size_t length) {
  return offset > 0 && offset >= out.cur && offset < length;
}

void PlaceSignature(Builder& out, std::u16string_view content, std::u16string_view group,
                    const insert::ReplySeparatorTable& separators, InsertSink& sink) {
  std::optional<size_t> offset = ReplySeparatorOffset(content, separators);
  const bool reply = offset.has_value();
  if (!reply) {
    const size_t brace = content.rfind(u'}');
    if (brace == kNone) return;
    offset = brace;
  }
  if (!Fits(out, *offset, content.size())) {
    sink.LogMsg(2, Cat(u"RTF signature line is past body end (", Number(*offset), u":", Number(out.cur),
                       u" / ", Number(content.size()), u")"));
    return;
  }
  if (reply) {
    LogInsert(sink, u"Inserting a signature");
  } else {
    LogInsert(sink, u"Appending a bottom", u" (due to no reply)");
  }
  out.Insert(*offset, group);
}

void PlaceBottom(Builder& out, std::u16string_view content, std::u16string_view group,
                 InsertSink& sink) {
  const size_t offset = content.rfind(u'}');
  if (offset == kNone || !Fits(out, offset, content.size())) {
    sink.LogMsg(2, Cat(u"RTF end line is past body end (", offset == kNone ? u"-1" : Number(offset), u":",
                       Number(out.cur), u" / ", Number(content.size()), u")"));
    return;
  }
  LogInsert(sink, u"Appending a bottom");
  out.Insert(offset, group);
}

}  // namespace

std::optional<insert::RichTextPlacement> PlaceRtfDisclaimers(
    std::u16string_view body, const insert::DisclaimerTexts& rtfTexts, uint32_t positioning,
    const insert::ReplySeparatorTable& separators, InsertSink& sink) {
  // The reader stops at a NUL; what follows one is carried over untouched.
  const std::u16string_view content = body.substr(0, body.find(u'\0'));
  const RtfResult wellFormed = Validate(content);
  if (wellFormed != RtfResult::kOk) {
    sink.LogMsg(1, Cat(u"RTF body is not well-formed (", NumberText(static_cast<int>(wellFormed)),
                       u"); the body is left as it was"));
    insert::RichTextPlacement refused;
    refused.result = insert::kEFail;
    return refused;
  }

  Builder out{body, {}, 0, 0};
  out.text.reserve(body.size() + rtfTexts.top.size() + rtfTexts.signature.size() +
                   rtfTexts.bottom.size());
  if (insert::PlacesTop(positioning) && !rtfTexts.top.empty()) {
    PlaceTop(out, content, rtfTexts.top, sink);
  }
  if (insert::PlacesSignature(positioning) && !rtfTexts.signature.empty()) {
    PlaceSignature(out, content, rtfTexts.signature, separators, sink);
  }
  if (insert::PlacesBottom(positioning) && !rtfTexts.bottom.empty()) {
    PlaceBottom(out, content, rtfTexts.bottom, sink);
  }
  if (out.added == 0) return std::nullopt;
  out.text.append(body.substr(out.cur));

  const RtfResult check = Validate(out.text);
  if (check != RtfResult::kOk) {
    sink.LogMsg(1, Cat(u"RTF post disclaimer validation failed (", NumberText(static_cast<int>(check)), u")"));
    sink.DumpBody(out.text, u"Dumping failed post-disclaimer RTF validation message body");
    return std::nullopt;
  }
  return insert::RichTextPlacement{std::move(out.text), out.added, insert::kDisclaimerAdded};
}

std::u16string RtfBytesToText(std::string_view bytes) {
  std::u16string text(bytes.size(), u'\0');
  for (size_t i = 0; i < bytes.size(); ++i) text[i] = static_cast<unsigned char>(bytes[i]);
  return text;
}

std::optional<std::string> RtfTextToBytes(std::u16string_view text) {
  std::string bytes(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] > 0xFF) return std::nullopt;
    bytes[i] = static_cast<char>(text[i]);
  }
  return bytes;
}

}  // namespace drelm::engine::richtext
