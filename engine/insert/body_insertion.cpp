// body_insertion.cpp - removal, placement and the final size check of one body.
#include "engine/insert/body_insertion.h"

#include <chrono>
#include <new>
#include <optional>

#include "engine/insert/disclaimer_text.h"
#include "engine/insert/html_markers.h"
#include "engine/insert/insert_text.h"
#include "engine/insert/old_disclaimer_removal.h"
#include "engine/insert/reply_separator.h"

namespace drelm::engine::insert {
namespace {

constexpr size_t kNone = std::u16string_view::npos;

// Placement - the new body being built and the disclaimer characters put into it.
struct Placement {
  std::u16string text;
  size_t added = 0;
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

// RemoveAllOld - the three removal calls, each with its plain-text counterpart for HTML.
void RemoveAllOld(std::u16string& body, const DisclaimerTexts& texts,
                  const std::optional<DisclaimerTexts>& plain, DisclaimerBodyType type,
                  const InsertContext& context) {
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
  for (const Step& step : steps) {
    std::optional<std::u16string_view> counterpart;
    if (step.counterpart != nullptr) counterpart = *step.counterpart;
    RemoveOldDisclaimers(body, step.text, counterpart, type, step.position, context.settings, context.sink);
  }
}

// FindHtmlBodyRange - one scan; the last "<body" and the last "</body>" win. A "<body" without
// ">" puts the start past the end. An end before the start is taken as the text's end, so the
// disclaimers stay inside the body. A document with "<html" but no body tag has its body after
// the head (or the html tag) and before "</html>"; a fragment without either uses all its text.
HtmlBodyRange FindHtmlBodyRange(std::u16string_view body) {
  HtmlBodyRange range{0, body.size(), false};
  bool sawBody = false;
  bool sawBodyEnd = false;
  size_t htmlContent = kNone;  // after the first "<html ...>"
  size_t headEnd = kNone;      // after the first "</head>"
  size_t htmlEnd = kNone;      // the last "</html>"
  size_t knownGreater = kNone;  // the ">" found for an earlier "<body", reused while ahead
  bool noGreater = false;
  for (size_t at = body.find(u'<'); at != kNone; at = body.find(u'<', at + 1)) {
    const char16_t next = at + 1 < body.size() ? FoldCase(body[at + 1]) : u'\0';
    if (next != u'b' && next != u'h' && next != u'/') continue;  // none of the tags looked for
    if (StartsTag(body, at, u"<body")) {
      sawBody = true;
      if (!noGreater && (knownGreater == kNone || knownGreater < at)) {
        knownGreater = body.find(u'>', at);
        noGreater = knownGreater == kNone;
      }
      range.startPastEnd = noGreater;
      if (!noGreater) range.start = knownGreater + 1;
    } else if (StartsWithNoCase(body, at, u"</body>")) {
      sawBodyEnd = true;
      range.end = at;
    } else if (htmlContent == kNone && StartsTag(body, at, u"<html")) {
      const size_t greater = body.find(u'>', at);
      htmlContent = greater == kNone ? body.size() : greater + 1;
    } else if (headEnd == kNone && StartsWithNoCase(body, at, u"</head>")) {
      headEnd = at + 7;
    } else if (StartsWithNoCase(body, at, u"</html>")) {
      htmlEnd = at;
    }
  }
  if (!sawBody && htmlContent != kNone) {
    range.start = headEnd != kNone && headEnd > htmlContent ? headEnd : htmlContent;
  }
  if (!sawBodyEnd && htmlEnd != kNone && htmlEnd >= range.start) range.end = htmlEnd;
  if (range.end < range.start) range.end = body.size();
  return range;
}

// LogInsert - the level 4 lines of each placement.
void LogInsert(InsertSink& sink, std::u16string_view what, DisclaimerBodyType type,
               std::u16string_view tail = u"") {
  sink.LogMsg(4, Cat(what, u" ", BodyTypeLogName(type), u" disclaimer", tail));
}

// PlaceText - append one disclaimer text: as it is, or with the HTML markers.
void PlaceText(Placement& out, std::u16string_view text, DisclaimerBodyType type,
               const InsertSettings& settings) {
  if (type == DisclaimerBodyType::kHtml) {
    out.added += InsertTaggedHtmlDisclaimer(out.text, text, settings);
  } else {
    out.text.append(text);
    out.added += text.size();
  }
}

// PlaceAround - top, then the content with the signature at its reply separator, then bottom.
void PlaceAround(Placement& out, std::u16string_view content, const DisclaimerTexts& texts,
                 uint32_t positioning, DisclaimerBodyType type, const InsertContext& context) {
  if (PlacesTop(positioning)) {
    LogInsert(context.sink, u"Inserting a top", type);
    PlaceText(out, texts.top, type, context.settings);
  }
  if (PlacesSignature(positioning)) {
    const auto at = FindReplySeparator(content, context.settings.replySeparators, type, context.sink);
    if (at) {
      out.text.append(content.substr(0, *at));
      LogInsert(context.sink, u"Inserting a signature", type);
      PlaceText(out, texts.signature, type, context.settings);
      out.text.append(content.substr(*at));
    } else {
      out.text.append(content);
      LogInsert(context.sink, u"Appending a bottom", type, u" (due to no reply)");
      PlaceText(out, texts.signature, type, context.settings);
    }
  } else {
    out.text.append(content);
  }
  if (PlacesBottom(positioning)) {
    LogInsert(context.sink, u"Appending a bottom", type);
    PlaceText(out, texts.bottom, type, context.settings);
  }
}

// PlaceIntoHtml - the disclaimers go between the body tags; nullopt when "<body" has no ">".
std::optional<Placement> PlaceIntoHtml(std::u16string& body, const DisclaimerTexts& texts,
                                       uint32_t positioning, size_t reserve,
                                       const InsertContext& context) {
  if (body.find(char16_t{0}) != kNone) {
    for (char16_t& c : body) {
      if (c == 0) c = u' ';
    }
    context.sink.LogMsg(4, u"Mail body is incorrectly formatted. Fixing");
  }
  const HtmlBodyRange range = FindHtmlBodyRange(body);
  if (range.startPastEnd) {
    context.sink.LogMsg(2, Cat(u"HTML body start is past body end (", NumberText(static_cast<long long>(body.size()) + 1),
                               u" / ", NumberText(static_cast<long long>(body.size())), u")"));
    return std::nullopt;
  }
  const std::u16string_view view(body);
  Placement out;
  out.text.reserve(reserve);
  out.text.append(view.substr(0, range.start));
  PlaceAround(out, view.substr(range.start, range.end - range.start), texts, positioning,
              DisclaimerBodyType::kHtml, context);
  out.text.append(view.substr(range.end));
  return out;
}

// ReservedSize - room for the body, the texts, their markers and the repairs.
size_t ReservedSize(size_t bodySize, const DisclaimerTexts& texts) {
  constexpr size_t kMarkersAndRepairs = 512;
  return bodySize + texts.top.size() + texts.signature.size() + texts.bottom.size() + kMarkersAndRepairs;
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

  std::u16string working = body;
  if (settings.removeDuplicateDisclaimers == kYes) {
    std::optional<DisclaimerTexts> plain;
    if (type == DisclaimerBodyType::kHtml) {
      if (auto built = CreateDisclaimerText(details, DisclaimerBodyType::kPlainText, context)) {
        plain = std::move(built->texts);
      }
    }
    RemoveAllOld(working, texts, plain, type, context);
  }
  const size_t old = working.size();

  const DisclaimerRecord* record = FindDisclaimerRecord(context, type, recordIndex);
  if (record == nullptr) {
    sink.LogMsg(2, Cat(u"Body is ", BodyTypeLogName(type), u" and no ", BodyTypeLogName(type),
                       u" disclaimer is set"));
    body = std::move(working);
    return Finish(kNothingAdded, body, details, started, context);
  }
  const uint32_t positioning = record->positioning;
  if (!PlacesTop(positioning) && !PlacesSignature(positioning) && !PlacesBottom(positioning)) {
    sink.LogMsg(2, Cat(u"Disclaimer positioning ", NumberText(positioning), u" places no text"));
    body = std::move(working);
    return Finish(kNothingAdded, body, details, started, context);
  }

  Placement placed;
  size_t repairs = 0;
  switch (type) {
    case DisclaimerBodyType::kPlainText:
    case DisclaimerBodyType::kEnriched:
      placed.text.reserve(ReservedSize(old, texts));
      PlaceAround(placed, working, texts, positioning, type, context);
      break;
    case DisclaimerBodyType::kHtml: {
      auto html = PlaceIntoHtml(working, texts, positioning, ReservedSize(old, texts), context);
      if (!html) {
        body = std::move(working);
        return Finish(kNothingAdded, body, details, started, context);
      }
      placed = std::move(*html);
      if (settings.fixHtmlCode == kEnabled) repairs = FixHtmlBody(placed.text, kFixDocumentTags, sink);
      break;
    }
    case DisclaimerBodyType::kRichText: {
      auto rich = context.callouts.PlaceRichText(working, texts, positioning);
      if (!rich) {
        body = std::move(working);
        return Finish(kNothingAdded, body, details, started, context);
      }
      if (rich->result != kDisclaimerAdded) return Finish(rich->result, body, details, started, context);
      placed.text = std::move(rich->body);
      placed.added = rich->added;
      break;
    }
  }
  // The body ends with a line break, added when it has none: one that it already has is not
  // doubled, so a pass over the engine's own output leaves its length as it was.
  const bool lineBreakAdded = !EndsWithLineBreak(placed.text);
  if (lineBreakAdded) placed.text.append(u"\r\n");

  const size_t expected = old + placed.added + repairs + (lineBreakAdded ? 2 : 0);
  if (placed.text.size() != expected) {
    sink.LogMsg(1, Cat(u"New body size mismatch after appending a disclaimer (Old:",
                       NumberText(static_cast<long long>(old)), u", New:",
                       NumberText(static_cast<long long>(placed.text.size())), u", Disc:",
                       NumberText(static_cast<long long>(placed.added)), u")"));
    return Finish(kEFail, body, details, started, context);
  }
  body = std::move(placed.text);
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

// CreateAndAddDisclaimer - no disclaimer for the message means nothing added.
AddOutcome CreateAndAddDisclaimer(std::u16string& body, const MailDetails& details, DisclaimerBodyType type,
                                  const InsertContext& context) {
  AddOutcome outcome;
  auto built = CreateDisclaimerText(details, type, context);
  if (!built) return outcome;
  outcome.index = built->index;
  outcome.forceCharacterSet = built->forceCharacterSet;
  outcome.result = AddDisclaimerToBody(body, built->texts, built->index, details, type, context);
  return outcome;
}

}  // namespace drelm::engine::insert
