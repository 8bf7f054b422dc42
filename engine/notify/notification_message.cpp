// notification_message.cpp - the notification message through GMime.
#include "engine/notify/notification_message.h"

#include "engine/message/gmime_support.h"

namespace drelm::engine::notify {

namespace {

using message::GObjectPtr;
using message::GText;

// UnixLines - text with CR LF and lone CR made LF; the writer turns every LF into CR LF, and a
// CR left in the text would be encoded as a character of its own.
std::string UnixLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// AddressDomain - the part of an address after its last at sign ("" when it has none).
std::string AddressDomain(const std::string& address) {
  const size_t at = address.rfind('@');
  return at == std::string::npos ? std::string() : address.substr(at + 1);
}

// TextPart - the body as text/plain in the charset and transfer encoding GMime finds best.
GObjectPtr<GMimeTextPart> TextPart(std::string_view body) {
  GObjectPtr<GMimeTextPart> part(g_mime_text_part_new_with_subtype("plain"));
  const std::string text = UnixLines(body);
  g_mime_text_part_set_text(part.get(), text.c_str());
  g_mime_object_encode(GMIME_OBJECT(part.get()), GMIME_ENCODING_CONSTRAINT_7BIT);
  return part;
}

// AttachmentPart - the file as application/octet-stream in base64.
GObjectPtr<GMimePart> AttachmentPart(const NotificationAttachment& attachment) {
  GObjectPtr<GMimePart> part(g_mime_part_new_with_type("application", "octet-stream"));
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(
      attachment.bytes.data(), attachment.bytes.size()));
  GObjectPtr<GMimeDataWrapper> content(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part.get(), content.get());
  g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
  g_mime_part_set_filename(part.get(), attachment.name.c_str());
  return part;
}

}  // namespace

std::string BuildNotificationMessage(const NotificationParts& parts) {
  message::EnsureGMime();
  GObjectPtr<GMimeMessage> mail(g_mime_message_new(TRUE));
  internet_address_list_add(g_mime_message_get_from(mail.get()),
                            GObjectPtr<InternetAddress>(internet_address_mailbox_new(
                                                            nullptr, parts.from.c_str()))
                                .get());
  if (GObjectPtr<InternetAddressList> to{internet_address_list_parse(nullptr, parts.to.c_str())})
    internet_address_list_append(g_mime_message_get_to(mail.get()), to.get());
  g_mime_message_set_subject(mail.get(), parts.subject.c_str(), "utf-8");
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(mail.get(), now);
  g_date_time_unref(now);
  const std::string domain = AddressDomain(parts.from);
  GText id(g_mime_utils_generate_message_id(domain.empty() ? nullptr : domain.c_str()));
  g_mime_message_set_message_id(mail.get(), id.get());
  g_mime_object_set_header(GMIME_OBJECT(mail.get()), "MIME-Version", "1.0", nullptr);

  GObjectPtr<GMimeTextPart> text = TextPart(parts.body);
  if (!parts.attachment) {
    g_mime_message_set_mime_part(mail.get(), GMIME_OBJECT(text.get()));
  } else {
    GObjectPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(text.get()));
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(AttachmentPart(*parts.attachment).get()));
    g_mime_message_set_mime_part(mail.get(), GMIME_OBJECT(mixed.get()));
  }

  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
  g_mime_object_write_to_stream(GMIME_OBJECT(mail.get()), options, out.get());
  g_mime_format_options_free(options);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

}  // namespace drelm::engine::notify
