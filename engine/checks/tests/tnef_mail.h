// tnef_mail.h - messages that carry a TNEF part, for the TNEF content check.
#pragma once

#include <string>
#include <string_view>

#include "engine/tnef/tests/tnef_fixture.h"

namespace drelm::engine::checks::testing {

using tnef::testing::Bytes;

// kCorrelator - the correlator of the built streams.
inline constexpr char kCorrelator[] = "<4bf54.0@mail.example.com>";

// TnefStreamOf - a TNEF stream: version, class attribute, the message properties (the
// correlation key kCorrelator first, unless withoutKey) and the attachment attributes.
Bytes TnefStreamOf(std::string_view messageClass, tnef::testing::PropertyList properties = {},
                   const Bytes& attachments = {}, bool withoutKey = false);

// TnefAttachment - the attributes of one attachment with a long file name and data, plus more
// properties.
Bytes TnefAttachment(std::u16string_view name, std::string_view data,
                     tnef::testing::PropertyList more = {});

// TnefMail - a multipart message with a text part and the stream as a base64 winmail.dat part;
// its "X-MS-TNEF-Correlator:" is correlator (none when empty).
std::string TnefMail(const Bytes& stream, std::string_view correlator = kCorrelator);

// SharedTnef - a file of the shared TNEF samples.
Bytes SharedTnef(const std::string& name);

}  // namespace drelm::engine::checks::testing
