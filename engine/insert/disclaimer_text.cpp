// disclaimer_text.cpp - choosing the record and preparing its texts for one body format.
#include "engine/insert/disclaimer_text.h"

#include "engine/insert/insert_text.h"
#include "platform/text/format.h"

namespace drelm::engine::insert {
namespace {

// UsesPlainRecords - the body type takes its disclaimers from the plain-text list.
bool UsesPlainRecords(const InsertSettings& settings, DisclaimerBodyType type) noexcept {
  switch (type) {
    case DisclaimerBodyType::kPlainText: return true;
    case DisclaimerBodyType::kHtml: return settings.usePlainTextForHtml == kYes;
    case DisclaimerBodyType::kEnriched: return settings.usePlainTextForEnriched == kYes;
    case DisclaimerBodyType::kRichText: return settings.usePlainTextForRichText == kYes;
  }
  return false;
}

// IsKnownType - 0 to 3.
bool IsKnownType(DisclaimerBodyType type) noexcept {
  return static_cast<uint32_t>(type) <= static_cast<uint32_t>(DisclaimerBodyType::kRichText);
}

// FillLineBreak - the line-break text handed to the field fill: HTML records take "<br>", every
// other text is plain text at that point (enriched and rich-text texts are converted after).
std::u16string_view FillLineBreak(DisclaimerBodyType fillType) noexcept {
  return fillType == DisclaimerBodyType::kHtml ? u"<br>\r\n" : u"\r\n";
}

// PrepareText - fill the fields, then convert a plain-text record for the body type; nullopt
// when the fill fails or the text is over the size limit.
std::optional<std::u16string> PrepareText(const std::optional<std::u16string>& source,
                                          DisclaimerBodyType type, const MailDetails& details,
                                          const InsertContext& context) {
  if (!source || source->empty()) return std::u16string();
  std::u16string text = *source;
  const bool fromPlain = UsesPlainRecords(context.settings, type);
  const DisclaimerBodyType fillType = fromPlain ? DisclaimerBodyType::kPlainText : type;
  if (!context.callouts.FillDirectoryFields(text, fillType, FillLineBreak(fillType), details)) {
    return std::nullopt;
  }
  if (text.size() > context.settings.disclaimerSize) {
    context.sink.LogMsg(1, Cat(u"Disclaimer text is longer than the disclaimer size (",
                               NumberText(static_cast<long long>(text.size())), u" / ",
                               NumberText(context.settings.disclaimerSize), u")"));
    return std::nullopt;
  }
  if (fromPlain && type == DisclaimerBodyType::kHtml) {
    return Cat(u"<pre>", EscapePlainTextForHtml(text), u"</pre>");
  }
  if (fromPlain && type == DisclaimerBodyType::kEnriched) {
    return Cat(u"<excerpt>", EscapePlainTextForEnriched(text), u"</excerpt>");
  }
  if (fromPlain && type == DisclaimerBodyType::kRichText) return CreateRtfDisclaimer(text);
  return text;
}

}  // namespace

// DisclaimerList - the HTML list, or the plain-text list for the types that borrow it.
const std::vector<DisclaimerRecord>* DisclaimerList(const InsertContext& context,
                                                    DisclaimerBodyType type) noexcept {
  if (!IsKnownType(type)) return nullptr;
  if (UsesPlainRecords(context.settings, type)) return &context.disclaimers.plainText;
  if (type == DisclaimerBodyType::kHtml) return &context.disclaimers.html;
  return nullptr;
}

// FindDisclaimerRecord - a bounds-checked lookup.
const DisclaimerRecord* FindDisclaimerRecord(const InsertContext& context, DisclaimerBodyType type,
                                             int32_t index) noexcept {
  const std::vector<DisclaimerRecord>* list = DisclaimerList(context, type);
  if (list == nullptr || index < 0 || static_cast<size_t>(index) >= list->size()) return nullptr;
  return &(*list)[static_cast<size_t>(index)];
}

// EscapePlainTextForHtml - the four characters that change meaning in HTML.
std::u16string EscapePlainTextForHtml(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char16_t c : text) {
    switch (c) {
      case u'&': out.append(u"&amp;"); break;
      case u'<': out.append(u"&lt;"); break;
      case u'>': out.append(u"&gt;"); break;
      case u'"': out.append(u"&quot;"); break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

// EscapePlainTextForEnriched - double "<"; a run of n line breaks becomes n + 1.
std::u16string EscapePlainTextForEnriched(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'<') {
      out.append(u"<<");
      continue;
    }
    const bool lineBreak = c == u'\n' || (c == u'\r' && (i + 1 == text.size() || text[i + 1] != u'\n'));
    out.push_back(c);
    if (!lineBreak) continue;
    const bool runContinues = i + 1 < text.size() && (text[i + 1] == u'\r' || text[i + 1] == u'\n');
    if (!runContinues) out.append(u"\r\n");
  }
  return out;
}

// CreateRtfDisclaimer - a CR LF or LF CR pair makes one line break. Every character outside
// ASCII is a \u control word (negative above U+7FFF, as RTF's signed 16-bit number wants), never
// an 8-bit "\'" escape, whose meaning would depend on the code page of the body it lands in.
// The first one is preceded by "\uc1" so each takes exactly its one "?" fallback whatever
// fallback count the body has at that point; the group keeps the count to itself. Braces are
// escaped so the group stays balanced.
std::u16string CreateRtfDisclaimer(std::u16string_view text) {
  std::u16string out = u"{\\pard\\plain ";
  bool fallbackSet = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      out += u"\\line \r\n";
      const char16_t pair = c == u'\r' ? u'\n' : u'\r';
      if (i + 1 < text.size() && text[i + 1] == pair) ++i;
    } else if (c == u'\\' || c == u'{' || c == u'}') {
      out += u'\\';
      out += c;
    } else if (c >= 128) {
      if (!fallbackSet) out += u"\\uc1";
      fallbackSet = true;
      out += platform::text::FormatString(u"\\u%d?", static_cast<int>(static_cast<int16_t>(c)));
    } else {
      out += c;
    }
  }
  out += u"\\par }";
  return out;
}

// CreateDisclaimerText - choose, check, copy and prepare the three texts.
std::optional<BuiltDisclaimer> CreateDisclaimerText(const MailDetails& details, DisclaimerBodyType type,
                                                    const InsertContext& context, bool* failed) {
  InsertSink& sink = context.sink;
  if (failed != nullptr) *failed = false;
  if (!IsKnownType(type)) {
    sink.LogMsg(3, u"Unknown disclaimer type");
    return std::nullopt;
  }
  const std::u16string_view name = BodyTypeLogName(type);
  const std::vector<DisclaimerRecord>* list = DisclaimerList(context, type);
  if (list == nullptr || list->empty()) {
    sink.LogMsg(2, Cat(u"Body is ", name, u" and no ", name, u" disclaimer is set"));
    return std::nullopt;
  }
  const int32_t index = context.callouts.SelectDisclaimer(details, type);
  const DisclaimerRecord* record = FindDisclaimerRecord(context, type, index);
  if (record == nullptr) {
    if (index != -1) {
      sink.LogMsg(2, Cat(u"Disclaimer index ", NumberText(index), u" is out of range for ", name,
                         u" bodies"));
    }
    sink.LogMsg(3, Cat(u"Body is ", name, u" and disclaimer is set to none"));
    return std::nullopt;
  }
  auto top = PrepareText(record->top, type, details, context);
  auto signature = PrepareText(record->signature, type, details, context);
  auto bottom = PrepareText(record->bottom, type, details, context);
  if (!top || !signature || !bottom) {
    if (failed != nullptr) *failed = true;
    sink.LogMsg(1, u"Failed to create the disclaimer");
    sink.ReportEvent(kBodyPartFailureEvent, 2, u"Failed to create the disclaimer to add to the body");
    return std::nullopt;
  }
  BuiltDisclaimer built;
  built.texts = DisclaimerTexts{std::move(*top), std::move(*signature), std::move(*bottom)};
  built.index = index;
  built.forceCharacterSet = record->forceCharacterSet;
  built.positioning = record->positioning;
  return built;
}

}  // namespace drelm::engine::insert
