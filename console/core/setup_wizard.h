// setup_wizard.h - the set-up wizard: mail domains, the default external and internal
// disclaimers, archiving, the administrator's address and the disclaimer users, gathered in a
// scratch key and copied over the working copy on Finish.
//
// Every Next and Back writes the page into the scratch key, so a cancelled wizard shows the
// same values when it runs again. The disclaimer list is numbered so that the internal text
// always stays reachable: record 0 holds the external text, record 1 the internal one, and
// "Count" is 2 whenever internal disclaimers are on (the external one is then switched off
// through "Add to external mail", not by dropping its record), 1 for external only, 0 for none.
#pragma once

#include <string>

#include "console/core/console_module.h"
#include "console/core/dialog_page.h"

namespace drelm::console {

inline constexpr char16_t kWizardScratchKey[] = u"Software\\Hollinar\\Drelm Disclaimer\\WIZTKEST";

// Pages and controls.
inline constexpr int kSetupStartPage = 156;
inline constexpr int kSetupStartText = 1030;
inline constexpr int kSetupDomainPage = 205;
inline constexpr int kSetupDomainEdit = 1012;
inline constexpr int kSetupAddDomainButton = 1034;
inline constexpr int kSetupDomainCount = 1170;
inline constexpr int kSetupExternalPage = 208;
inline constexpr int kSetupInternalPage = 209;
inline constexpr int kSetupExternalCheck = 1043;
inline constexpr int kSetupInternalCheck = 1044;
inline constexpr int kSetupDisclaimerText = 1013;
inline constexpr int kSetupArchivingPage = 211;
inline constexpr int kSetupArchiveCheck = 1038;
inline constexpr int kSetupArchiveFolderCheck = 1041;
inline constexpr int kSetupArchiveCopyCheck = 1042;
inline constexpr int kSetupArchiveFolder = 1024;
inline constexpr int kSetupArchiveAddress = 1025;
inline constexpr int kSetupArchiveAddressPick = 1046;
inline constexpr int kSetupAdminPage = 210;
inline constexpr int kSetupAdminAddress = 1037;
inline constexpr int kSetupAdminPick = 1045;
inline constexpr int kSetupGroupPage = 214;
inline constexpr int kSetupGroupCheck = 1106;
inline constexpr int kSetupGroupList = 1104;
inline constexpr int kSetupGroupPick = 1105;
inline constexpr int kSetupSummaryPage = 207;
inline constexpr int kSetupSummaryText = 1033;

// The texts a new configuration starts with.
extern const char16_t kDefaultExternalDisclaimer[];
extern const char16_t kDefaultInternalDisclaimer[];

// AddSetupWizardPages - the wizard's eight pages.
void AddSetupWizardPages(ConsoleModule& module, PropertyPages* pages);

// SetupWizardSummary - the summary page's text, from the scratch key.
[[nodiscard]] std::u16string SetupWizardSummary();

}  // namespace drelm::console
