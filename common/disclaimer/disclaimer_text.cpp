// disclaimer_text.cpp - joining and splitting at the message markers, the character-set
// check, the "<pre>" form of a disclaimer and the bounded-form helper.
#include "common/disclaimer/disclaimer_text.h"

#include <algorithm>

#include "common/disclaimer/disclaimer_text_internal.h"
#include "common/strings/strings.h"

namespace drelm::common {
namespace {

using detail::MatchesAt;
using detail::TrimSpace;

constexpr char16_t kBodyMarker[] = u"{MESSAGE BODY}";
constexpr char16_t kReplyMarker[] = u"{MESSAGE REPLY}";
constexpr std::u16string_view kCaption = u"Drelm Disclaimer";
constexpr std::u16string_view kAskUtf8 =
    u"The disclaimer contains characters that require UTF8. Would you like to force the use of "
    u"UTF8 in messages that have a disclaimer appended?";
constexpr std::u16string_view kAskIso88591 =
    u"The disclaimer contains characters that require ISO-8859-1. Would you like to force the "
    u"use of ISO-8859-1 in messages that have a disclaimer appended?";

// MarkerMatch - where a marker was found: [start, end) of the matched text.
struct MarkerMatch {
  size_t start = std::u16string_view::npos;
  size_t end = std::u16string_view::npos;
  [[nodiscard]] bool found() const noexcept { return start != std::u16string_view::npos; }
};

// FindMarkerLoose - the first match of marker in text at or after from, ignoring case and
// white space on both sides (a person may type the marker over two lines or without a space).
// The match ends with the marker's closing brace, the only "}" a match can hold.
MarkerMatch FindMarkerLoose(const std::u16string& text, const char16_t* marker, size_t from) {
  if (from >= text.size()) return {};
  const char16_t* hit = WStrFindNoCaseLoose(text.c_str() + from, marker);
  if (hit == nullptr) return {};
  const auto start = static_cast<size_t>(hit - text.c_str());
  const size_t close = text.find(u'}', start);
  if (close == std::u16string::npos) return {};
  return {start, close + 1};
}

// BeforeMarker - the part of the text that ends at a marker: for HTML without the line breaks
// and the "<p>" that open the marker's paragraph, trimmed.
std::u16string BeforeMarker(std::u16string_view part, bool html) {
  if (!html) return std::u16string(part);
  while (!part.empty() && (part.back() == u'\r' || part.back() == u'\n')) part.remove_suffix(1);
  if (part.size() >= 3 && MatchesAt(part, part.size() - 3, "<p>")) part.remove_suffix(3);
  return std::u16string(TrimSpace(part));
}

// SkipAfterMarker - the position after a marker's own line break or closing "</p>".
size_t SkipAfterMarker(std::u16string_view text, size_t pos, bool html) {
  if (html) {
    while (pos < text.size() && (text[pos] == u'\r' || text[pos] == u'\n')) ++pos;
    if (MatchesAt(text, pos, "</p>")) pos += 4;
    return pos;
  }
  for (int i = 0; i < 2 && pos < text.size() && (text[pos] == u'\r' || text[pos] == u'\n'); ++i)
    ++pos;
  return pos;
}

// LastPart - the text after the last marker (trimmed for HTML).
std::u16string LastPart(std::u16string_view part, bool html) {
  return std::u16string(html ? TrimSpace(part) : part);
}

}  // namespace

// PositioningOf - the code of the table of stored positioning values.
int PositioningOf(bool top, bool signature, bool bottom) noexcept {
  if (top && signature) return bottom ? 6 : 4;
  if (top) return bottom ? 3 : 1;
  if (signature) return bottom ? 5 : 2;
  return 0;
}

// JoinDisclaimerTexts - top, body marker, signature, reply marker, bottom.
std::u16string JoinDisclaimerTexts(int type, std::u16string_view top, std::u16string_view signature,
                                   std::u16string_view bottom) {
  const bool html = type == kDisclaimerHtml;
  std::u16string out;
  out.reserve(top.size() + signature.size() + bottom.size() + 64);
  out.append(top);
  if (html) out.append(u"<p>");
  out.append(kBodyMarker);
  out.append(html ? u"</p>" : u"\r\n");
  out.append(signature);
  if (html) out.append(u"<p>");
  out.append(kReplyMarker);
  out.append(html ? u"</p>" : u"\r\n");
  out.append(bottom);
  return out;
}

// SplitDisclaimerAtMarkers - see the header for texts that lack a marker.
DisclaimerParts SplitDisclaimerAtMarkers(std::u16string_view combined_view, int type) {
  const bool html = type == kDisclaimerHtml;
  DisclaimerParts parts;
  const std::u16string terminated(combined_view);  // the search takes terminated text
  const std::u16string_view combined = terminated;
  const MarkerMatch body = FindMarkerLoose(terminated, kBodyMarker, 0);
  const size_t after_body = body.found() ? SkipAfterMarker(combined, body.end, html) : 0;
  const MarkerMatch reply = FindMarkerLoose(terminated, kReplyMarker, body.found() ? body.end : 0);
  if (body.found()) parts.top = BeforeMarker(combined.substr(0, body.start), html);
  if (reply.found()) {
    parts.signature = BeforeMarker(combined.substr(after_body, reply.start - after_body), html);
    parts.bottom = LastPart(combined.substr(SkipAfterMarker(combined, reply.end, html)), html);
  } else {
    parts.bottom = LastPart(combined.substr(after_body), html);
  }
  parts.positioning =
      PositioningOf(!parts.top.empty(), !parts.signature.empty(), !parts.bottom.empty());
  return parts;
}

// EscapeHtmlText - the five characters that HTML content or a quoted attribute cannot hold.
std::u16string EscapeHtmlText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) detail::AppendHtmlEscaped(out, c);
  return out;
}

// PromptForceCharacterSet - UTF-8 wins over ISO-8859-1: a text that needs UTF-8 is never
// answered with ISO-8859-1, whatever the current setting.
int PromptForceCharacterSet(std::u16string_view text, int current, bool ask,
                            const CharsetQuestion& question) {
  bool wide = false;
  bool latin1 = false;
  for (char16_t c : text) {
    if (c > 0xFF)
      wide = true;
    else if (c >= 0x80)
      latin1 = true;
  }
  const auto decide = [&](int wanted, std::u16string_view prompt) {
    if (current == wanted) return kForceCharsetNone;
    if (ask && question) return question(kCaption, prompt) ? wanted : kForceCharsetNone;
    return wanted;
  };
  if (wide) return decide(kForceCharsetUtf8, kAskUtf8);
  if (latin1) return decide(kForceCharsetIso88591, kAskIso88591);
  return kForceCharsetNone;
}

// PlainTextToPreHtml - the three kinds; the limit counts characters of the source text.
bool PlainTextToPreHtml(std::u16string& out, int kind, std::u16string_view text, size_t limit) {
  switch (kind) {
    case kPreHtmlPlain:
      out += u"<pre>\r\n";
      out += EscapeHtmlText(text.substr(0, limit));
      out += u"\r\n</pre>\r\n";
      return true;
    case kPreHtmlHtml:
      out += text.substr(0, limit);
      return true;
    case kPreHtmlEnriched:
      out += EnrichedTextToHtml(text);
      return true;
    default:
      return false;
  }
}

namespace {

bool IsAsciiAlnum(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// OpenConstructAt - where the tag or comment that is still open after the first n units of
// html begins; npos when the text there is plain content. A "<" opens a tag only as HTML's
// tokenizer takes it (a letter, "/", "!" or "?" after it), so "a < b" stays text.
size_t OpenConstructAt(std::u16string_view html, size_t n) {
  enum class State { kText, kTag, kComment } state = State::kText;
  size_t open = std::u16string_view::npos;
  char16_t quote = 0;
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = html[i];
    switch (state) {
      case State::kText:
        if (c != u'<' || i + 1 >= html.size()) break;
        if (html.substr(i, 4) == u"<!--") {
          state = State::kComment;
          open = i;
          i += 3;
        } else if (IsAsciiAlnum(html[i + 1]) || html[i + 1] == u'/' || html[i + 1] == u'!' ||
                   html[i + 1] == u'?') {
          state = State::kTag;
          open = i;
          quote = 0;
        }
        break;
      case State::kTag:
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == u'"' || c == u'\'') {
          quote = c;
        } else if (c == u'>') {
          state = State::kText;
        }
        break;
      case State::kComment:
        if (c == u'>' && i >= open + 6 && html[i - 1] == u'-' && html[i - 2] == u'-') state = State::kText;
        break;
    }
  }
  return state == State::kText ? std::u16string_view::npos : open;
}

// OpenReferenceAt - where a character reference that runs on past the first n units begins;
// npos when there is none ("&amp" cut before its ";" is one, a lone "&" before a blank is not).
size_t OpenReferenceAt(std::u16string_view html, size_t n) {
  constexpr size_t kLongestReference = 32;
  if (n >= html.size()) return std::u16string_view::npos;
  const char16_t next = html[n];
  if (!IsAsciiAlnum(next) && next != u'#' && next != u';') return std::u16string_view::npos;
  for (size_t i = n; i > 0 && n - i < kLongestReference; --i) {
    const char16_t c = html[i - 1];
    if (c == u'&') return i - 1;
    if (!IsAsciiAlnum(c) && c != u'#') break;
  }
  return std::u16string_view::npos;
}

}  // namespace

// CutDisclaimerText - the safe boundary at or before n.
std::u16string CutDisclaimerText(std::u16string_view text, size_t n, bool html) {
  if (text.size() <= n) return std::u16string(text);
  if (html) {
    const size_t construct = OpenConstructAt(text, n);
    if (construct != std::u16string_view::npos) {
      n = construct;
    } else if (const size_t reference = OpenReferenceAt(text, n); reference != std::u16string_view::npos) {
      n = reference;
    }
  }
  if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  return std::u16string(text.substr(0, n));
}

// CopyToBuffer - bounded copy that never splits a surrogate pair.
bool CopyToBuffer(char16_t* out, size_t size, std::u16string_view text, bool append) noexcept {
  if (out == nullptr || size == 0) return false;
  size_t start = 0;
  if (append) {
    while (start < size && out[start] != 0) ++start;
    if (start >= size - 1) {
      if (start == size) out[size - 1] = 0;
      return false;
    }
  }
  size_t n = std::min(text.size(), size - 1 - start);
  if (n < text.size() && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  text.copy(out + start, n);
  out[start + n] = 0;
  return n == text.size();
}

}  // namespace drelm::common
