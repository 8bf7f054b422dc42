// notification_reader.cpp - see notification_reader.h.
#include "notification_reader.h"

#include <unistd.h>

#include <optional>
#include <sstream>

#include "common/codecs/base64.h"
#include "python_run.h"

namespace drelm::engine::notify::testing {

namespace {

// Puts the raw mail into a temporary file, runs read_notification.py on it and sorts the "key:
// value" lines it prints into a ReadMail. Body and attachment bytes come as base64, so their line
// ends cannot break the reading by lines; text that does not decode becomes a marker that makes a
// comparison fail visibly. When the file or the script fails, error is set and the other fields
// keep their defaults, so callers check error first.
std::string Decoded(const std::string& text) {
  if (text.empty()) return {};
  return common::Base64DecodeToString(text).value_or("<bad base64>");
}

}  // namespace

ReadMail ReadNotification(std::string_view raw) {
  ReadMail mail;
  char name[] = "/tmp/drelm-notification-XXXXXX";
  const int fd = ::mkstemp(name);
  // A short write counts as a failure too, since the script would otherwise judge a truncated
  // mail.
  if (fd < 0 || ::write(fd, raw.data(), raw.size()) != static_cast<ssize_t>(raw.size())) {
    mail.error = "cannot write the mail file";
    if (fd >= 0) ::close(fd);
    return mail;
  }
  ::close(fd);
  int exit = -1;
  const std::string out = engine::testing::RunPython(
      engine::testing::Quoted(std::string(DRELM_SOURCE_DIR) +
                              "/engine/notify/tests/read_notification.py") +
          " " + name,
      &exit);
  ::unlink(name);
  if (exit != 0) {
    mail.error = out.empty() ? "read_notification.py failed" : out;
    return mail;
  }
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // Splits at the first ": ", so "subject: Re: x" gives the key "subject" and the value "Re: x".
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon), value = line.substr(colon + 2);
    if (key == "from") mail.from = value;
    else if (key == "to") mail.to = value;
    else if (key == "subject") mail.subject = value;
    else if (key == "mime-version") mail.mimeVersion = value;
    else if (key == "message-id") mail.messageId = value;
    else if (key == "date") mail.date = value;
    else if (key == "defects") mail.defects = std::stoi(value);
    else if (key == "type") mail.type = value;
    else if (key == "body") mail.body = value == "-" ? value : Decoded(value);
    else if (key == "attachment") {
      // The value is name, type and base64 bytes, parted by tabs. With no tab at all, first + 1
      // wraps to 0 and the second search finds nothing either, so one check covers both.
      const size_t first = value.find('\t'), second = value.find('\t', first + 1);
      if (second == std::string::npos) continue;
      mail.attachments.push_back({value.substr(0, first), value.substr(first + 1, second - first - 1),
                                  Decoded(value.substr(second + 1))});
    }
  }
  return mail;
}

}  // namespace drelm::engine::notify::testing
