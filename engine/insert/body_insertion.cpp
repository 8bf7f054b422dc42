// body_insertion.cpp - removal, placement and the final size check of one body.
#include "engine/insert/body_insertion.h"

#include <chrono>
#include <new>
#include <optional>
#include <vector>

#include "engine/insert/disclaimer_text.h"
#include "engine/insert/html_markers.h"
#include "engine/insert/insert_text.h"
#include "engine/insert/old_disclaimer_removal.h"
#include "engine/insert/reply_separator.h"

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

// FindHtmlBodyRange - the last "<body" and the last "</body>" win. A "<body" without ">" puts
// the start past the end. An end before the start is taken as the text's end, so the
// disclaimers stay inside the body. A document with "<html" but no body tag has its body after
// the head (or the html tag) and before "</html>"; a fragment without either uses all its text.
// The tags are looked for from the end backwards, so a body that has them reads only its tail
// and the place of its last "<body".
HtmlBodyRange FindHtmlBodyRange(std::u16string_view body) {
  HtmlBodyRange range{0, body.size(), false};
  const size_t bodyTag = LastOpeningTag(body, u"<body");
  const size_t bodyEnd = NeedleFinder(u"</body>").FindBefore(body, body.size());
  if (bodyTag != kNone) {
    const size_t greater = body.find(u'>', bodyTag);
    range.startPastEnd = greater == kNone;
    if (greater != kNone) range.start = greater + 1;
  } else if (const size_t html = FindOpeningTag(body, u"<html"); html != kNone) {
    const size_t greater = body.find(u'>', html);
    const size_t htmlContent = greater == kNone ? body.size() : greater + 1;
    const size_t headEnd = FindNoCase(body, u"</head>");
    range.start = headEnd != kNone && headEnd + 7 > htmlContent ? headEnd + 7 : htmlContent;
  }
  if (bodyEnd != kNone) {
    range.end = bodyEnd;
  } else if (const size_t htmlEnd = NeedleFinder(u"</html>").FindBefore(body, body.size());
             htmlEnd != kNone && htmlEnd >= range.start) {
    range.end = htmlEnd;
  }
  if (range.end < range.start) range.end = body.size();
  return range;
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
// bottom; start is where the content begins in the body.
void PlaceAround(Placement& out, std::u16string_view content, size_t start, const DisclaimerTexts& texts,
                 uint32_t positioning, DisclaimerBodyType type, const InsertContext& context) {
  if (PlacesTop(positioning)) {
    LogInsert(context.sink, u"Inserting a top", type);
    PlaceText(out, start, texts.top, type, context.settings);
  }
  if (PlacesSignature(positioning)) {
    // An HTML content lies after the document's last body tag (FindHtmlBodyRange).
    const auto at = FindReplySeparator(content, context.settings.replySeparators, type, context.sink,
                                       type == DisclaimerBodyType::kHtml);
    if (at) {
      LogInsert(context.sink, u"Inserting a signature", type);
      PlaceText(out, start + *at, texts.signature, type, context.settings);
    } else {
      LogInsert(context.sink, u"Appending a bottom", type, u" (due to no reply)");
      PlaceText(out, start + content.size(), texts.signature, type, context.settings);
    }
  }
  if (PlacesBottom(positioning)) {
    LogInsert(context.sink, u"Appending a bottom", type);
    PlaceText(out, start + content.size(), texts.bottom, type, context.settings);
  }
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

// CreateAndAddDisclaimer - no disclaimer for the message means nothing added; a disclaimer that
// could not be built is a failed one (counted, E_FAIL).
AddOutcome CreateAndAddDisclaimer(std::u16string& body, const MailDetails& details, DisclaimerBodyType type,
                                  const InsertContext& context) {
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
  outcome.result = AddDisclaimerToBody(body, built->texts, built->index, details, type, context);
  return outcome;
}

}  // namespace drelm::engine::insert
