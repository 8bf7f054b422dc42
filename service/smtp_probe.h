// smtp_probe.h - is an SMTP server answering? A session opened and closed again.
//
// ProbeSmtpServer connects to host:port, reads the server's greeting (a "220" reply, possibly
// of several lines), greets it with EHLO (HELO when refused), says QUIT and closes. Every wait
// is bounded (10 s per step); the error text names the step that failed.
#pragma once

#include <string>

namespace drelm::service {

// ProbeSmtpServer - true when the session opened; false with the error text.
bool ProbeSmtpServer(const std::string& host, int port, const std::string& greeting, std::string* error);

}  // namespace drelm::service
