// domain_nodes.h - CDomainServers, its "External" and "Internal" folders and their rows, the
// domain pages and the new-domain wizard.
//
// Both folders list the same records of the working copy's Domains, each with its own side's
// values (external: "Enabled", "PlainText", "HTML" and their variants; internal: the same with
// "_IN"). A page writes only the values it shows, and a deleted domain is removed in the store
// with the later ones moved down, so the other side's values and values the console does not
// know always survive. Disclaimer lists map each entry to the record's own index, so a record
// without a name never shifts the choice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/core/console_module.h"
#include "console/core/delegation_base.h"

namespace drelm::console {

// Menu commands.
inline constexpr int kCommandNewDomain = 4;
inline constexpr int kCommandEnableDomain = 5;
inline constexpr int kCommandDisableDomain = 6;
// Wizard pages and their controls.
inline constexpr int kDomainStartPage = 401;
inline constexpr int kDomainNamePage = 402;
inline constexpr int kDomainNameField = 1201;
inline constexpr int kExternalDisclaimerPage = 403;
inline constexpr int kInternalDisclaimerPage = 404;
inline constexpr int kSideEnableCheck = 1211;
inline constexpr int kPlainChoice = 1212;
inline constexpr int kHtmlChoice = 1213;
inline constexpr int kDomainSummaryPage = 405;
inline constexpr int kDomainSummaryField = 1231;
// Domain pages.
inline constexpr int kDomainGeneralPage = 410;
inline constexpr int kDomainDescriptionField = 1241;
inline constexpr int kDomainStatusChoice = 1242;
inline constexpr int kDomainImportancePage = 411;
inline constexpr int kDomainSensitivityPage = 412;
// A variant's check box is 1250 + 3 * variant; its two lists follow it.
inline constexpr int kVariantControlBase = 1250;

// DisclaimerChoice - a drop-down of disclaimers: the words and the record index of each entry.
struct DisclaimerChoice {
  std::vector<std::u16string> words;
  std::vector<int32_t> indexes;
  int selected = -1;
  bool enabled = true;
};
// MakeDisclaimerChoice - "None" then every named record of the type; only "Not defined"
// (disabled) when the type has none. current selects its entry (none for an index without one).
[[nodiscard]] DisclaimerChoice MakeDisclaimerChoice(int type, int32_t current);
// FillDisclaimerChoice - a drop-down of the page filled with MakeDisclaimerChoice; and
// ReadDisclaimerChoice - the record index of the entry chosen there (-1 without disclaimers,
// current when nothing is chosen).
void FillDisclaimerChoice(DialogPage& page, int control, int type, int32_t current);
[[nodiscard]] int32_t ReadDisclaimerChoice(const DialogPage& page, int control, int type, int32_t current);
// AddVariantPages - the "Importance" and "Sensitivity" pages of the record at key on a side (1
// external, 0 internal: the "_IN" names): per variant its own-choice flag and two disclaimers.
// Domains and user-defined groups (with side 1) share them.
void AddVariantPages(CDelegationBase& row, const std::u16string& key, int side, PropertyPages* pages);
// DisclaimerNameForIndex - the column text of a choice: "Not defined" without disclaimers or
// for an index past them, "None" for -1, else the record's name.
[[nodiscard]] std::u16string DisclaimerNameForIndex(int type, int32_t index);

// CheckDomainName - a typed domain made ready to store: spaces and a leading "@" dropped,
// then a host name ("example.com": labels of letters, digits and '-'). The name, or the
// refusal in refusal.
[[nodiscard]] std::u16string CheckDomainName(std::u16string_view typed, std::u16string* refusal);

// DomainValueName - a side's value name: base ("Enabled", "PlainText", "HTML") + "_IN" on the
// internal side + the variant's suffix.
[[nodiscard]] std::u16string DomainValueName(std::u16string_view base, int side, int variant);

// DomainSummary - the wizard's summary text.
struct DomainWizardChoices {
  std::u16string domain;
  bool external = true;
  std::u16string external_plain, external_html;
  bool internal = false;
  std::u16string internal_plain, internal_html;
};
[[nodiscard]] std::u16string DomainSummary(const DomainWizardChoices& choices);

class CDomainFolder;

// CDomainServer - one domain on one side.
class CDomainServer : public CDelegationBase {
 public:
  CDomainServer(CDomainFolder& folder, int index);

  std::u16string GetDisplayName(int column) override;
  std::string_view GetNodeType() override;
  int GetBitmapIndex() override { return 9; }
  std::u16string GetHelpTopic() override { return u"domains.htm"; }
  int32_t OnRename(ConsoleHost& console, std::u16string_view name) override;
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;
  int32_t OnRefresh(ConsoleHost& console) override;
  int32_t OnDelete(ConsoleHost& console) override;
  int32_t OnViewChange(CComponent* component, ConsoleHost& console, intptr_t argument, int mode) override;
  int32_t CreatePropertyPages(PropertyPages* pages, intptr_t handle) override;
  int32_t HasPropertySheets() override { return kSOk; }
  int32_t OnAddMenuItems(std::vector<MenuItem>* items, long allowed) override;
  int32_t OnMenuCommand(CComponentData& data, ConsoleHost& console, int command) override;

  [[nodiscard]] CDomainFolder& Folder() noexcept { return folder_; }
  [[nodiscard]] std::u16string Key() const;
  // Reload - the row's values read anew.
  void Reload();

 private:
  CDomainFolder& folder_;
  std::u16string name_;
  std::u16string description_;
  uint32_t enabled_ = 0;
  int32_t plain_ = -1;
  int32_t html_ = -1;
};

// CDomainFolder - "External" (side 1) or "Internal" (side 0).
class CDomainFolder : public CDelegationBase {
 public:
  explicit CDomainFolder(int side) : side_(side) {}

  std::u16string GetDisplayName(int column) override;
  bool IsEmptyNode() override;
  std::string_view GetNodeType() override;
  int GetBitmapIndex() override { return side_ == 1 ? 26 : 25; }
  int GetOpenBitmapIndex() override { return GetBitmapIndex(); }
  std::u16string GetHelpTopic() override { return u"domains.htm"; }
  int32_t OnShow(ConsoleHost& console, bool select, ScopeItem item) override;
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;

  [[nodiscard]] int Side() const noexcept { return side_; }
  // Disabled - the side adds no disclaimers ("Add to external/internal mail" off, or internal
  // mail is not handled by the delivery type).
  [[nodiscard]] bool Disabled();
  void LoadDomains();
  void ReselectFolder(ConsoleHost& console);

 private:
  int side_;
};

// CDomainServers - "Domains": the two folders and the new-domain wizard.
class CDomainServers : public CDelegationBase {
 public:
  explicit CDomainServers(ConsoleModule& module);

  std::u16string GetDisplayName(int column) override;
  std::string_view GetNodeType() override;
  int GetBitmapIndex() override { return 8; }
  std::u16string GetHelpTopic() override { return u"domains.htm"; }
  int HoldsScopeChildren() override { return 1; }
  bool IsEmptyNode() override { return false; }
  int32_t OnExpand(CComponentData& data, ConsoleHost& console, ScopeItem parent) override;
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;
  int32_t CreatePropertyPages(PropertyPages* pages, intptr_t handle) override;
  int32_t HasPropertySheets() override { return kSOk; }
  int32_t GetWatermarks(Watermarks* marks) override;
  int32_t OnAddMenuItems(std::vector<MenuItem>* items, long allowed) override;
  int32_t OnMenuCommand(CComponentData& data, ConsoleHost& console, int command) override;

  // AddDomain - the wizard's record written with the change marks in one transaction.
  bool AddDomain(ConsoleHost& console, const std::u16string& domain, bool external, int32_t plain, int32_t html,
                 bool internal, int32_t internal_plain, int32_t internal_html);

 private:
  ConsoleModule& module_;
};

}  // namespace drelm::console
