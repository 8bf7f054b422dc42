// parser_input.h - the bytes GMime is given to parse (internal to engine/mime).
//
// GMime makes an object of every header field and every part it reads, while the engine reads
// no more of a message than the content fields (and MIME-Version) of the parts its walk
// reaches, and the walk takes at most kMaxMimeParts parts. For a message that would make GMime
// build far more than that, GMime reads a copy in which
//  - a long run of the message's other header fields reads as one field, named as the run's
//    first, with an empty value: the rest of the run, to its last line end, is cut out;
//  - a multipart of more parts than the walk takes reads as a multipart of one part. When it
//    is closed and its first part's fields end in a blank line, that part is its first field,
//    which loses its first letter, and an empty body: the rest, to the closing delimiter line,
//    is cut out. Else its delimiter lines but the first and the closing one lose their first
//    "-", and the header fields of its first part their first letter.
// A message that is one part (no multipart, no message inside) reads with its body cut out when
// the body is large: GMime would only scan it for its end. GMime must then read the copy as one
// part; where it does not, the message object parses the original instead.
// The copy is no larger than the original, nor is anything GMime makes of it (a run of a
// message's worth of fields is no field of that size). Every offset GMime gives is one in the
// copy, which InOriginal places in the original, and the message object still reads every
// byte it keeps from the original. It puts the number of parts back into each such multipart
// as one placeholder part, left alone, in each place: the walks pass the multipart's parts
// over as before, the body pass still finds too many of them. Where GMime's reading of the
// copy is not the one planned, the message object parses the original instead.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/message/gmime_support.h"

namespace drelm::engine::mime::detail {

// HiddenMultipart - a multipart whose parts GMime does not see in the copy.
struct HiddenMultipart {
  size_t start = 0;  // the first byte of its header block
  size_t parts = 0;  // its parts by the MIME rules
  std::string boundary;
};

// Cut - bytes of the original the copy leaves out: original[start, start + length).
struct Cut {
  size_t start = 0;
  size_t length = 0;
  size_t before = 0;  // the bytes the cuts before this one leave out
};

struct ParserInput {
  message::GObjectPtr<GMimeStream> stream;  // the copy; null when GMime reads the original
  std::vector<HiddenMultipart> hidden;      // in document order
  std::vector<Cut> cuts;                    // in document order
  bool bodyCut = false;                     // the message's own body is cut out

  // InOriginal - the place in the original of offset in the copy (a negative one, which
  // names no place, as it is).
  [[nodiscard]] gint64 InOriginal(gint64 offset) const noexcept;
};

// MakeParserInput - what GMime is to read for the message original.
[[nodiscard]] ParserInput MakeParserInput(std::string_view original);

}  // namespace drelm::engine::mime::detail
