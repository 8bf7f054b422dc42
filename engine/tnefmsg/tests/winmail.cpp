// winmail.cpp - see winmail.h.
#include "engine/tnefmsg/tests/winmail.h"

#include <string_view>

#include "common/codecs/base64.h"

namespace drelm::engine::tnefmsg::testing {

using tnef::testing::Bytes;

namespace {

std::string Base64Lines(std::string_view bytes) {
  const std::string encoded = common::Base64EncodeToString(bytes);
  std::string out;
  for (size_t i = 0; i < encoded.size(); i += 76) out += encoded.substr(i, 76) + "\r\n";
  return out;
}

}  // namespace

std::string CorrelationKey(const Bytes& stream) {
  tnef::TnefStream decoded;
  if (tnef::testing::Decode(stream, decoded, 0, 1) != 0) return {};
  const auto* values = tnef::TnefFindMapiProperty(&decoded.messageProperties, tnef::kPrTnefCorrelationKey);
  if (!values || values->empty()) return {};
  std::string key(values->front().data.begin(),
                  values->front().data.begin() + values->front().size);
  while (!key.empty() && key.back() == '\0') key.pop_back();
  return key;
}

std::string Winmail(const Bytes& stream) {
  std::string message =
      "From: sender@drelm.test\r\nTo: reader@example.org\r\nSubject: TNEF sample\r\n"
      "MIME-Version: 1.0\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
      "Content-Transfer-Encoding: base64\r\n";
  const std::string key = CorrelationKey(stream);
  if (!key.empty()) message += "X-MS-TNEF-Correlator: " + key + "\r\n";
  return message + "\r\n" +
         Base64Lines(std::string_view(reinterpret_cast<const char*>(stream.data()), stream.size()));
}

}  // namespace drelm::engine::tnefmsg::testing
