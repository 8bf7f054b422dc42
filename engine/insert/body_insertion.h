// body_insertion.h - placing a disclaimer into one body text.
//
// `AddDisclaimerToBody` is the one place where a body is rewritten: old disclaimers are removed,
// then the top text goes before the sender's text, the signature text where the quoted earlier
// message begins (the first reply separator, else after the text), and the bottom text at the
// end; HTML bodies keep their document around the disclaimers (inside "<body ...>" ...
// "</body>") and every HTML disclaimer carries its markers; the new body ends with a line break
// (one is added only when it has none). The new body is built in one buffer
// sized up front. Its size is then checked exactly against the old body plus what was added;
// any mismatch is a failure and the caller gets its body back as it was, so a body is never
// handed on with text lost. Rich-text bodies go to the rich-text path of the callouts.
//
// Results: kDisclaimerAdded, kNothingAdded (exempt text, no disclaimer, nothing handled) or
// kEFail (also for a rich-text body that is not well-formed RTF). The body is replaced in place only on kDisclaimerAdded, and with kNothingAdded after
// old disclaimers were removed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/insert/insert_types.h"

namespace drelm::engine::insert {

// AddDisclaimerToBody - place the texts of record recordIndex (for the body type) into body.
[[nodiscard]] HResult AddDisclaimerToBody(std::u16string& body, const DisclaimerTexts& texts,
                                          int32_t recordIndex, const MailDetails& details,
                                          DisclaimerBodyType type, const InsertContext& context);

// AddOutcome - the result of CreateAndAddDisclaimer with the chosen record's index (-1 none)
// and its "Force character set".
struct AddOutcome {
  HResult result = kNothingAdded;
  int32_t index = -1;
  uint32_t forceCharacterSet = 0;
};

// CreateAndAddDisclaimer - build the texts for the message, then add them to the body.
[[nodiscard]] AddOutcome CreateAndAddDisclaimer(std::u16string& body, const MailDetails& details,
                                                DisclaimerBodyType type, const InsertContext& context);

// NarrowBody - a plain-text or HTML body held as 8-bit text: bytes whose every byte is one
// character (U+0000-U+00FF: ASCII in a charset that reads it so, or ISO-8859-1), or, with utf8,
// valid UTF-8 (without a byte order mark); and encode, which gives the bytes a text placed into
// it is written as for a "Force character set" value: nullopt when the text cannot be written
// so beside the body's own bytes (its charset cannot hold it, or its line breaks would join the
// body's).
struct NarrowBody {
  std::string_view bytes;
  bool utf8 = false;
  std::function<std::optional<std::string>(std::u16string_view text, uint32_t forceCharacterSet)> encode;
};

// NarrowPiece - bytes that go into a narrow body at offset at.
struct NarrowPiece {
  size_t at = 0;
  std::string bytes;
};

// NarrowOutcome - CreateAndAddDisclaimerToNarrow's outcome. When a disclaimer was added, either
// pieces holds what goes into the bytes (in body order, the closing line break included), or,
// when the body took the UTF-16 path, wide holds the new text.
struct NarrowOutcome {
  AddOutcome outcome;
  std::vector<NarrowPiece> pieces;
  std::optional<std::u16string> wide;
};

// CreateAndAddDisclaimerToNarrow - CreateAndAddDisclaimer for a narrow body, with the same
// result, log lines and counts. The body is read as 8-bit text: the searches for old
// disclaimers (and, in HTML, for the markers of tagged ones and for the body tags) run over it
// a window at a time, widened into one small buffer (a window is cut at a line's end and
// reaches back over more significant characters than any disclaimer holds, so every match lies
// whole in one); the reply separator is looked for in the same windows (plain text) or in
// pieces of the HTML content cut where its walk over lines and tags stands; the disclaimers are
// then encoded once and spliced in. Whatever that reading cannot settle - an old disclaimer or
// a marker found, a NUL, a line longer than a window, an exempt text to check, a body dump, a
// text encode refuses, an HTML body to repair or without markers to search by, a "<body" tag
// without ">" - sends the body whole through the UTF-16 path.
[[nodiscard]] NarrowOutcome CreateAndAddDisclaimerToNarrow(const NarrowBody& body, const MailDetails& details,
                                                           DisclaimerBodyType type, const InsertContext& context);

// SetNarrowWindow - the window (in characters) the narrow reading widens at a time; returns the
// one before. Tests make it small to cut bodies into many windows.
size_t SetNarrowWindow(size_t characters) noexcept;

}  // namespace drelm::engine::insert
