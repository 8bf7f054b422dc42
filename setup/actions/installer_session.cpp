// installer_session.cpp - the callbacks of a TesselInstaller behind InstallerSession.
#include "setup/actions/installer_session.h"

namespace drelm::setup::actions {

std::string InstallerSession::GetProperty(const char* name) const {
  if (installer_ == nullptr || installer_->getProperty == nullptr) return {};
  const char* value = installer_->getProperty(installer_->context, name);
  // Copied at once, because the host's text is valid only until its next call; null becomes an
  // empty text.
  return value != nullptr ? value : "";
}

bool InstallerSession::SetProperty(const char* name, std::string_view value) const {
  if (installer_ == nullptr || installer_->setProperty == nullptr) return false;
  // A string_view need not end in a NUL, which the C callback relies on.
  const std::string text(value);
  return installer_->setProperty(installer_->context, name, text.c_str()) == 0;
}

void InstallerSession::Message(std::string_view text, uint32_t flags) const {
  if (installer_ == nullptr || installer_->message == nullptr) return;
  const std::string copy(text);
  // For example, kIconError 0x10 is sent as 0x02000010, a warning kind.
  installer_->message(installer_->context, InstallerMessageKind(flags), copy.c_str());
}

}  // namespace drelm::setup::actions
