// notification_message.h - the complete message of one engine notification, built by GMime.
//
// A notification is a short text from the manager address, optionally with a failed message
// attached. It is built whole here and handed to the mail queue as it stands, so the sender
// only relays bytes: headers encoded where they are not ASCII, a body in the encoding GMime
// finds best for it, the attachment in base64 so every byte of the failed message (8-bit text,
// bare line ends, long lines) arrives as it was. Lines end in CR LF.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace drelm::engine::notify {

// NotificationAttachment - a file carried by the notification.
struct NotificationAttachment {
  std::string name;         // UTF-8 file name
  std::string_view bytes;   // the file's content, not owned
};

// NotificationParts - what the message says; texts are UTF-8.
struct NotificationParts {
  std::string from;  // the sender's address
  std::string to;    // an address list as it would stand in a To header
  std::string subject;
  std::string body;  // plain text; CR LF, LF and CR line ends are all taken as line ends
  std::optional<NotificationAttachment> attachment;
};

// BuildNotificationMessage - the message of parts: a text/plain body alone, or
// multipart/mixed with the body and the attachment as application/octet-stream.
[[nodiscard]] std::string BuildNotificationMessage(const NotificationParts& parts);

}  // namespace drelm::engine::notify
