// old_disclaimer_removal.cpp - tagged and untagged removal of old disclaimers.
#include "engine/insert/old_disclaimer_removal.h"

#include <algorithm>
#include <span>
#include <vector>

#include "engine/insert/html_markers.h"
#include "engine/insert/ignorable_run.h"
#include "engine/insert/insert_text.h"

namespace drelm::engine::insert {
namespace {

constexpr size_t kNone = std::u16string_view::npos;

// LineBreakAt - the length of the line break (CR LF, LF or CR) that starts at pos, else 0.
size_t LineBreakAt(std::u16string_view text, size_t pos) noexcept {
  if (pos >= text.size()) return 0;
  if (text[pos] == u'\r') return pos + 1 < text.size() && text[pos + 1] == u'\n' ? 2 : 1;
  return text[pos] == u'\n' ? 1 : 0;
}

// LineBreakBefore - the length of the line break that ends right before pos, else 0.
size_t LineBreakBefore(std::u16string_view text, size_t pos) noexcept {
  if (pos == 0) return 0;
  if (text[pos - 1] == u'\n') return pos > 1 && text[pos - 2] == u'\r' ? 2 : 1;
  return text[pos - 1] == u'\r' ? 1 : 0;
}

// CommentBlock - "<!--kestbegin" T "-->" through "<!--kestend" T "-->", with the line
// breaks and the "<br>" that the comment form writes around them: "\r\n" before, "\r\n<br>\r\n"
// behind (a "<br>" right behind the end marker goes too).
std::optional<UntaggedMatch> CommentBlock(std::u16string_view body, std::u16string_view tag) {
  const std::u16string begin = Cat(kCommentBegin, tag, kCommentClose);
  const std::u16string end = Cat(kCommentEnd, tag, kCommentClose);
  const size_t found = FindNoCase(body, begin);
  if (found == kNone) return std::nullopt;
  const size_t endAt = FindNoCase(body, end, found + begin.size());
  if (endAt == kNone) return std::nullopt;
  const size_t from = found - LineBreakBefore(body, found);
  size_t to = endAt + end.size();
  const size_t br = to + LineBreakAt(body, to);
  if (StartsWithNoCase(body, br, u"<br>")) to = br + 4 + LineBreakAt(body, br + 4);
  return UntaggedMatch{from, to};
}

// IsTagNameChar - characters that continue a tag name or a unique tag.
bool IsTagNameChar(char16_t c) noexcept {
  return IsAsciiAlpha(c) || IsAsciiDigit(c) || c == u'-' || c == u'_' || c == u'{' || c == u'}';
}

// FindElementTag - the first "kesttag" T; with a unique tag the tag must end there, so a block
// written with a longer tag is not taken for ours.
size_t FindElementTag(std::u16string_view body, std::u16string_view tag) {
  const std::u16string needle = Cat(kElementTag, tag);
  const NeedleFinder finder(needle);
  for (size_t at = finder.Find(body); at != kNone; at = finder.Find(body, at + 1)) {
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

// ElementBlock - the element that holds "kesttag" T, with everything nested in it and the
// line breaks the element form writes around it: one before, two behind.
std::optional<UntaggedMatch> ElementBlock(std::u16string_view body, std::u16string_view tag) {
  const size_t hit = FindElementTag(body, tag);
  if (hit == kNone) return std::nullopt;
  const size_t open = body.rfind(u'<', hit);
  if (open == kNone || body.find(u'>', open) < hit) return std::nullopt;  // the tag text is not in a tag
  size_t nameEnd = open + 1;
  while (nameEnd < body.size() && IsTagNameChar(body[nameEnd])) ++nameEnd;
  if (nameEnd == open + 1) return std::nullopt;
  const std::u16string_view name = body.substr(open + 1, nameEnd - open - 1);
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
        const size_t from = open - LineBreakBefore(body, open);
        size_t to = end + LineBreakAt(body, end);
        to += LineBreakAt(body, to);
        return UntaggedMatch{from, to};
      }
    }
  }
  return std::nullopt;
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

// Step - what a matcher's reader takes from the body at one position: how many characters it
// moves over, whether they count as one character of the text (value) and where a match that
// begins with that character begins in the body.
struct Step {
  size_t length = 1;
  bool counts = false;
  char16_t value = 0;
  size_t start = 0;
};

// StreamMatch - the first match of pattern in what read yields over the body (read(i) gives
// the Step at i), with a Knuth-Morris-Pratt matcher. For each character that counts, the window
// keeps where a match through it begins, so the match's start is known when its last character
// comes; only a window the size of the pattern is kept (a ring: characters a reader passes
// over while nothing is matched need no slot).
template <class Read>
std::optional<UntaggedMatch> StreamMatch(std::u16string_view body, std::u16string_view pattern,
                                         Read read) {
  if (pattern.empty()) return std::nullopt;
  const std::vector<size_t> fail = FailureTable(pattern);
  const size_t m = pattern.size();
  std::vector<size_t> windowStart(m);  // ring of match-start candidates, by counted index
  size_t slot = 0;                     // ring slot of the current counted character
  size_t matched = 0;
  for (size_t i = 0; i < body.size();) {
    const Step step = read(i);
    i += step.length;
    if (!step.counts) continue;
    windowStart[slot] = step.start;
    while (matched > 0 && pattern[matched] != step.value) matched = fail[matched - 1];
    if (pattern[matched] == step.value) ++matched;
    slot = slot + 1 == m ? 0 : slot + 1;
    if (matched == m) return UntaggedMatch{windowStart[slot], i};  // the oldest slot: the first
  }
  return std::nullopt;
}

// PlacedStep - a character compared without case; any line break counts as one "\n".
Step PlacedStep(std::u16string_view text, size_t i) {
  const size_t lineBreak = LineBreakAt(text, i);
  if (lineBreak > 0) return {lineBreak, true, u'\n', i};
  return {1, true, FoldCase(text[i]), i};
}

// HasNonBlank - true when text holds more than white space and line breaks.
bool HasNonBlank(std::u16string_view text) {
  return text.find_first_not_of(u" \t\r\n") != std::u16string_view::npos;
}

}  // namespace

namespace {

// Matcher - one pattern's Knuth-Morris-Pratt state in a pass over the body: the ring of
// match-start candidates (see StreamMatch), the first match once found, and the pattern's
// anchor (see AnchorSkip).
struct Matcher {
  std::u16string pattern;
  std::vector<size_t> fail;
  std::vector<size_t> windowStart;
  size_t slot = 0;
  size_t matched = 0;
  size_t anchor = kNone;
  std::optional<UntaggedMatch> found;
};

// In a plain-text reading every run is one character long but "&nbsp;" and "<br>", and neither
// holds an "&" or a "<" after its first character: every "&" and "<" of a body starts a run, and
// any other position starts one unless it lies inside one of the two. So the reading can be
// taken up anywhere and read backwards, without reading the body from its start.

// InsidePlainRun - whether pos lies inside (not at the start of) a "&nbsp;" or a "<br>".
bool InsidePlainRun(std::u16string_view body, size_t pos) noexcept {
  for (size_t back = 1; back <= 5 && back <= pos; ++back) {
    const size_t at = pos - back;
    if (body[at] == u'&' && StartsWithNoCase(body, at, u"&nbsp;")) return true;
    if (back <= 3 && body[at] == u'<' && StartsWithNoCase(body, at, u"<br>")) return true;
  }
  return false;
}

// PlainRunBefore - the length of the run of a plain-text reading that ends at end, a run
// boundary past the body's start.
size_t PlainRunBefore(std::u16string_view body, size_t end) noexcept {
  if (end >= 6 && body[end - 1] == u';' && StartsWithNoCase(body, end - 6, u"&nbsp;")) return 6;
  if (end >= 4 && body[end - 1] == u'>' && StartsWithNoCase(body, end - 4, u"<br>")) return 4;
  return 1;
}

// kAnchorReach - how far into a pattern its anchor may lie: every jump reads back over as many
// significant characters as the farthest anchor lies in.
constexpr size_t kAnchorReach = 64;

// AnchorOf - the pattern's rarest ASCII unit among its first kAnchorReach (the earliest of
// equals); npos when none of them is ASCII.
size_t AnchorOf(std::u16string_view pattern) {
  size_t anchor = kNone;
  for (size_t k = 0; k < std::min(pattern.size(), kAnchorReach); ++k) {
    if (pattern[k] >= 0x80) continue;
    if (anchor == kNone || UnitRarity(pattern[k]) < UnitRarity(pattern[anchor])) anchor = k;
  }
  return anchor;
}

// AnchorSkip - how the pass over a plain-text reading moves on while no matcher is part way
// through a match: every match holds its pattern's anchor, with the significant characters
// before and after it, so the pass jumps to the next unit that folds to an anchor and has the
// right neighbours for a pattern, and takes up the reading as many significant characters
// before it as the farthest anchor lies in (no match can begin before that). Units that do not
// fold to an anchor pass at the speed of a plain scan; each character is read backwards and
// forwards at most once or twice, so the pass stays linear.
class AnchorSkip {
 public:
  // Make - nullopt when a pattern has no ASCII anchor or the anchors are too many to scan for.
  static std::optional<AnchorSkip> Make(std::span<Matcher* const> active, uint32_t flags) {
    std::u16string anchors;
    size_t reach = 0;
    for (const Matcher* m : active) {
      if (m->anchor == kNone) return std::nullopt;
      anchors.push_back(m->pattern[m->anchor]);
      reach = std::max(reach, m->anchor + 1);
    }
    auto scan = FoldedScan::Make(anchors);
    if (!scan) return std::nullopt;
    return AnchorSkip(std::move(*scan), reach, flags);
  }

  // NextHit - the first place at or after from where a match may hold its anchor; body.size()
  // when none.
  [[nodiscard]] size_t NextHit(std::u16string_view body, size_t from, std::span<Matcher* const> active) const {
    for (size_t at = scan_.Next(body, from); at < body.size(); at = scan_.Next(body, at + 1)) {
      if (Fits(body, at, active)) return at;
    }
    return body.size();
  }

  // TakeUp - where the reading is taken up for a hit: the reach's count of significant
  // characters before it, or floor (the run boundary the pass stands at) when that comes first.
  [[nodiscard]] size_t TakeUp(std::u16string_view body, size_t hit, size_t floor) const noexcept {
    size_t at = hit;
    for (size_t count = reach_; at > floor && count > 0;) {
      at -= PlainRunBefore(body, at);
      if (Significant(body, at)) --count;
    }
    return at;
  }

 private:
  AnchorSkip(FoldedScan scan, size_t reach, uint32_t flags) : scan_(std::move(scan)), reach_(reach), flags_(flags) {}

  [[nodiscard]] bool Significant(std::u16string_view body, size_t at) const noexcept {
    return MeasureIgnorableRun(body.substr(at), DisclaimerBodyType::kPlainText, flags_) < 0;
  }

  // Fits - whether the unit at at is significant where it stands and, for a pattern it is the
  // anchor of, the significant characters before and after it are the pattern's.
  [[nodiscard]] bool Fits(std::u16string_view body, size_t at, std::span<Matcher* const> active) const {
    if (InsidePlainRun(body, at) || !Significant(body, at)) return false;
    const char16_t value = FoldCase(body[at]);
    std::optional<int32_t> before, after;  // -1: none
    for (const Matcher* m : active) {
      const std::u16string& pattern = m->pattern;
      const size_t anchor = m->anchor;
      if (pattern[anchor] != value) continue;
      if (anchor > 0) {
        if (!before) before = ValueBefore(body, at);
        if (*before != pattern[anchor - 1]) continue;
      }
      if (anchor + 1 < pattern.size()) {
        if (!after) after = ValueAfter(body, at + 1);
        if (*after != pattern[anchor + 1]) continue;
      }
      return true;
    }
    return false;
  }

  // ValueBefore / ValueAfter - the folded significant character before the run boundary at or
  // from at on; -1 when none.
  [[nodiscard]] int32_t ValueBefore(std::u16string_view body, size_t at) const noexcept {
    while (at > 0) {
      at -= PlainRunBefore(body, at);
      if (Significant(body, at)) return FoldCase(body[at]);
    }
    return -1;
  }
  [[nodiscard]] int32_t ValueAfter(std::u16string_view body, size_t at) const noexcept {
    while (at < body.size()) {
      const int run = MeasureIgnorableRun(body.substr(at), DisclaimerBodyType::kPlainText, flags_);
      if (run < 0) return FoldCase(body[at]);
      at += static_cast<size_t>(run) + 1;
    }
    return -1;
  }

  FoldedScan scan_;
  size_t reach_;
  uint32_t flags_;
};

}  // namespace

// FindUntaggedDisclaimers - one pass of the reader over the body feeds every pattern's matcher;
// a match begins at its first significant character, or at the dash or underscore run that
// leads into it when those are ignored.
std::vector<std::optional<UntaggedMatch>> FindUntaggedDisclaimers(
    std::u16string_view body, std::span<const std::u16string_view> disclaimers,
    DisclaimerBodyType type, uint32_t advancedFlags) {
  std::vector<Matcher> matchers(disclaimers.size());
  std::vector<Matcher*> active;
  // While every matcher stands at its start and no lead-in is pending, the pass moves on by
  // AnchorSkip in a plain-text reading; in the others (or without anchors) it passes over each
  // character that is no pattern's first (in either case) and cannot begin a run of more than a
  // lone blank in this type and with these flags: such a character is significant and unmatched
  // everywhere, or a lone blank, and changes nothing.
  std::vector<char16_t> stops{u'<', u'&'};
  if (type == DisclaimerBodyType::kRichText) stops.insert(stops.end(), {u'\\', u'{'});
  if (advancedFlags & kIgnoreDashes) stops.push_back(u'-');
  if (advancedFlags & kIgnoreUnderscores) stops.push_back(u'_');
  for (size_t k = 0; k < disclaimers.size(); ++k) {
    Matcher& m = matchers[k];
    m.pattern = BuildPattern(disclaimers[k], type, advancedFlags);
    if (m.pattern.empty()) continue;
    m.fail = FailureTable(m.pattern);
    m.windowStart.resize(m.pattern.size());
    m.anchor = AnchorOf(m.pattern);
    const CandidateUnits variants = CaseVariants(m.pattern.front());
    stops.insert(stops.end(), variants.begin(), variants.begin() + 2);
    active.push_back(&m);
  }
  const auto anchoring = [&] {
    return type == DisclaimerBodyType::kPlainText ? AnchorSkip::Make(active, advancedFlags) : std::nullopt;
  };
  std::optional<AnchorSkip> anchored = anchoring();
  // More stops than lanes (many patterns): the reader reads every character.
  CandidateUnits units;
  units.fill(stops.front());
  const bool skipping = stops.size() <= units.size();
  std::copy_n(stops.begin(), std::min(stops.size(), units.size()), units.begin());
  const CandidateScan scan(units);
  CandidateCursor cursor(scan, body);

  size_t leadIn = kNone;  // first dash/underscore run since the last significant character
  size_t busy = 0;        // matchers part way through a match
  size_t readTo = 0;      // the pass reads on (no jump) until it is past the last anchor hit
  for (size_t i = 0; i < body.size() && !active.empty();) {
    if (anchored && leadIn == kNone && busy == 0 && i >= readTo) {
      const size_t hit = anchored->NextHit(body, i, active);
      if (hit >= body.size()) break;
      i = anchored->TakeUp(body, hit, i);
      readTo = hit + 1;
    } else if (!anchored && skipping && leadIn == kNone && busy == 0) {
      i = cursor.Next(i);
      if (i >= body.size()) break;
    }
    const int run = MeasureIgnorableRun(body.substr(i), type, advancedFlags);
    if (run >= 0) {
      const char16_t c = body[i];
      const bool leads = (c == u'-' && (advancedFlags & kIgnoreDashes)) ||
                         (c == u'_' && (advancedFlags & kIgnoreUnderscores));
      if (leads && leadIn == kNone) leadIn = i;
      i += static_cast<size_t>(run) + 1;
      continue;
    }
    const char16_t value = FoldCase(body[i]);
    const size_t start = leadIn != kNone ? leadIn : i;
    leadIn = kNone;
    ++i;
    busy = 0;
    bool anyFound = false;
    for (Matcher* m : active) {
      const size_t length = m->pattern.size();
      m->windowStart[m->slot] = start;
      while (m->matched > 0 && m->pattern[m->matched] != value) m->matched = m->fail[m->matched - 1];
      if (m->pattern[m->matched] == value) ++m->matched;
      m->slot = m->slot + 1 == length ? 0 : m->slot + 1;
      if (m->matched == length) {
        m->found = UntaggedMatch{m->windowStart[m->slot], i};
        anyFound = true;
      }
      busy += m->matched != 0 ? 1 : 0;
    }
    if (anyFound) {
      std::erase_if(active, [](const Matcher* m) { return m->found.has_value(); });
      busy = static_cast<size_t>(
          std::count_if(active.begin(), active.end(), [](const Matcher* m) { return m->matched != 0; }));
      if (anchored) anchored = anchoring();
    }
  }
  std::vector<std::optional<UntaggedMatch>> found;
  found.reserve(matchers.size());
  for (Matcher& m : matchers) found.push_back(m.found);
  return found;
}

// FindUntaggedDisclaimer - the pass with one pattern.
std::optional<UntaggedMatch> FindUntaggedDisclaimer(std::u16string_view body,
                                                    std::u16string_view disclaimer,
                                                    DisclaimerBodyType type, uint32_t advancedFlags) {
  return FindUntaggedDisclaimers(body, std::span<const std::u16string_view>(&disclaimer, 1), type,
                                 advancedFlags)
      .front();
}

// FindPlacedText - the first place where text stands in the body as the engine writes it:
// letters compared without case, any line break matching any other (a part's line breaks
// follow the part, not the disclaimer). A text of white space alone is never looked for.
std::optional<UntaggedMatch> FindPlacedText(std::u16string_view body, std::u16string_view text) {
  if (!HasNonBlank(text)) return std::nullopt;
  std::u16string pattern;
  for (size_t i = 0; i < text.size();) {
    const Step step = PlacedStep(text, i);
    pattern.push_back(step.value);
    i += step.length;
  }
  return StreamMatch(body, pattern, [&](size_t i) { return PlacedStep(body, i); });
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

// WidenOverBlankEnds - a match of the disclaimer's significant characters grown over the white
// space and line breaks the disclaimer text begins and ends with, as far as the body has the
// same around the match (line breaks of any kind alike), so that removing an old disclaimer
// takes what placing it put in.
void WidenOverBlankEnds(std::u16string_view body, std::u16string_view text, UntaggedMatch& match) {
  const size_t first = text.find_first_not_of(u" \t\r\n");
  if (first == std::u16string_view::npos) return;
  const std::u16string_view lead = text.substr(0, first);
  const std::u16string_view trail = text.substr(text.find_last_not_of(u" \t\r\n") + 1);
  for (size_t i = lead.size(); i > 0 && match.begin > 0;) {
    const size_t mine = LineBreakBefore(lead, i);
    const size_t theirs = LineBreakBefore(body, match.begin);
    if (mine > 0 && theirs > 0) {
      i -= mine;
      match.begin -= theirs;
    } else if (mine == 0 && theirs == 0 && lead[i - 1] == body[match.begin - 1]) {
      --i;
      --match.begin;
    } else {
      break;
    }
  }
  for (size_t i = 0; i < trail.size() && match.end < body.size();) {
    const size_t mine = LineBreakAt(trail, i);
    const size_t theirs = LineBreakAt(body, match.end);
    if (mine > 0 && theirs > 0) {
      i += mine;
      match.end += theirs;
    } else if (mine == 0 && theirs == 0 && trail[i] == body[match.end]) {
      ++i;
      ++match.end;
    } else {
      break;
    }
  }
}

// TakeClosingLineBreak - the line break a pass puts after a disclaimer that ends the body goes
// with the disclaimer.
void TakeClosingLineBreak(std::u16string_view body, UntaggedMatch& match) {
  const size_t closing = LineBreakAt(body, match.end);
  if (closing > 0 && match.end + closing == body.size()) match.end += closing;
}

}  // namespace

// FindOldDisclaimer - tagged forms first for HTML, then the untagged search.
std::optional<UntaggedMatch> FindOldDisclaimer(std::u16string_view body, std::u16string_view disclaimer,
                          std::optional<std::u16string_view> plainCounterpart, DisclaimerBodyType type,
                                               uint32_t position, const InsertSettings& settings,
                                               InsertSink& sink, const KnownOfBody& known) {
  const std::u16string_view positionName = PositionName(position);
  const std::u16string_view tag = settings.EffectiveUniqueTag();
  std::u16string_view searched = disclaimer;
  DisclaimerBodyType searchedType = type;

  if (type == DisclaimerBodyType::kHtml) {
    if (settings.useTaggedDisclaimers == 0) {
      if (auto block = known.noMarker ? std::nullopt : CommentBlock(body, tag)) {
        sink.LogMsg(3, u"Found and removed an old (type 1) tagged disclaimer");
        return block;
      }
      sink.LogMsg(3, Cat(u"Did not find an old (type 1) ", positionName,
                         u" HTML tagged disclaimer. Checking for plain text"));
    } else if (settings.useTaggedDisclaimers == 2) {
      if (auto block = known.noMarker ? std::nullopt : ElementBlock(body, tag)) {
        sink.LogMsg(3, u"Found and removed an old (type 2) tagged disclaimer");
        return block;
      }
      sink.LogMsg(3, Cat(u"Did not find an old (type 2) ", positionName, u" HTML tagged disclaimer",
                         plainCounterpart ? u" (checking for plain text)" : u""));
    }
    if (settings.useTaggedDisclaimers != 0 && settings.useTaggedDisclaimers != 2) {
      // Without markers an HTML disclaimer stands in the body as it was written.
      if (auto placed = FindPlacedText(body, disclaimer)) {
        TakeClosingLineBreak(body, *placed);
        sink.LogMsg(3, Cat(u"Found and removed an old ", positionName, u" HTML disclaimer"));
        return placed;
      }
    }
    if (!plainCounterpart) return std::nullopt;
    searched = *plainCounterpart;
    searchedType = DisclaimerBodyType::kPlainText;
  }

  const std::u16string_view typeName = BodyTypeDisplayName(searchedType);
  auto match = known.untagged
                   ? *known.untagged
                   : FindUntaggedDisclaimer(body, searched, searchedType, settings.advancedDuplicateRemoval);
  if (match && searchedType == DisclaimerBodyType::kRichText) WidenToRtfGroup(body, *match);
  if (match) {
    WidenOverBlankEnds(body, searched, *match);
    TakeClosingLineBreak(body, *match);
  }
  if (!match) {
    sink.LogMsg(3, Cat(u"Did not find an old ", positionName, u" ", typeName, u" disclaimer"));
    return std::nullopt;
  }
  sink.LogMsg(3, Cat(u"Found and removed an old ", positionName, u" ", typeName, u" disclaimer"));
  return match;
}

bool HasTaggedMarker(std::u16string_view body, const InsertSettings& settings) {
  const std::u16string_view tag = settings.EffectiveUniqueTag();
  if (settings.useTaggedDisclaimers == 0) return FindNoCase(body, Cat(kCommentBegin, tag, kCommentClose)) != kNone;
  if (settings.useTaggedDisclaimers == 2) return FindElementTag(body, tag) != kNone;
  return true;
}

std::optional<UntaggedSearch> UntaggedSearchOf(std::u16string_view disclaimer,
                                               std::optional<std::u16string_view> plainCounterpart,
                                               DisclaimerBodyType type) {
  if (type != DisclaimerBodyType::kHtml) return UntaggedSearch{disclaimer, type};
  if (!plainCounterpart) return std::nullopt;
  return UntaggedSearch{*plainCounterpart, DisclaimerBodyType::kPlainText};
}

// RemoveOldDisclaimers - the old disclaimer FindOldDisclaimer finds, taken out of the body.
bool RemoveOldDisclaimers(std::u16string& body, std::u16string_view disclaimer,
                          std::optional<std::u16string_view> plainCounterpart, DisclaimerBodyType type,
                          uint32_t position, const InsertSettings& settings, InsertSink& sink) {
  const auto found = FindOldDisclaimer(body, disclaimer, plainCounterpart, type, position, settings, sink);
  if (!found) return false;
  body.erase(found->begin, found->end - found->begin);
  return true;
}

}  // namespace drelm::engine::insert
