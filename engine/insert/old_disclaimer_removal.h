// old_disclaimer_removal.h - removing disclaimers that an earlier pass left in a body.
//
// A reply carries the quoted earlier message, often with the disclaimer this engine (or a peer
// installation) added to it; without removal every round trip would add one more. HTML
// disclaimers are found by their markers (comment or div form, see html_markers.h), or, written
// without markers, as they were written; plain-text disclaimers - and HTML disclaimers that are
// not found so - by an untagged search that compares only the significant characters of the
// disclaimer with those of the body, so that re-wrapped, re-indented or HTML-ised copies are
// found too. What is removed is what placing the disclaimer put in: the markers with the line
// breaks they are written with, and the white space the disclaimer text begins and ends with,
// so a pass over the engine's own output gives that output again. The untagged search runs over a
// filtered view of the body with a linear string search (overlapping partial matches are not
// lost) and keeps only a window the size of the pattern, so large bodies cost linear time and
// no copy; in a plain-text reading it moves from one place of a rare unit of the disclaimers to
// the next, so that a body without them is passed at the speed of a plain scan.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/insert/insert_types.h"

namespace drelm::engine::insert {

// UntaggedMatch - the span that an untagged search found: [begin, end).
struct UntaggedMatch {
  size_t begin = 0;
  size_t end = 0;
};

// FindUntaggedDisclaimer - the first place where the significant characters of the disclaimer
// occur in the body (the span grows back over a dash or underscore run that leads into it when
// those are ignored); nullopt when none or when the disclaimer has no significant character.
[[nodiscard]] std::optional<UntaggedMatch> FindUntaggedDisclaimer(std::u16string_view body,
                                                                  std::u16string_view disclaimer,
                                                                  DisclaimerBodyType type,
                                                                  uint32_t advancedFlags);

// FindUntaggedDisclaimers - FindUntaggedDisclaimer for each disclaimer, all in one pass over
// the body: the answers are those of the searches one by one.
[[nodiscard]] std::vector<std::optional<UntaggedMatch>> FindUntaggedDisclaimers(
    std::u16string_view body, std::span<const std::u16string_view> disclaimers,
    DisclaimerBodyType type, uint32_t advancedFlags);

// FindPlacedText - the first place where text stands in the body as the engine writes it
// (letters compared without case, any line break matching any other); nullopt when none or
// when text is only white space.
[[nodiscard]] std::optional<UntaggedMatch> FindPlacedText(std::u16string_view body,
                                                          std::u16string_view text);

// KnownOfBody - what searches shared by several FindOldDisclaimer calls over the same body
// found beforehand: untagged, when given, is what FindUntaggedDisclaimer answers for the text
// the untagged search looks for (UntaggedSearchOf); noMarker says the body holds no marker of
// the tagged form in use (HasTaggedMarker), so no tagged block can be found.
struct KnownOfBody {
  std::optional<std::optional<UntaggedMatch>> untagged;
  bool noMarker = false;
};

// FindOldDisclaimer - the span of the one old disclaimer RemoveOldDisclaimers would take out of
// the body (with its log lines); nullopt when there is none. The body is only read.
[[nodiscard]] std::optional<UntaggedMatch> FindOldDisclaimer(
    std::u16string_view body, std::u16string_view disclaimer,
    std::optional<std::u16string_view> plainCounterpart, DisclaimerBodyType type, uint32_t position,
    const InsertSettings& settings, InsertSink& sink = NoOpSink(), const KnownOfBody& known = {});

// HasTaggedMarker - whether an HTML body holds the opening marker of the tagged form the
// settings use (true for the forms without markers, which are searched otherwise).
[[nodiscard]] bool HasTaggedMarker(std::u16string_view body, const InsertSettings& settings);

// UntaggedSearch - the text the untagged search of FindOldDisclaimer looks for and the rules it
// reads the body by; nullopt when it makes none (an HTML body without a plain counterpart).
struct UntaggedSearch {
  std::u16string_view text;
  DisclaimerBodyType type;
};
[[nodiscard]] std::optional<UntaggedSearch> UntaggedSearchOf(
    std::u16string_view disclaimer, std::optional<std::u16string_view> plainCounterpart,
    DisclaimerBodyType type);

// RemoveOldDisclaimers - remove at most one old disclaimer from the body. plainCounterpart is
// the plain-text form of the same disclaimer for HTML bodies (nullopt otherwise); position is 1
// top, 2 signature, 0 bottom (for log lines). Returns true when a block was removed.
bool RemoveOldDisclaimers(std::u16string& body, std::u16string_view disclaimer,
                          std::optional<std::u16string_view> plainCounterpart,
                          DisclaimerBodyType type, uint32_t position, const InsertSettings& settings,
                          InsertSink& sink = NoOpSink());

}  // namespace drelm::engine::insert
