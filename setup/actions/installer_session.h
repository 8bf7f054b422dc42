// installer_session.h - the running installation that an installer action works in.
//
// tessel-setup (or any other host) describes the installation to the library as a
// TesselInstaller: a plain C record of three callbacks and their context, so that no C++ type
// crosses the library's boundary. The library side wraps it in InstallerSession. Properties
// are UTF-8 texts; a message has the installer's kind (user message 0x03000000, warning
// 0x02000000) plus the message-box flags.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

extern "C" {
struct TesselInstaller {
  // getProperty - the property's value (empty when it has none); the text stays valid until the
  // next call.
  const char* (*getProperty)(void* context, const char* name);
  // setProperty - 0 when the property was set.
  int32_t (*setProperty)(void* context, const char* name, const char* value);
  // message - shows a message of a kind.
  void (*message)(void* context, uint32_t kind, const char* text);
  void* context;
};
}

namespace drelm::setup::actions {

// Message-box flags the actions use, and the installer's message kinds.
inline constexpr uint32_t kIconError = 0x10;
inline constexpr uint32_t kIconWarning = 0x30;
inline constexpr uint32_t kIconInformation = 0x40;
inline constexpr uint32_t kMessageUser = 0x03000000;
inline constexpr uint32_t kMessageWarning = 0x02000000;

// Action results.
inline constexpr uint32_t kActionSuccess = 0;
inline constexpr uint32_t kActionFatal = 1603;

// InstallerMessageKind - the message kind for message-box flags: a warning when any of the icon
// bits 0x30 is set, else a user message; the flags ride along.
[[nodiscard]] constexpr uint32_t InstallerMessageKind(uint32_t flags) noexcept {
  return ((flags & 0x30u) != 0 ? kMessageWarning : kMessageUser) + flags;
}

// InstallerSession - the installation as the actions see it (a null installer has no
// properties and takes no messages).
class InstallerSession {
 public:
  explicit InstallerSession(TesselInstaller* installer) noexcept : installer_(installer) {}
  [[nodiscard]] std::string GetProperty(const char* name) const;
  [[nodiscard]] bool SetProperty(const char* name, std::string_view value) const;
  // Message - InstallerMessage: the text with the kind for flags.
  void Message(std::string_view text, uint32_t flags) const;

 private:
  TesselInstaller* installer_;
};

}  // namespace drelm::setup::actions
