// notification_reader.h - a queued mail as Python's email package reads it (the oracle of the
// notification tests).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace drelm::engine::notify::testing {

// ReadAttachment - one attachment: file name, content type and decoded bytes.
struct ReadAttachment {
  std::string name;
  std::string type;
  std::string bytes;
};

// ReadMail - what read_notification.py printed ("-" for a missing header; body "-" when the
// mail has no text/plain part); error holds the script's output when it could not be read.
struct ReadMail {
  std::string from, to, subject, mimeVersion, messageId, date, type, body;
  int defects = -1;
  std::vector<ReadAttachment> attachments;
  std::string error;
};

// ReadNotification - raw through read_notification.py.
[[nodiscard]] ReadMail ReadNotification(std::string_view raw);

}  // namespace drelm::engine::notify::testing
