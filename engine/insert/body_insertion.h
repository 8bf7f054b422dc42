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
#include <string>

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

}  // namespace drelm::engine::insert
