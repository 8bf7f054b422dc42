// disclaimer_text.h - the text forms of a disclaimer: joining and splitting at the message
// markers, and the conversions the editor, the console and the engine use.
//
// A disclaimer is three texts (top, signature, bottom). People edit them as one text in which
// "{MESSAGE BODY}" stands for the sender's text and "{MESSAGE REPLY}" for the quoted earlier
// message. JoinDisclaimerTexts builds that text; SplitDisclaimerAtMarkers takes it apart again
// and works out the positioning code. The markers are found loosely (case and white space inside
// a marker do not matter), and a text that lacks a marker still keeps all of its text.
//
// The conversions take views and return owned text. Each one that the older interface knew as
// "output, size" also has a bounded form: it appends to (or replaces) the text in the buffer,
// never writes past size characters (terminator included) and returns false when a pointer is
// null or the result did not fit whole; what fitted is kept, cut only between characters.
//
// Everything that enters HTML from plain or enriched text is escaped.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace drelm::common {

// Disclaimer types, the index of the record tables.
inline constexpr int kDisclaimerPlainText = 0;
inline constexpr int kDisclaimerHtml = 1;

// Force character set values stored with a record.
inline constexpr int kForceCharsetNone = 0;
inline constexpr int kForceCharsetIso88591 = 2;
inline constexpr int kForceCharsetUtf8 = 3;

// The default of "Disclaimer size" (characters of one disclaimer text).
inline constexpr size_t kDefaultDisclaimerSize = 4096;

// DisclaimerParts - the three texts of a disclaimer and which of them are present.
// positioning: 0 bottom, 1 top, 2 signature, 3 top and bottom, 4 top and signature,
// 5 signature and bottom, 6 all three.
struct DisclaimerParts {
  std::u16string top;
  std::u16string signature;
  std::u16string bottom;
  int positioning = 0;
};

// PositioningOf - the positioning code for which texts are non-empty.
[[nodiscard]] int PositioningOf(bool top, bool signature, bool bottom) noexcept;

// JoinDisclaimerTexts - the combined text with both markers (HTML markers stand in paragraphs).
[[nodiscard]] std::u16string JoinDisclaimerTexts(int type, std::u16string_view top,
                                                 std::u16string_view signature,
                                                 std::u16string_view bottom);

// SplitDisclaimerAtMarkers - the inverse of JoinDisclaimerTexts. Without "{MESSAGE BODY}" the
// text before "{MESSAGE REPLY}" is the signature; without "{MESSAGE REPLY}" the text after the
// body marker is the bottom; with neither marker the whole text is the bottom.
[[nodiscard]] DisclaimerParts SplitDisclaimerAtMarkers(std::u16string_view combined, int type);

// HtmlToPlainText - readable plain text of HTML, wrapped at 79 columns, ending in "\r\n".
// Paragraphs and breaks become line breaks, table rows lines with their cells separated by a
// tab, list items lines of their own ("* " or "1. "); link texts are kept; every named and
// numeric character reference is decoded; script, style and head contents are dropped.
[[nodiscard]] std::u16string HtmlToPlainText(std::u16string_view html);
bool HtmlToPlainText(char16_t* out, size_t size, const char16_t* html, bool append);

// StripHtmlDocumentTags - the HTML without its document wrapper (doctype, html, head, body).
[[nodiscard]] std::u16string StripHtmlDocumentTags(std::u16string_view html);
bool StripHtmlDocumentTags(char16_t* out, size_t size, const char16_t* html);

// EnrichedTextToHtml - HTML of text/enriched (RFC 1896).
[[nodiscard]] std::u16string EnrichedTextToHtml(std::u16string_view enriched);
bool EnrichedTextToHtml(char16_t* out, size_t size, const char16_t* enriched, bool append);

// EscapeHtmlText - plain text made safe inside HTML content and quoted attributes.
[[nodiscard]] std::u16string EscapeHtmlText(std::u16string_view text);

// CharsetQuestion - asks a Yes/No question under a caption; true for Yes.
using CharsetQuestion =
    std::function<bool(std::u16string_view caption, std::u16string_view question)>;

// PromptForceCharacterSet - the character set a disclaimer's characters call for: 3 (UTF-8)
// when one is above U+00FF, 2 (ISO-8859-1) when one is in U+0080..U+00FF, 0 when nothing needs
// to change (the current setting already fits, or the person said No). With ask set and a
// question given, the person is asked first.
[[nodiscard]] int PromptForceCharacterSet(std::u16string_view text, int current, bool ask,
                                          const CharsetQuestion& question);

// Kinds of text for PlainTextToPreHtml.
inline constexpr int kPreHtmlPlain = 0;
inline constexpr int kPreHtmlHtml = 1;
inline constexpr int kPreHtmlEnriched = 2;

// PlainTextToPreHtml - appends a disclaimer as HTML: plain text escaped in a "<pre>" block and
// HTML as it is (both at most limit characters), enriched text converted. False for an
// unknown kind.
bool PlainTextToPreHtml(std::u16string& out, int kind, std::u16string_view text, size_t limit);

// BuildPreviewMessage - a whole sample message as HTML with the disclaimers in place. html says
// whether the disclaimer texts are HTML (else plain text). preview_eml is the raw text of a
// sample message file; without it a built-in plain sample letter is used.
[[nodiscard]] std::u16string BuildPreviewMessage(bool html, std::u16string_view top,
                                                 std::u16string_view signature,
                                                 std::u16string_view bottom, int positioning,
                                                 std::optional<std::string_view> preview_eml,
                                                 size_t limit = kDefaultDisclaimerSize);

// CutDisclaimerText - text shortened to at most n UTF-16 units where that cannot break it: never
// between the halves of a surrogate pair and, for HTML, never inside a tag, a comment or a
// character reference (the cut moves back to before the "<" or "&" that opened it). Text of
// n units or fewer is returned whole.
[[nodiscard]] std::u16string CutDisclaimerText(std::u16string_view text, size_t n, bool html);

// CopyToBuffer - the bounded-form helper: puts text into out (after its current text when
// append is set), terminated; false when out is null, size is 0 or the text did not fit whole.
bool CopyToBuffer(char16_t* out, size_t size, std::u16string_view text, bool append) noexcept;

}  // namespace drelm::common
