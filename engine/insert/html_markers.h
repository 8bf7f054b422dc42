// html_markers.h - the markers around HTML disclaimers, and the repair of HTML document tags.
//
// Every HTML disclaimer is wrapped so that a later pass (here or on another server) can find
// and remove it exactly: "Use tagged disclaimers" 0 writes comment markers
// ("<!--kestbegin" T "-->" ... "<!--kestend" T "-->"), 2 a div with the id "kesttag" T, 1 no
// markers. T is the unique tag when one is in use, else empty. The marker texts are part of the
// mail format shared with other installations and must not change.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/insert/insert_types.h"

namespace drelm::engine::insert {

// Marker stems; T follows each directly.
inline constexpr std::u16string_view kCommentBegin = u"<!--kestbegin";
inline constexpr std::u16string_view kCommentEnd = u"<!--kestend";
inline constexpr std::u16string_view kCommentClose = u"-->";
inline constexpr std::u16string_view kElementTag = u"kesttag";

// InsertTaggedHtmlDisclaimer - append the begin marker of the configured form, the text and the
// end marker to out; returns the characters appended.
size_t InsertTaggedHtmlDisclaimer(std::u16string& out, std::u16string_view text,
                                  const InsertSettings& settings);

// FixHtmlFlags - bit 1 adds missing html and body tags.
inline constexpr uint32_t kFixDocumentTags = 1;

// FixHtmlBody - with kFixDocumentTags, add "<html>" and "<body>" in front and "</body>" and
// "</html>" behind where they are missing (opening tags with attributes count as present);
// returns the characters added.
size_t FixHtmlBody(std::u16string& body, uint32_t flags, InsertSink& sink = NoOpSink());

}  // namespace drelm::engine::insert
