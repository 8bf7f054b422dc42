// settings_node.h - CSettings and CSetting: the engine options of the working copy, one row
// each, and the node's own pages for the reply separators, the duplicate-removal flags and the
// SMTP service.
//
// The rows are read anew from the working copy every time the node is shown; nothing is
// written while they are built. A row's page checks what it is given (see setting_values.h)
// and keeps the sheet open on a refusal; an accepted Apply writes the value together with the
// working copy's change marks in one store transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "console/core/console_module.h"
#include "console/core/delegation_base.h"
#include "console/core/setting_values.h"

namespace drelm::console {

// Dialogs and controls of the settings pages.
inline constexpr int kSettingPage = 301;         // "Setting Property Page"
inline constexpr int kSettingNameEdit = 1001;
inline constexpr int kSettingDescription = 1002;
inline constexpr int kSettingChoice = 1003;
inline constexpr int kSettingText = 1004;
inline constexpr int kAdvancedGeneralPage = 302;  // "General": reply separators and flags
inline constexpr int kReplySeparatorsEdit = 1011;
inline constexpr int kIgnoreDashesCheck = 1012;
inline constexpr int kIgnoreUnderscoresCheck = 1013;
inline constexpr int kIgnoreHtmlCheck = 1014;
inline constexpr int kSmtpPage = 303;  // "SMTP"
inline constexpr int kUseSmtpChoice = 1021;

// The values of the node's own pages.
inline constexpr char16_t kReplySeparatorsValue[] = u"Reply separators";
inline constexpr char16_t kDuplicateRemovalValue[] = u"Advanced plain text duplicate removal";
inline constexpr char16_t kUseSmtpServiceValue[] = u"Use SMTP service";
inline constexpr char16_t kUniqueTagValue[] = u"Unique tag";

// The service's answers to the SMTP test.
inline constexpr char16_t kSmtpTestFailedText[] =
    u"Failed to connect to the SMTP service using 'localhost:25'.\nTo check access to your SMTP server, test the "
    u"connection with 'telnet localhost 25'.";
inline constexpr char16_t kServiceNotRunningText[] =
    u"Failed to get the service state. Is the Drelm Disclaimer Com (HARNWICK) service running?";

// CSetting - one option row.
class CSetting : public CDelegationBase {
 public:
  explicit CSetting(const SettingOption& option);

  [[nodiscard]] const SettingOption& Option() const noexcept { return option_; }
  [[nodiscard]] uint32_t Value() const noexcept { return value_; }
  [[nodiscard]] const std::u16string& Text() const noexcept { return text_; }
  void SetValue(uint32_t value) noexcept { value_ = value; }
  void SetText(std::u16string text) { text_ = std::move(text); }

  std::u16string GetDisplayName(int column) override;
  std::string_view GetNodeType() override;
  int GetBitmapIndex() override { return 20; }
  std::u16string GetHelpTopic() override { return u"settings.htm"; }
  // SaveToWorkingCopy - the value (and, for "Use a unique tag" = Yes, a "Unique tag" when none
  // is stored yet) and the change marks, together.
  int32_t SaveToWorkingCopy(ConsoleHost& console) override;
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;
  // OnViewChange - the row shown again (its page saved it already).
  int32_t OnViewChange(CComponent* component, ConsoleHost& console, intptr_t argument, int mode) override;
  // OnRefresh - every view selects the settings node again, which reads the rows anew.
  int32_t OnRefresh(ConsoleHost& console) override;
  int32_t CreatePropertyPages(PropertyPages* pages, intptr_t handle) override;
  int32_t HasPropertySheets() override { return kSOk; }

 private:
  const SettingOption& option_;
  uint32_t value_ = 0;  // choice kinds, numbers and the duplicate-tag mode
  std::u16string text_;
};

// CSettings - the scope node.
class CSettings : public CDelegationBase {
 public:
  explicit CSettings(ConsoleModule& module);

  std::u16string GetDisplayName(int column) override;
  bool IsEmptyNode() override { return false; }
  std::string_view GetNodeType() override;
  int GetBitmapIndex() override { return 19; }
  std::u16string GetHelpTopic() override { return u"settings.htm"; }
  int32_t OnExpand(CComponentData& data, ConsoleHost& console, ScopeItem parent) override;
  int32_t OnShow(ConsoleHost& console, bool select, ScopeItem item) override;
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;
  int32_t CreatePropertyPages(PropertyPages* pages, intptr_t handle) override;
  int32_t HasPropertySheets() override { return kSOk; }
  int32_t OnScopePropertyChange(CComponentData* data, ConsoleHost& console) override;

  // BuildSettingItems - the rows made anew from the working copy (nothing written).
  void BuildSettingItems();

 private:
  ConsoleModule& module_;
};

}  // namespace drelm::console
