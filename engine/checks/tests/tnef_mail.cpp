// tnef_mail.cpp - TNEF-carrying test messages.
#include "engine/checks/tests/tnef_mail.h"

#include "common/codecs/base64.h"

namespace drelm::engine::checks::testing {

using tnef::testing::Le32;
using tnef::testing::PropertyList;
using tnef::testing::StreamBuilder;
using tnef::testing::Text;
using tnef::testing::Utf16;

Bytes TnefStreamOf(std::string_view messageClass, PropertyList properties,
                   const Bytes& attachments, bool withoutKey) {
  PropertyList message;
  if (!withoutKey) message.Variable(0x007F0102u, Text(std::string(kCorrelator) + '\0'));
  Bytes list = message.Build();
  // Join the two lists: one count, then the key and the caller's properties.
  const Bytes more = properties.Build();
  const auto countOf = [](const Bytes& b) {
    return static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
  };
  const uint32_t count = countOf(list) + countOf(more);
  Bytes joined = Le32(count);
  joined.insert(joined.end(), list.begin() + 4, list.end());
  joined.insert(joined.end(), more.begin() + 4, more.end());
  Bytes stream = StreamBuilder()
                     .Attr(1, tnef::attTnefVersion, Le32(0x00010000))
                     .Attr(1, tnef::attMessageClass, Text(std::string(messageClass) + '\0'))
                     .Attr(1, tnef::attMsgProps, joined)
                     .Build();
  stream.insert(stream.end(), attachments.begin(), attachments.end());
  return stream;
}

Bytes TnefAttachment(std::u16string_view name, std::string_view data, PropertyList more) {
  more.Variable(0x3707001Fu, Utf16(name));
  // An attachment continues the stream: rendering, data, properties.
  StreamBuilder attributes(Bytes{});
  attributes.Attr(2, tnef::attAttachRendData, Bytes(14, 0))
      .Attr(2, tnef::attAttachData, Text(data))
      .Attr(2, tnef::attAttachment, more.Build());
  return attributes.Build();
}

std::string TnefMail(const Bytes& stream, std::string_view correlator) {
  const std::string encoded = common::Base64EncodeToString(
      std::string_view(reinterpret_cast<const char*>(stream.data()), stream.size()));
  std::string mail = "From: Alice <alice@example.com>\r\nTo: carol@customer.net\r\n"
                     "Subject: TNEF\r\nMIME-Version: 1.0\r\n";
  if (!correlator.empty()) mail += "X-MS-TNEF-Correlator: " + std::string(correlator) + "\r\n";
  mail += "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
          "--b1\r\nContent-Type: text/plain\r\n\r\nBody text\r\n"
          "--b1\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\n";
  for (size_t i = 0; i < encoded.size(); i += 76) mail += encoded.substr(i, 76) + "\r\n";
  mail += "--b1--\r\n";
  return mail;
}

Bytes SharedTnef(const std::string& name) {
  return tnef::testing::ReadFileBytes(tnef::testing::CorpusDir() + "/" + name);
}

}  // namespace drelm::engine::checks::testing
