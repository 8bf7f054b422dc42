// winmail.h - messages whose body is a TNEF stream (winmail.dat), as Exchange sends them.
#pragma once

#include <string>

#include "engine/tnef/tests/tnef_fixture.h"

namespace drelm::engine::tnefmsg::testing {

// CorrelationKey - the stream's PR_TNEF_CORRELATION_KEY text, empty when it has none.
[[nodiscard]] std::string CorrelationKey(const tnef::testing::Bytes& stream);

// Winmail - a message from sender@drelm.test whose body is the stream as a base64
// "application/ms-tnef" part, with the stream's correlator in "X-MS-TNEF-Correlator:".
[[nodiscard]] std::string Winmail(const tnef::testing::Bytes& stream);

}  // namespace drelm::engine::tnefmsg::testing
