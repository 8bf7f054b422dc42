// old_disclaimer_removal.cpp - tagged and untagged removal of old disclaimers.
#include "engine/insert/old_disclaimer_removal.h"

#include <vector>

#include "engine/insert/html_markers.h"
#include "engine/insert/ignorable_run.h"
#include "engine/insert/insert_text.h"

namespace drelm::engine::insert {
namespace {

constexpr size_t kNone = std::u16string_view::npos;

// RemoveCommentBlock - "<!--kestbegin" T "-->" through "<!--kestend" T "-->" (and a "<br>"
// directly behind it).
bool RemoveCommentBlock(std::u16string& body, std::u16string_view tag) {
  const std::u16string begin = Cat(kCommentBegin, tag, kCommentClose);
  const std::u16string end = Cat(kCommentEnd, tag, kCommentClose);
  const size_t from = FindNoCase(body, begin);
  if (from == kNone) return false;
  const size_t endAt = FindNoCase(body, end, from + begin.size());
  if (endAt == kNone) return false;
  size_t to = endAt + end.size();
  if (StartsWithNoCase(body, to, u"<br>")) to += 4;
  body.erase(from, to - from);
  return true;
}

// IsTagNameChar - characters that continue a tag name or a unique tag.
bool IsTagNameChar(char16_t c) noexcept {
  return IsAsciiAlpha(c) || IsAsciiDigit(c) || c == u'-' || c == u'_' || c == u'{' || c == u'}';
}

// FindElementTag - the first "kesttag" T; with a unique tag the tag must end there, so a block
// written with a longer tag is not taken for ours.
size_t FindElementTag(std::u16string_view body, std::u16string_view tag) {
  const std::u16string needle = Cat(kElementTag, tag);
  for (size_t at = FindNoCase(body, needle); at != kNone; at = FindNoCase(body, needle, at + 1)) {
    const size_t after = at + needle.size();
    if (tag.empty() || after == body.size() || !IsTagNameChar(body[after])) return at;
  }
  return kNone;
}

// ClosingTagEnd - for "</" name at at: the position after its ">" when only blanks lie between
// the name and ">", else npos.
size_t ClosingTagEnd(std::u16string_view body, size_t afterName) {
  size_t i = afterName;
  while (i < body.size() && IsHtmlSpace(body[i])) ++i;
  return i < body.size() && body[i] == u'>' ? i + 1 : kNone;
}

// RemoveElementBlock - the element that holds "kesttag" T, with everything nested in it.
bool RemoveElementBlock(std::u16string& body, std::u16string_view tag) {
  const size_t hit = FindElementTag(body, tag);
  if (hit == kNone) return false;
  const size_t open = body.rfind(u'<', hit);
  if (open == kNone || body.find(u'>', open) < hit) return false;  // the tag text is not in a tag
  size_t nameEnd = open + 1;
  while (nameEnd < body.size() && IsTagNameChar(body[nameEnd])) ++nameEnd;
  if (nameEnd == open + 1) return false;
  const std::u16string_view name = std::u16string_view(body).substr(open + 1, nameEnd - open - 1);
  const std::u16string opening = Cat(u"<", name);
  const std::u16string closing = Cat(u"</", name);

  int depth = 0;
  for (size_t at = body.find(u'<', open); at != kNone; at = body.find(u'<', at + 1)) {
    if (StartsTag(body, at, opening)) {
      ++depth;
    } else if (StartsWithNoCase(body, at, closing)) {
      const size_t end = ClosingTagEnd(body, at + closing.size());
      if (end == kNone) continue;
      if (--depth == 0) {
        body.erase(open, end - open);
        return true;
      }
    }
  }
  return false;
}

// BuildPattern - the folded significant characters of the disclaimer.
std::u16string BuildPattern(std::u16string_view disclaimer, DisclaimerBodyType type, uint32_t flags) {
  std::u16string pattern;
  pattern.reserve(disclaimer.size());
  for (size_t i = 0; i < disclaimer.size();) {
    const int run = MeasureIgnorableRun(disclaimer.substr(i), type, flags);
    if (run < 0) {
      pattern.push_back(FoldCase(disclaimer[i]));
      ++i;
    } else {
      i += static_cast<size_t>(run) + 1;
    }
  }
  return pattern;
}

// FailureTable - the Knuth-Morris-Pratt fallback of each pattern prefix.
std::vector<size_t> FailureTable(std::u16string_view pattern) {
  std::vector<size_t> fail(pattern.size(), 0);
  size_t k = 0;
  for (size_t i = 1; i < pattern.size(); ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = fail[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    fail[i] = k;
  }
  return fail;
}

}  // namespace

// FindUntaggedDisclaimer - stream the body's significant characters through a KMP matcher.
// For each significant character the window keeps where it is and where a dash or underscore
// run that leads into it begins, so the match's start is known when its last character comes.
std::optional<UntaggedMatch> FindUntaggedDisclaimer(std::u16string_view body,
                                                    std::u16string_view disclaimer,
                                                    DisclaimerBodyType type, uint32_t advancedFlags) {
  const std::u16string pattern = BuildPattern(disclaimer, type, advancedFlags);
  if (pattern.empty()) return std::nullopt;
  const std::vector<size_t> fail = FailureTable(pattern);
  const size_t m = pattern.size();
  std::vector<size_t> windowStart(m);  // ring of match-start candidates, by significant index
  size_t slot = 0;                     // ring slot of the current significant character
  size_t matched = 0;
  size_t leadIn = kNone;  // first dash/underscore run since the last significant character

  for (size_t i = 0; i < body.size();) {
    const int run = MeasureIgnorableRun(body.substr(i), type, advancedFlags);
    if (run >= 0) {
      const char16_t c = body[i];
      const bool leads = (c == u'-' && (advancedFlags & kIgnoreDashes)) ||
                         (c == u'_' && (advancedFlags & kIgnoreUnderscores));
      if (leads && leadIn == kNone) leadIn = i;
      i += static_cast<size_t>(run) + 1;
      continue;
    }
    const char16_t c = FoldCase(body[i]);
    windowStart[slot] = leadIn != kNone ? leadIn : i;
    leadIn = kNone;
    while (matched > 0 && pattern[matched] != c) matched = fail[matched - 1];
    if (pattern[matched] == c) ++matched;
    slot = slot + 1 == m ? 0 : slot + 1;
    if (matched == m) return UntaggedMatch{windowStart[slot], i + 1};  // the oldest slot: the first
    ++i;
  }
  return std::nullopt;
}

namespace {

// WidenToRtfGroup - a rich-text disclaimer goes in as its own "{\pard\plain ...\par }" group;
// when the matched text fills such a group (up to line breaks), the whole group goes, so that
// a body does not keep an empty paragraph from every earlier pass.
void WidenToRtfGroup(std::u16string_view body, UntaggedMatch& match) {
  constexpr std::u16string_view kOpen = u"{\\pard\\plain ";
  constexpr std::u16string_view kClose = u"\\par }";
  constexpr std::u16string_view kLine = u"\\line";
  if (match.begin < kOpen.size() || body.substr(match.begin - kOpen.size(), kOpen.size()) != kOpen) return;
  for (size_t end = match.end; end < body.size();) {
    const std::u16string_view rest = body.substr(end);
    if (rest.substr(0, kClose.size()) == kClose) {
      match = UntaggedMatch{match.begin - kOpen.size(), end + kClose.size()};
      return;
    }
    if (rest.substr(0, kLine.size()) == kLine) {
      end += kLine.size();
    } else if (rest[0] == u' ' || rest[0] == u'\r' || rest[0] == u'\n') {
      ++end;
    } else {
      return;
    }
  }
}

}  // namespace

// RemoveOldDisclaimers - tagged forms first for HTML, then the untagged search.
bool RemoveOldDisclaimers(std::u16string& body, std::u16string_view disclaimer,
                          std::optional<std::u16string_view> plainCounterpart, DisclaimerBodyType type,
                          uint32_t position, const InsertSettings& settings, InsertSink& sink) {
  const std::u16string_view positionName = PositionName(position);
  const std::u16string_view tag = settings.EffectiveUniqueTag();
  std::u16string_view searched = disclaimer;
  DisclaimerBodyType searchedType = type;

  if (type == DisclaimerBodyType::kHtml) {
    if (settings.useTaggedDisclaimers == 0) {
      if (RemoveCommentBlock(body, tag)) {
        sink.LogMsg(3, u"Found and removed an old (type 1) tagged disclaimer");
        return true;
      }
      sink.LogMsg(3, Cat(u"Did not find an old (type 1) ", positionName,
                         u" HTML tagged disclaimer. Checking for plain text"));
    } else if (settings.useTaggedDisclaimers == 2) {
      if (RemoveElementBlock(body, tag)) {
        sink.LogMsg(3, u"Found and removed an old (type 2) tagged disclaimer");
        return true;
      }
      sink.LogMsg(3, Cat(u"Did not find an old (type 2) ", positionName, u" HTML tagged disclaimer",
                         plainCounterpart ? u" (checking for plain text)" : u""));
    }
    if (!plainCounterpart) return false;
    searched = *plainCounterpart;
    searchedType = DisclaimerBodyType::kPlainText;
  }

  const std::u16string_view typeName = BodyTypeDisplayName(searchedType);
  auto match = FindUntaggedDisclaimer(body, searched, searchedType, settings.advancedDuplicateRemoval);
  if (match && searchedType == DisclaimerBodyType::kRichText) WidenToRtfGroup(body, *match);
  if (!match) {
    sink.LogMsg(3, Cat(u"Did not find an old ", positionName, u" ", typeName, u" disclaimer"));
    return false;
  }
  body.erase(match->begin, match->end - match->begin);
  sink.LogMsg(3, Cat(u"Found and removed an old ", positionName, u" ", typeName, u" disclaimer"));
  return true;
}

}  // namespace drelm::engine::insert
