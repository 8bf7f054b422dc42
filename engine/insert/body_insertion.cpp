// body_insertion.cpp - removal, placement and the final size check of one body.
#include "engine/insert/body_insertion.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/insert/disclaimer_text.h"
#include "engine/insert/html_markers.h"
#include "engine/insert/ignorable_run.h"
#include "engine/insert/insert_text.h"
#include "engine/insert/old_disclaimer_removal.h"
#include "engine/insert/reply_separator.h"
#include "platform/mailmsg/large_buffer.h"

namespace drelm::engine::insert {
namespace {

constexpr size_t kNone = std::u16string_view::npos;

// Piece - one disclaimer text as it goes into the body, and the body offset it goes in at.
struct Piece {
  size_t at = 0;
  std::u16string text;
};

// Placement - the pieces to put into the body, in body order, and the disclaimer characters
// they add.
struct Placement {
  std::vector<Piece> pieces;
  size_t added = 0;
  [[nodiscard]] size_t Size() const noexcept {
    size_t size = 0;
    for (const Piece& piece : pieces) size += piece.text.size();
    return size;
  }
};

// HtmlBodyRange - where the document's body content lies: after the last "<body ...>" and
// before the last "</body>".
struct HtmlBodyRange {
  size_t start = 0;
  size_t end = 0;
  bool startPastEnd = false;
};

// EndsWithLineBreak - true when the text's last character is CR or LF.
bool EndsWithLineBreak(std::u16string_view text) noexcept {
  return !text.empty() && (text.back() == u'\r' || text.back() == u'\n');
}

// RemoveAllOld - the three removal calls, each with its plain-text counterpart for HTML. The
// searches read the caller's body; it is copied only when an old disclaimer is found, into
// working, which then holds the body as the removals leave it. Returns the body to place into.
std::u16string_view RemoveAllOld(const std::u16string& body, std::optional<std::u16string>& working,
                                 const DisclaimerTexts& texts, const std::optional<DisclaimerTexts>& plain,
                                 DisclaimerBodyType type, const InsertContext& context) {
  struct Step {
    const std::u16string& text;
    const std::u16string* counterpart;
    uint32_t position;
  };
  const Step steps[] = {
      {texts.top, plain ? &plain->top : nullptr, 1},
      {texts.signature, plain ? &plain->signature : nullptr, 2},
      {texts.bottom, plain ? &plain->bottom : nullptr, 0},
  };
  const auto counterpartOf = [](const Step& step) {
    return step.counterpart != nullptr ? std::optional<std::u16string_view>(*step.counterpart) : std::nullopt;
  };
  // The untagged searches of all three run in one pass over the caller's body; their answers
  // hold while no removal has changed it (an earlier find sends the later ones to a pass of
  // their own over the changed body).
  std::vector<std::u16string_view> searched;
  std::vector<size_t> searchOf(std::size(steps), kNone);
  DisclaimerBodyType searchedType = type;
  for (size_t k = 0; k < std::size(steps); ++k) {
    if (const auto search = UntaggedSearchOf(steps[k].text, counterpartOf(steps[k]), type)) {
      searchOf[k] = searched.size();
      searched.push_back(search->text);
      searchedType = search->type;
    }
  }
  const std::vector<std::optional<UntaggedMatch>> untagged =
      FindUntaggedDisclaimers(body, searched, searchedType, context.settings.advancedDuplicateRemoval);
  // Likewise the look for the tagged form's marker.
  const bool noMarker = type == DisclaimerBodyType::kHtml && !HasTaggedMarker(body, context.settings);
  for (size_t k = 0; k < std::size(steps); ++k) {
    const Step& step = steps[k];
    const std::u16string_view current = working ? std::u16string_view(*working) : std::u16string_view(body);
    KnownOfBody known;
    if (!working) {
      if (searchOf[k] != kNone) known.untagged = untagged[searchOf[k]];
      known.noMarker = noMarker;
    }
    const auto found = FindOldDisclaimer(current, step.text, counterpartOf(step), type, step.position,
                                         context.settings, context.sink, known);
    if (!found) continue;
    if (!working) {
      // With the room the caller left, so the pieces can go in where the copy lies.
      working.emplace();
      working->reserve(body.capacity());
      working->append(body);
    }
    working->erase(found->begin, found->end - found->begin);
  }
  return working ? std::u16string_view(*working) : std::u16string_view(body);
}

// HoldsNul - whether the text holds a NUL.
bool HoldsNul(std::u16string_view text) {
  const auto scan = FoldedScan::Make(std::u16string_view(u"\0", 1));
  return scan->Next(text, 0) < text.size();
}

// LastOpeningTag - the last "<name" before end that StartsTag accepts, or npos.
size_t LastOpeningTag(std::u16string_view body, std::u16string_view lessAndName) noexcept {
  const NeedleFinder finder(lessAndName);
  for (size_t at = finder.FindBefore(body, body.size()); at != kNone; at = finder.FindBefore(body, at)) {
    if (StartsTag(body, at, lessAndName)) return at;
  }
  return kNone;
}

// HtmlTagPlaces - where the tags that bound an HTML document's body stand: the last "<body"
// that is a tag and the last "</body>"; the first "<html" tag and the first "</head>" (looked
// for only when no body tag was found), and the last "</html>" (only when no "</body>" was).
struct HtmlTagPlaces {
  size_t bodyTag = kNone;
  size_t bodyEnd = kNone;
  size_t html = kNone;
  size_t headEnd = kNone;
  size_t htmlEnd = kNone;
};

// FindHtmlTagPlaces - the tags are looked for from the end backwards, so a body that has them
// reads only its tail and the place of its last "<body".
HtmlTagPlaces FindHtmlTagPlaces(std::u16string_view body) {
  HtmlTagPlaces places;
  places.bodyTag = LastOpeningTag(body, u"<body");
  places.bodyEnd = NeedleFinder(u"</body>").FindBefore(body, body.size());
  if (places.bodyTag == kNone) {
    places.html = FindOpeningTag(body, u"<html");
    if (places.html != kNone) places.headEnd = FindNoCase(body, u"</head>");
  }
  if (places.bodyEnd == kNone) places.htmlEnd = NeedleFinder(u"</html>").FindBefore(body, body.size());
  return places;
}

// HtmlBodyRangeOf - the last "<body" and the last "</body>" win. A "<body" without ">" puts the
// start past the end. An end before the start is taken as the text's end, so the disclaimers
// stay inside the body. A document with "<html" but no body tag has its body after the head
// (or the html tag) and before "</html>"; a fragment without either uses all its text. body is
// the text (UTF-16, or its 8-bit bytes with the places in bytes): only its ">" are looked for.
template <class Text>
HtmlBodyRange HtmlBodyRangeOf(const HtmlTagPlaces& places, Text body) {
  HtmlBodyRange range{0, body.size(), false};
  if (places.bodyTag != kNone) {
    const size_t greater = body.find('>', places.bodyTag);
    range.startPastEnd = greater == kNone;
    if (greater != kNone) range.start = greater + 1;
  } else if (places.html != kNone) {
    const size_t greater = body.find('>', places.html);
    const size_t htmlContent = greater == kNone ? body.size() : greater + 1;
    const size_t headEnd = places.headEnd;
    range.start = headEnd != kNone && headEnd + 7 > htmlContent ? headEnd + 7 : htmlContent;
  }
  if (places.bodyEnd != kNone) {
    range.end = places.bodyEnd;
  } else if (places.htmlEnd != kNone && places.htmlEnd >= range.start) {
    range.end = places.htmlEnd;
  }
  if (range.end < range.start) range.end = body.size();
  return range;
}

// FindHtmlBodyRange - where the content of an HTML text lies.
HtmlBodyRange FindHtmlBodyRange(std::u16string_view body) {
  return HtmlBodyRangeOf(FindHtmlTagPlaces(body), body);
}

// LogInsert - the level 4 lines of each placement.
void LogInsert(InsertSink& sink, std::u16string_view what, DisclaimerBodyType type,
               std::u16string_view tail = u"") {
  sink.LogMsg(4, Cat(what, u" ", BodyTypeLogName(type), u" disclaimer", tail));
}

// PlaceText - one disclaimer text at offset at: as it is, or with the HTML markers.
void PlaceText(Placement& out, size_t at, std::u16string_view text, DisclaimerBodyType type,
               const InsertSettings& settings) {
  Piece piece{at, {}};
  if (type == DisclaimerBodyType::kHtml) {
    out.added += InsertTaggedHtmlDisclaimer(piece.text, text, settings);
  } else {
    piece.text.assign(text);
    out.added += text.size();
  }
  out.pieces.push_back(std::move(piece));
}

// PlaceAround - top, then the signature at the content's reply separator (else after it), then
// bottom; start is where the content begins in the body, findSeparator() the separator's offset
// in the content (asked only when a signature is placed).
template <class FindSeparator>
void PlaceAround(Placement& out, size_t contentSize, size_t start, const DisclaimerTexts& texts,
                 uint32_t positioning, DisclaimerBodyType type, const InsertSettings& settings,
                 InsertSink& sink, const FindSeparator& findSeparator) {
  if (PlacesTop(positioning)) {
    LogInsert(sink, u"Inserting a top", type);
    PlaceText(out, start, texts.top, type, settings);
  }
  if (PlacesSignature(positioning)) {
    const std::optional<size_t> at = findSeparator();
    if (at) {
      LogInsert(sink, u"Inserting a signature", type);
      PlaceText(out, start + *at, texts.signature, type, settings);
    } else {
      LogInsert(sink, u"Appending a bottom", type, u" (due to no reply)");
      PlaceText(out, start + contentSize, texts.signature, type, settings);
    }
  }
  if (PlacesBottom(positioning)) {
    LogInsert(sink, u"Appending a bottom", type);
    PlaceText(out, start + contentSize, texts.bottom, type, settings);
  }
}

// PlaceAround - the same with the separator searched in the content.
void PlaceAround(Placement& out, std::u16string_view content, size_t start, const DisclaimerTexts& texts,
                 uint32_t positioning, DisclaimerBodyType type, const InsertContext& context) {
  // An HTML content lies after the document's last body tag (FindHtmlBodyRange).
  PlaceAround(out, content.size(), start, texts, positioning, type, context.settings, context.sink, [&] {
    return FindReplySeparator(content, context.settings.replySeparators, type, context.sink,
                              type == DisclaimerBodyType::kHtml);
  });
}

// PlaceIntoHtml - the disclaimers go between the body tags; nullopt when "<body" has no ">".
std::optional<Placement> PlaceIntoHtml(std::u16string_view body, const DisclaimerTexts& texts,
                                       uint32_t positioning, const InsertContext& context) {
  const HtmlBodyRange range = FindHtmlBodyRange(body);
  if (range.startPastEnd) {
    context.sink.LogMsg(2, Cat(u"HTML body start is past body end (", NumberText(static_cast<long long>(body.size()) + 1),
                               u" / ", NumberText(static_cast<long long>(body.size())), u")"));
    return std::nullopt;
  }
  Placement out;
  PlaceAround(out, body.substr(range.start, range.end - range.start), range.start, texts, positioning,
              DisclaimerBodyType::kHtml, context);
  return out;
}

// Spliced - a new body: source with the pieces in, and room for the repairs and line break.
std::u16string Spliced(std::u16string_view source, const Placement& placed) {
  constexpr size_t kRepairsAndLineBreak = 512;
  std::u16string out;
  out.reserve(source.size() + placed.Size() + kRepairsAndLineBreak);
  size_t from = 0;
  for (const Piece& piece : placed.pieces) {
    out.append(source.substr(from, piece.at - from));
    out.append(piece.text);
    from = piece.at;
  }
  out.append(source.substr(from));
  return out;
}

// SpliceInPlace - the pieces put into text where it lies: the text grows once, then every run
// of it moves up once, from the last to the first; text must have the capacity, so that it is
// never moved to a new buffer.
void SpliceInPlace(std::u16string& text, const Placement& placed) {
  const size_t old = text.size();
  size_t shift = placed.Size();
  text.resize(old + shift);
  char16_t* data = text.data();
  size_t end = old;  // the end of the run still to move
  for (auto piece = placed.pieces.rbegin(); piece != placed.pieces.rend(); ++piece) {
    std::char_traits<char16_t>::move(data + piece->at + shift, data + piece->at, end - piece->at);
    shift -= piece->text.size();
    std::char_traits<char16_t>::copy(data + piece->at + shift, piece->text.data(), piece->text.size());
    end = piece->at;
  }
}

// Finish - statistics and the post dump of one call.
HResult Finish(HResult result, const std::u16string& body, const MailDetails& details,
               std::chrono::steady_clock::time_point started, const InsertContext& context) {
  if (result == kDisclaimerAdded) {
    context.sink.CountAdded(details.internal, std::chrono::steady_clock::now() - started);
  } else {
    context.sink.CountFailed();
  }
  if (context.settings.dumpBody == 7 || context.settings.dumpBody == 8) {
    context.sink.DumpBody(body, u"Dumping post-disclaimer message body");
  }
  return result;
}

// AddToBody - exempt check, removal, placement, size check.
HResult AddToBody(std::u16string& body, const DisclaimerTexts& texts, int32_t recordIndex,
                  const MailDetails& details, DisclaimerBodyType type, const InsertContext& context) {
  InsertSink& sink = context.sink;
  const InsertSettings& settings = context.settings;
  if (settings.dumpBody == 6 || settings.dumpBody == 8) {
    sink.DumpBody(body, u"Dumping pre-disclaimer message body");
  }
  const auto started = std::chrono::steady_clock::now();
  if (static_cast<uint32_t>(type) > static_cast<uint32_t>(DisclaimerBodyType::kRichText)) {
    sink.LogMsg(3, u"Unknown disclaimer type");
    return Finish(kNothingAdded, body, details, started, context);
  }
  if (context.callouts.ContainsExemptText(body)) return Finish(kNothingAdded, body, details, started, context);
  if (type == DisclaimerBodyType::kRichText && !context.callouts.HandlesRichText()) {
    sink.LogMsg(2, u"Rich text bodies are not handled; the body is left as it was");
    return Finish(kNothingAdded, body, details, started, context);
  }

  // The body as the removals leave it: a copy is made only when one finds an old disclaimer.
  std::optional<std::u16string> removed;
  std::u16string_view working = body;
  if (settings.removeDuplicateDisclaimers == kYes) {
    std::optional<DisclaimerTexts> plain;
    if (type == DisclaimerBodyType::kHtml) {
      if (auto built = CreateDisclaimerText(details, DisclaimerBodyType::kPlainText, context)) {
        plain = std::move(built->texts);
      }
    }
    working = RemoveAllOld(body, removed, texts, plain, type, context);
  }
  const size_t old = working.size();

  const DisclaimerRecord* record = FindDisclaimerRecord(context, type, recordIndex);
  if (record == nullptr) {
    sink.LogMsg(2, Cat(u"Body is ", BodyTypeLogName(type), u" and no ", BodyTypeLogName(type),
                       u" disclaimer is set"));
    if (removed) body = std::move(*removed);
    return Finish(kNothingAdded, body, details, started, context);
  }
  const uint32_t positioning = record->positioning;
  if (!PlacesTop(positioning) && !PlacesSignature(positioning) && !PlacesBottom(positioning)) {
    sink.LogMsg(2, Cat(u"Disclaimer positioning ", NumberText(positioning), u" places no text"));
    if (removed) body = std::move(*removed);
    return Finish(kNothingAdded, body, details, started, context);
  }

  // The pieces go into the text where it lies when that is the body as the removals left it
  // (our own copy), or the caller's body with room for them: a large body is then never held
  // twice. A body that takes repairs afterwards is built anew, so a failed check leaves it as
  // it was.
  std::u16string text;
  Placement placed;
  size_t repairs = 0;
  const auto splice = [&](bool mayEditBody) {
    std::u16string* target = removed ? &*removed : mayEditBody ? &body : nullptr;
    const size_t room = working.size() + placed.Size() + 2;
    if (target != nullptr && target->capacity() >= room && placed.added == placed.Size()) {
      SpliceInPlace(*target, placed);
      text = std::move(*target);
    } else {
      text = Spliced(working, placed);
    }
  };
  switch (type) {
    case DisclaimerBodyType::kPlainText:
    case DisclaimerBodyType::kEnriched:
      PlaceAround(placed, working, 0, texts, positioning, type, context);
      splice(true);
      break;
    case DisclaimerBodyType::kHtml: {
      if (HoldsNul(working)) {
        if (!removed) removed.emplace(working);
        for (char16_t& c : *removed) {
          if (c == 0) c = u' ';
        }
        working = *removed;
        sink.LogMsg(4, u"Mail body is incorrectly formatted. Fixing");
      }
      auto html = PlaceIntoHtml(working, texts, positioning, context);
      if (!html) {
        if (removed) body = std::move(*removed);
        return Finish(kNothingAdded, body, details, started, context);
      }
      placed = std::move(*html);
      const bool repairing = settings.fixHtmlCode == kEnabled;
      splice(!repairing);
      if (repairing) repairs = FixHtmlBody(text, kFixDocumentTags, sink);
      break;
    }
    case DisclaimerBodyType::kRichText: {
      auto rich = context.callouts.PlaceRichText(working, texts, positioning);
      if (!rich) {
        if (removed) body = std::move(*removed);
        return Finish(kNothingAdded, body, details, started, context);
      }
      if (rich->result != kDisclaimerAdded) return Finish(rich->result, body, details, started, context);
      text = std::move(rich->body);
      placed.added = rich->added;
      break;
    }
  }
  // The body ends with a line break, added when it has none: one that it already has is not
  // doubled, so a pass over the engine's own output leaves its length as it was.
  const bool lineBreakAdded = !EndsWithLineBreak(text);
  if (lineBreakAdded) text.append(u"\r\n");

  const size_t expected = old + placed.added + repairs + (lineBreakAdded ? 2 : 0);
  if (text.size() != expected) {
    sink.LogMsg(1, Cat(u"New body size mismatch after appending a disclaimer (Old:",
                       NumberText(static_cast<long long>(old)), u", New:",
                       NumberText(static_cast<long long>(text.size())), u", Disc:",
                       NumberText(static_cast<long long>(placed.added)), u")"));
    return Finish(kEFail, body, details, started, context);
  }
  body = std::move(text);
  sink.LogMsg(3, Cat(u"Successfully added a ", BodyTypeDisplayName(type), u" disclaimer"));
  return Finish(kDisclaimerAdded, body, details, started, context);
}

// The narrow reading of 8-bit bodies (CreateAndAddDisclaimerToNarrow).

std::atomic<size_t> narrowWindow{size_t{1} << 18};

// kLongestNarrowWindow - the most a window may span: it stretches to the end of a line that
// runs past it, and back to its start while no line lies between.
constexpr size_t kLongestNarrowWindow = size_t{1} << 22;

// kWideRoom - the room a body widened whole is given for the disclaimers.
constexpr size_t kWideRoom = 64 * 1024;

// WidenBytes - 16 bytes at from as 16 code units at to, each byte the unit of its value.
#if defined(__SSE2__)
inline void WidenBytes(const unsigned char* from, char16_t* to) noexcept {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 8), _mm_unpackhi_epi8(bytes, _mm_setzero_si128()));
}
#endif

// WidenInto - the text of bytes (one character each, or valid UTF-8) as UTF-16 in out, whose
// storage is reused from window to window. The characters are widened a block at a time on the
// stack and appended: the storage is written once, not filled first (a body read in one window
// is as large as the fallback's whole copy). Bytes that stand for themselves (all of them, or
// UTF-8's ASCII) go 16 a round.
std::u16string_view WidenInto(std::string_view bytes, bool utf8, std::u16string& out) {
  out.clear();
  platform::mailmsg::ReserveLarge(out, bytes.size());
  constexpr size_t kBlock = 4096;
  char16_t block[kBlock];
  const auto* from = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < bytes.size();) {
    size_t n = 0;
    if (!utf8) {
      n = std::min(kBlock, bytes.size() - i);
      size_t k = 0;
#if defined(__SSE2__)
      for (; k + 16 <= n; k += 16) WidenBytes(from + i + k, block + k);
#endif
      for (; k < n; ++k) block[k] = from[i + k];
      i += n;
    }
    // A character takes at most two code units.
    while (utf8 && i < bytes.size() && n + 2 <= kBlock) {
#if defined(__SSE2__)
      if (i + 16 <= bytes.size() && n + 16 <= kBlock) {
        // All 16 widened; those before the first byte outside ASCII kept.
        const auto high = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i))));
        const size_t ascii = high == 0 ? 16 : static_cast<size_t>(__builtin_ctz(high));
        if (ascii > 0) {
          WidenBytes(from + i, block + n);
          i += ascii;
          n += ascii;
          continue;
        }
      }
#endif
      const unsigned char lead = from[i];
      if (lead < 0x80) {
        block[n++] = lead;
        ++i;
        continue;
      }
      const size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      char32_t c = lead & (0x7F >> length);
      for (size_t k = 1; k < length; ++k) c = (c << 6) | (from[i + k] & 0x3F);
      if (c >= 0x10000) {
        block[n++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        block[n++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        block[n++] = static_cast<char16_t>(c);
      }
      i += length;
    }
    out.append(block, n);
  }
  return out;
}

// UnitsOf / BytesOf - the UTF-16 code units the bytes read as; the bytes of the first units
// code units of text.
size_t UnitsOf(std::string_view bytes, bool utf8) noexcept {
  if (!utf8) return bytes.size();
  size_t units = 0;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    units += ((b & 0xC0) != 0x80) + (b >= 0xF0);
  }
  return units;
}
size_t BytesOf(std::string_view text, size_t units, bool utf8) noexcept {
  if (!utf8) return units;
  size_t i = 0;
  for (size_t u = 0; u < units;) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    u += length == 4 ? 2 : 1;
    i += length;
  }
  return i;
}

// SignificantIn - the characters of a plain-text reading of text[from, to) (from a run
// boundary) that count in the untagged search, up to enough.
size_t SignificantIn(std::u16string_view text, size_t from, size_t to, uint32_t flags, size_t enough) noexcept {
  size_t count = 0;
  for (size_t i = from; i < to && count < enough;) {
    const int run = MeasureIgnorableRun(text.substr(i), DisclaimerBodyType::kPlainText, flags);
    if (run < 0) {
      ++count;
      ++i;
    } else {
      i += static_cast<size_t>(run) + 1;
    }
  }
  return count;
}

// kPlainRunReach - the plain-text reading skips "<br>" and "&nbsp;" as runs of their own; every
// other run is one character. No run reaches over a place with no "<" or "&" in the five
// characters before it, and the runs before it are measured without looking past it.
constexpr size_t kPlainRunReach = 5;

// RunMayCover - whether a "<" or "&" stands in the kPlainRunReach units of text before at.
template <class Text>
bool RunMayCover(Text text, size_t at) noexcept {
  for (size_t k = 1; k <= kPlainRunReach && k <= at; ++k) {
    if (text[at - k] == '<' || text[at - k] == '&') return true;
  }
  return false;
}

// CutInLine - where a window may end inside a long line, at or after from: the first place
// that no plain-text run reaches over (see kPlainRunReach) and that begins a character, or
// the start of the next line when that comes first; npos when neither lies within a few
// kilobytes, bytes.size() at the end.
size_t CutInLine(std::string_view bytes, size_t from, bool utf8) noexcept {
  constexpr size_t kSearched = 4096;
  for (size_t at = from; at < bytes.size() && at < from + kSearched; ++at) {
    if (bytes[at - 1] == '\n') return at;
    if (utf8 && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80) continue;
    if (!RunMayCover(bytes, at)) return at;
  }
  return from >= bytes.size() ? bytes.size() : std::string_view::npos;
}

// StartInLine - where the window after one cut inside a line (text) begins: reach characters
// that are surely significant (no run can begin with them or reach over them) back from its
// end, at a place no run reaches over and not within a surrogate pair; 0 when the window
// holds no such place.
size_t StartInLine(std::u16string_view text, size_t reach) noexcept {
  size_t at = text.size();
  for (size_t count = 0; at > 0 && count < reach;) {
    --at;
    if (!MayStartIgnorableRun(text[at]) && !RunMayCover(text, at)) ++count;
  }
  while (at > 0 && ((text[at] & 0xFC00) == 0xDC00 || RunMayCover(text, at))) --at;
  return at;
}

// NarrowScan - what the narrow reading of a body found: no old disclaimer, and the reply
// separator's offset (when one was looked for and found).
struct NarrowScan {
  std::optional<size_t> separator;
};

// NarrowLook - a further look at each window of a narrow reading (the window's text, its bytes
// and where they begin in the body); false when the body cannot be settled so. What it looks
// for must lie within a line.
using NarrowLook = std::function<bool(std::u16string_view text, std::string_view bytes, size_t start)>;

// ScanNarrow - the untagged searches for searched (when removes), the reply separator search
// (when wantsSeparator) and look (when given) over the body, a window at a time; nullopt when
// an old disclaimer was found, look refused a window, or the windows cannot be cut (a NUL,
// which ends the separator search wherever it stands; a window that must reach over more than
// kLongestNarrowWindow characters).
//
// Windows are cut after an LF, where both searches can take up their reading, so each line
// lies whole in a window. A match of the untagged search holds exactly as many significant
// characters as its pattern, at most as many as its disclaimer has characters; each window
// reaches back over one more than that of the one before, so every match lies whole in a
// window. The separator search compares whole lines and goes on in each window from where the
// one before ended. When only the untagged search is left, a line longer than a window is cut
// inside: the plain-text reading's runs are a few characters long at most, so a window that
// ends and one that begins where no run reaches over read the characters between as the whole
// body does (CutInLine, StartInLine).
std::optional<NarrowScan> ScanNarrow(std::string_view bytes, bool utf8, std::span<const std::u16string_view> searched,
                                     bool removes, bool wantsSeparator, const InsertSettings& settings,
                                     const NarrowLook& look = {}) {
  if (std::memchr(bytes.data(), 0, bytes.size()) != nullptr) return std::nullopt;
  const uint32_t flags = settings.advancedDuplicateRemoval;
  size_t reach = 1;
  for (const std::u16string_view text : searched) reach = std::max(reach, text.size() + 1);
  const size_t window = narrowWindow.load(std::memory_order_relaxed);
  std::u16string wide;
  wide.reserve(std::min(bytes.size(), window) + 1);
  NarrowScan scan;
  bool separatorDone = !wantsSeparator;
  size_t start = 0;
  size_t fresh = 0;  // where the lines not yet compared with the separators begin
  for (;;) {
    size_t end = bytes.size();
    if (bytes.size() - start > window) {
      // The last LF of the window after the lines already read (an LF before them would not
      // move the reading on; a search back from the window's end over a long line would read
      // it again for every window cut inside it).
      const size_t limit = start + window;
      const void* lf = limit > fresh ? memrchr(bytes.data() + fresh, '\n', limit - fresh) : nullptr;
      const size_t lastLf = lf ? static_cast<size_t>(static_cast<const char*>(lf) - bytes.data()) - fresh
                               : std::string_view::npos;
      const auto inLine = [&] {
        return look || !separatorDone ? std::string_view::npos
                                      : CutInLine(bytes, fresh + std::max(window, fresh - start), utf8);
      };
      if (lastLf != std::string_view::npos) {
        end = fresh + lastLf + 1;
      } else if (const size_t at = inLine(); at != std::string_view::npos) {
        end = at;
      } else {
        // A window that starts where the one before did spans at least twice as much: lines
        // with too little in them to reach back over would otherwise add one at a time, each
        // window reading the long line before them again.
        const size_t lf = bytes.find('\n', std::max(start + window, fresh + (fresh - start)));
        end = lf == std::string_view::npos ? bytes.size() : lf + 1;
      }
      if (end - start > kLongestNarrowWindow) return std::nullopt;
    }
    const std::string_view windowBytes = bytes.substr(start, end - start);
    const std::u16string_view text = WidenInto(windowBytes, utf8, wide);
    if (removes) {
      for (const auto& found : FindUntaggedDisclaimers(text, searched, DisclaimerBodyType::kPlainText, flags)) {
        if (found) return std::nullopt;
      }
    }
    if (!separatorDone) {
      const std::string_view freshBytes = windowBytes.substr(fresh - start);
      const auto at = FindReplySeparator(text.substr(text.size() - UnitsOf(freshBytes, utf8)),
                                         settings.replySeparators, DisclaimerBodyType::kPlainText);
      if (at) {
        scan.separator = fresh + BytesOf(freshBytes, *at, utf8);
        separatorDone = true;
      }
    }
    if (look && !look(text, windowBytes, start)) return std::nullopt;
    if (end == bytes.size() || (!removes && separatorDone && !look)) return scan;
    // The next window begins at the start of a line far enough back, or inside the line after a
    // cut there (at this one's start when neither lies between: it then reaches twice as far).
    size_t back = text.size();
    if (bytes[end - 1] != '\n') {
      back = StartInLine(text, reach);
    } else {
      for (size_t count = 0; count < reach && back > 0;) {
        const size_t lf = back >= 2 ? text.rfind(u'\n', back - 2) : std::u16string_view::npos;
        const size_t lineStart = lf == std::u16string_view::npos ? 0 : lf + 1;
        count += SignificantIn(text, lineStart, back, flags, reach - count);
        back = lineStart;
      }
    }
    fresh = end;
    start += BytesOf(windowBytes, back, utf8);
  }
}

// FindNarrowHtmlSeparator - FindReplySeparator of the HTML content bytes[from, to) (within
// the body, after its last body tag), a piece at a time: each piece but the last ends at a
// point HtmlSeparatorCut allows, so that the pieces' answers are the whole content's. The
// offset is in bytes from from; nullopt when no piece could be cut short of
// kLongestNarrowWindow characters.
std::optional<std::optional<size_t>> FindNarrowHtmlSeparator(std::string_view bytes, bool utf8, size_t from,
                                                             size_t to, const ReplySeparatorTable& table) {
  // A content that ends in "<body" (a tag there, where its name meets the end) has no separator.
  constexpr std::string_view kBodyTag = "<body";
  if (to - from >= kBodyTag.size()) {
    const std::string_view tail = bytes.substr(to - kBodyTag.size(), kBodyTag.size());
    if (std::equal(tail.begin(), tail.end(), kBodyTag.begin(), [](char a, char b) {
          return FoldCase(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
        }))
      return std::optional<size_t>();
  }
  const size_t window = narrowWindow.load(std::memory_order_relaxed);
  std::u16string wide;
  for (size_t start = from;;) {
    for (size_t span = window;; span *= 2) {
      if (to - start <= span) {
        const std::string_view pieceBytes = bytes.substr(start, to - start);
        const std::u16string_view text = WidenInto(pieceBytes, utf8, wide);
        const std::optional<size_t> at =
            FindReplySeparator(text, table, DisclaimerBodyType::kHtml, NoOpSink(), true);
        if (!at) return std::optional<size_t>();
        return start - from + BytesOf(pieceBytes, *at, utf8);
      }
      size_t end = start + span;
      while (utf8 && end > start && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
      const std::string_view pieceBytes = bytes.substr(start, end - start);
      const std::u16string_view text = WidenInto(pieceBytes, utf8, wide);
      const size_t cut = HtmlSeparatorCut(text, 0, text.size());
      if (cut != std::u16string_view::npos) {
        if (const std::optional<size_t> at =
                FindReplySeparatorFrom(text.substr(0, cut), table, DisclaimerBodyType::kHtml, 0)) {
          return start - from + BytesOf(pieceBytes, *at, utf8);
        }
        start += BytesOf(pieceBytes, cut, utf8);
        break;
      }
      if (span >= kLongestNarrowWindow) return std::nullopt;
    }
  }
}

// HtmlPlacesInNarrow - the HtmlTagPlaces of a narrow body gathered window by window (in bytes),
// and the look for the marker of a tagged old disclaimer.
struct HtmlPlacesInNarrow {
  HtmlTagPlaces places;
  std::u16string_view marker;  // empty: not looked for

  // Look - the window's places taken in (the last or first of each, as the whole body's, and
  // only those that can still count); false when the window holds the marker (the UTF-16 path
  // then removes the old disclaimer).
  bool Look(std::u16string_view text, std::string_view bytes, size_t start, bool utf8) {
    if (!marker.empty() && FindNoCase(text, marker) != kNone) return false;
    const auto inBody = [&](size_t at) { return at == kNone ? kNone : start + BytesOf(bytes, at, utf8); };
    const auto last = [&](size_t& place, size_t at) {
      if (at != kNone) place = inBody(at);  // windows come in order, and overlap only back
    };
    const auto first = [&](size_t& place, const auto& find) {
      if (place == kNone) place = inBody(find());
    };
    last(places.bodyTag, LastOpeningTag(text, u"<body"));
    last(places.bodyEnd, NeedleFinder(u"</body>").FindBefore(text, text.size()));
    if (places.bodyTag == kNone) {
      first(places.html, [&] { return FindOpeningTag(text, u"<html"); });
      first(places.headEnd, [&] { return FindNoCase(text, u"</head>"); });
    }
    if (places.bodyEnd == kNone) last(places.htmlEnd, NeedleFinder(u"</html>").FindBefore(text, text.size()));
    return true;
  }
};

// TaggedMarkerStem - the stem of the marker that opens a tagged old disclaimer of the form in
// use (any tag after it): a body that holds it takes the UTF-16 path; empty for the form without
// markers.
std::u16string_view TaggedMarkerStem(const InsertSettings& settings) noexcept {
  if (settings.useTaggedDisclaimers == 0) return kCommentBegin;
  if (settings.useTaggedDisclaimers == 2) return kElementTag;
  return {};
}

// RecordedSink - keeps the log lines and events sent to it, to be handed on once the narrow
// reading has settled the body.
class RecordedSink : public InsertSink {
 public:
  void LogMsg(int level, std::u16string_view text) override {
    entries_.push_back({false, level, 0, std::u16string(text)});
  }
  void ReportEvent(uint32_t eventId, int level, std::u16string_view text) override {
    entries_.push_back({true, level, eventId, std::u16string(text)});
  }
  void HandOn(InsertSink& sink) const {
    for (const Entry& entry : entries_) {
      if (entry.event) {
        sink.ReportEvent(entry.eventId, entry.level, entry.text);
      } else {
        sink.LogMsg(entry.level, entry.text);
      }
    }
  }

 private:
  struct Entry {
    bool event;
    int level;
    uint32_t eventId;
    std::u16string text;
  };
  std::vector<Entry> entries_;
};

// AddToNarrow - AddToBody for a narrow plain-text or HTML body whose old disclaimers, reply
// separator, body tags and closing line break the narrow reading settles: the pieces to splice
// in (nullopt, and nothing logged or counted, when it cannot settle them).
std::optional<std::vector<NarrowPiece>> AddToNarrow(const NarrowBody& body, const DisclaimerTexts& texts,
                                                    int32_t recordIndex, const MailDetails& details,
                                                    DisclaimerBodyType type, uint32_t forceCharacterSet,
                                                    const InsertContext& context) {
  const auto started = std::chrono::steady_clock::now();
  const InsertSettings& settings = context.settings;
  const bool dumps = settings.dumpBody >= 6 && settings.dumpBody <= 8;
  const bool html = type == DisclaimerBodyType::kHtml;
  if ((type != DisclaimerBodyType::kPlainText && !html) || dumps || context.callouts.ChecksExemptText())
    return std::nullopt;
  const bool removes = settings.removeDuplicateDisclaimers == kYes;
  // HTML bodies that are repaired, or searched for old disclaimers written without markers.
  if (html && (settings.fixHtmlCode == kEnabled || (removes && TaggedMarkerStem(settings).empty())))
    return std::nullopt;
  const DisclaimerRecord* record = FindDisclaimerRecord(context, type, recordIndex);
  if (record == nullptr) return std::nullopt;
  const uint32_t positioning = record->positioning;
  if (!PlacesTop(positioning) && !PlacesSignature(positioning) && !PlacesBottom(positioning)) return std::nullopt;

  // An HTML body's old disclaimers are searched for in the plain-text form too, built as the
  // UTF-16 path builds it (its log lines kept until the body is settled).
  RecordedSink recorded;
  std::optional<DisclaimerTexts> plain;
  if (html && removes) {
    const InsertContext quiet{settings, context.disclaimers, context.callouts, recorded};
    if (auto built = CreateDisclaimerText(details, DisclaimerBodyType::kPlainText, quiet)) {
      plain = std::move(built->texts);
    }
  }
  const std::u16string_view placed[] = {texts.top, texts.signature, texts.bottom};
  const std::optional<std::u16string_view> counterparts[] = {
      plain ? std::optional<std::u16string_view>(plain->top) : std::nullopt,
      plain ? std::optional<std::u16string_view>(plain->signature) : std::nullopt,
      plain ? std::optional<std::u16string_view>(plain->bottom) : std::nullopt};
  std::vector<std::u16string_view> searched;
  for (size_t k = 0; k < std::size(placed); ++k) {
    if (const auto search = UntaggedSearchOf(placed[k], counterparts[k], type)) searched.push_back(search->text);
  }

  const size_t size = body.bytes.size();
  std::optional<NarrowScan> scan;
  HtmlBodyRange range{0, size, false};
  if (html) {
    HtmlPlacesInNarrow tags;
    if (removes) tags.marker = TaggedMarkerStem(settings);
    scan = ScanNarrow(body.bytes, body.utf8, searched, removes, false, settings,
                      [&](std::u16string_view text, std::string_view bytes, size_t start) {
                        return tags.Look(text, bytes, start, body.utf8);
                      });
    if (!scan) return std::nullopt;
    range = HtmlBodyRangeOf(tags.places, body.bytes);
    if (range.startPastEnd) return std::nullopt;
    if (PlacesSignature(positioning)) {
      const auto separator =
          FindNarrowHtmlSeparator(body.bytes, body.utf8, range.start, range.end, settings.replySeparators);
      if (!separator) return std::nullopt;
      scan->separator = *separator;
    }
  } else {
    scan = ScanNarrow(body.bytes, body.utf8, searched, removes, PlacesSignature(positioning), settings);
    if (!scan) return std::nullopt;
  }
  const size_t contentSize = range.end - range.start;
  const auto separator = [&] { return scan->separator; };
  Placement placement;
  PlaceAround(placement, contentSize, range.start, texts, positioning, type, settings, NoOpSink(), separator);

  // The closing line break, as the UTF-16 path decides it on the spliced text.
  std::optional<char16_t> last;
  if (size > 0) last = static_cast<unsigned char>(body.bytes.back());
  for (const Piece& piece : placement.pieces) {
    if (piece.at == size && !piece.text.empty()) last = piece.text.back();
  }
  const bool lineBreakAdded = !last || (*last != u'\r' && *last != u'\n');
  std::vector<NarrowPiece> pieces;
  for (const Piece& piece : placement.pieces) {
    std::optional<std::string> bytes = body.encode(piece.text, forceCharacterSet);
    if (!bytes) return std::nullopt;
    pieces.push_back({piece.at, std::move(*bytes)});
  }
  if (lineBreakAdded) {
    std::optional<std::string> bytes = body.encode(u"\r\n", forceCharacterSet);
    if (!bytes) return std::nullopt;
    pieces.push_back({size, std::move(*bytes)});
  }

  // Settled: the log lines and counts of the UTF-16 path for the same body.
  InsertSink& sink = context.sink;
  recorded.HandOn(sink);
  if (removes) {
    static constexpr uint32_t kPositions[] = {1, 2, 0};
    KnownOfBody none;
    none.untagged.emplace();
    none.noMarker = true;
    for (size_t k = 0; k < std::size(placed); ++k)
      (void)FindOldDisclaimer(u"", placed[k], counterparts[k], type, kPositions[k], settings, sink, none);
  }
  Placement logged;
  PlaceAround(logged, contentSize, range.start, texts, positioning, type, settings, sink, separator);
  sink.LogMsg(3, Cat(u"Successfully added a ", BodyTypeDisplayName(type), u" disclaimer"));
  sink.CountAdded(details.internal, std::chrono::steady_clock::now() - started);
  return pieces;
}

// AddBuilt - the texts for the message built, then add(built) places them: no disclaimer for
// the message means nothing added; a disclaimer that could not be built is a failed one
// (counted, E_FAIL).
template <class Add>
AddOutcome AddBuilt(const MailDetails& details, DisclaimerBodyType type, const InsertContext& context,
                    const Add& add) {
  AddOutcome outcome;
  bool failed = false;
  auto built = CreateDisclaimerText(details, type, context, &failed);
  if (!built) {
    if (failed) {
      context.sink.CountFailed();
      outcome.result = kEFail;
    }
    return outcome;
  }
  outcome.index = built->index;
  outcome.forceCharacterSet = built->forceCharacterSet;
  outcome.result = add(*built);
  return outcome;
}

}  // namespace

// AddDisclaimerToBody - a body too large for memory fails like any other failure: the caller
// keeps its body.
HResult AddDisclaimerToBody(std::u16string& body, const DisclaimerTexts& texts, int32_t recordIndex,
                            const MailDetails& details, DisclaimerBodyType type,
                            const InsertContext& context) {
  try {
    return AddToBody(body, texts, recordIndex, details, type, context);
  } catch (const std::bad_alloc&) {
    context.sink.LogMsg(1, u"Out of memory while adding a disclaimer; the body is left as it was");
    if (type == DisclaimerBodyType::kHtml) {
      context.sink.ReportEvent(kBodyPartFailureEvent, 2, u"Failed to insert the HTML disclaimer to the body");
    }
    context.sink.CountFailed();
    return kEFail;
  }
}

AddOutcome CreateAndAddDisclaimer(std::u16string& body, const MailDetails& details, DisclaimerBodyType type,
                                  const InsertContext& context) {
  return AddBuilt(details, type, context, [&](const auto& built) {
    return AddDisclaimerToBody(body, built.texts, built.index, details, type, context);
  });
}

NarrowOutcome CreateAndAddDisclaimerToNarrow(const NarrowBody& body, const MailDetails& details,
                                             DisclaimerBodyType type, const InsertContext& context) {
  NarrowOutcome narrow;
  narrow.outcome = AddBuilt(details, type, context, [&](const auto& built) -> HResult {
    std::optional<std::vector<NarrowPiece>> pieces;
    try {
      pieces = AddToNarrow(body, built.texts, built.index, details, type, built.forceCharacterSet, context);
    } catch (const std::bad_alloc&) {
      pieces.reset();  // nothing was logged or counted: the UTF-16 path says what becomes of it
    }
    if (pieces) {
      narrow.pieces = std::move(*pieces);
      return kDisclaimerAdded;
    }
    std::u16string wide;
    try {
      wide.reserve(body.bytes.size() + kWideRoom);
      WidenInto(body.bytes, body.utf8, wide);
    } catch (const std::bad_alloc&) {
      context.sink.LogMsg(1, u"Out of memory while adding a disclaimer; the body is left as it was");
      context.sink.CountFailed();
      return kEFail;
    }
    const HResult result = AddDisclaimerToBody(wide, built.texts, built.index, details, type, context);
    if (result == kDisclaimerAdded) narrow.wide = std::move(wide);
    return result;
  });
  return narrow;
}

size_t SetNarrowWindow(size_t characters) noexcept {
  return narrowWindow.exchange(std::max<size_t>(characters, 1), std::memory_order_relaxed);
}

}  // namespace drelm::engine::insert
