// root_pages.cpp - the root's page procedures.
#include "console/core/root_pages.h"

#include "common/strings/message_format.h"
#include "common/registry/registry.h"
#include "console/core/console_keys.h"
#include "console/core/directory_pickers.h"
#include "console/core/service_client.h"
#include "console/core/snapin_identity.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::console {
using platform::registry::HKEY_CURRENT_USER;
using platform::registry::HKEY_LOCAL_MACHINE;

namespace {

// Builds the root's property pages and dialogs and handles their input. General and Versions share
// one class, which refills its fields through a callback at each activation. The computer choice
// class serves both a dialog, which ends in OnOk, and a wizard page, which ends in OnWizardFinish.
// Choices reach the registry only in those closing steps: the computer under the user's Remote
// key, the delivery type in the machine-wide working copy.
constexpr char16_t kAllowChangeValue[] = u"Allow remote computer change";
constexpr char16_t kMailSmtpTypeValue[] = u"Mail SMTP type";

// The size passed on counts characters, not bytes. The buffer starts zeroed, and the result ends
// at the first zero in it.
std::u16string ReadText(const char16_t* key, const char16_t* name) {
  char16_t text[1024] = {};
  common::RegReadStringOrEmpty(HKEY_LOCAL_MACHINE, key, name, text, 1024);
  return text;
}

Control ReadOnly(int id, std::u16string label) {
  Control c = Edit(id, std::move(label));
  c.read_only = true;
  return c;
}

std::u16string VersionText(const std::array<int, 4>& v) {
  if (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0) return u"";
  char text[64];
  (void)platform::text::Format(text, sizeof text, "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
  return platform::text::Utf8ToUtf16(text);
}

// GeneralPage - pages 159 and 160, filled each time they are shown. The registration texts
// belong to the installation and never travel with a configuration, so the page shows them
// and takes no input: nothing on it can be applied.
class GeneralPage : public DialogPage {
 public:
  // The callback is kept and run at each activation, so whatever it uses must live as long as the
  // page. Both makers below capture by value for this reason.
  GeneralPage(int dialog, std::u16string title, std::function<void(DialogPage&)> fill)
      : DialogPage(dialog, std::move(title)), fill_(std::move(fill)) {}
  bool OnSetActive(PageSite&) override {
    fill_(*this);
    return true;
  }
  void OnCommand(PageSite& site, int, ControlEvent) override { site.SetChanged(true); }

 private:
  std::function<void(DialogPage&)> fill_;
};

// ComputerChoicePage - 2013 as a dialog, 2001 as the first-run page.
class ComputerChoicePage : public DialogPage {
 public:
  ComputerChoicePage(int dialog, std::u16string title, ComputerChoice choice, ServiceProbe probe)
      : DialogPage(dialog, std::move(title)), choice_(std::move(choice)), probe_(std::move(probe)) {
    Add(Label(0, u"Select the computer whose disclaimer configuration this console manages."));
    Add(Radio(kThisComputerRadio, u"This computer (the computer this console runs on)", 1));
    Add(Radio(kAnotherComputerRadio, u"Another computer:", 1));
    Add(Edit(kComputerNameEdit, u"", 253));
    Add(Button(kBrowseComputerButton, u"Browse..."));
    // Only page 2001 has this check box. That matches the closing steps: OnWizardFinish stores the
    // flag, and OnOk writes the name alone.
    if (dialog == kSelectComputerPage) {
      Add(Check(kAllowChangeCheck, u"Allow the selected computer to be changed when the console starts"));
    }
  }

  void OnInit(PageSite&) override {
    SetChecked(choice_.local ? kThisComputerRadio : kAnotherComputerRadio, true);
    SetChecked(kAllowChangeCheck, choice_.allow_change);
    // A stored name outweighs the local flag: with local true and the name mail01, the second
    // radio is the one checked last.
    if (!choice_.name.empty()) {
      SetText(kComputerNameEdit, choice_.name);
      SetChecked(kAnotherComputerRadio, true);
    }
    // Has to come after the radios are set, because it reads them to decide what is enabled.
    EnableName();
  }

  bool OnSetActive(PageSite& site) override {
    site.SetWizardButtons(wizard::kFinish);
    return true;
  }

  void OnCommand(PageSite& site, int control, ControlEvent event) override {
    // Typing in the name field needs no handling here, since the text is read only on OK or
    // Finish.
    if (event != ControlEvent::kClicked) return;
    if (control == kThisComputerRadio || control == kAnotherComputerRadio) {
      SetChecked(control, true);
      EnableName();
    } else if (control == kBrowseComputerButton) {
      std::u16string name;
      // When the picker gives no name, the text already in the field stays.
      if (GetDnsHostName(site.Host(), &name)) SetText(kComputerNameEdit, name);
    }
  }

  // Checks the form of the name, then the service, and writes last, so a refused choice leaves the
  // registry unchanged. For this computer the name stays empty and both checks are skipped.
  bool OnOk(PageSite& site) override {
    std::u16string name;
    if (!Checked(kThisComputerRadio)) {
      name = Text(kComputerNameEdit);
      // Must come before the pipe path is built: the accepted characters include no backslash, so
      // the name cannot add parts to that path.
      if (!IsValidComputerName(name)) {
        ConsoleMessageBoxAndLog(site.Host(), u"Enter the name of the computer to manage: letters, digits, '.' and '-'.",
                                kConsoleCaption, mb::kOk | mb::kIconError);
        return false;
      }
      const std::string pipe = "\\\\" + platform::text::Utf16ToUtf8(name) + "\\pipe\\" + kServicePipeName;
      // Without a probe the name is accepted on its form alone.
      if (probe_ && !probe_(pipe)) {
        ConsoleMessageBoxAndLog(site.Host(), ServiceDownText(name), kConsoleCaption, mb::kOk | mb::kIconError);
        return false;
      }
    }
    // An empty name is written too, and it replaces the remote name stored earlier when the choice
    // goes back to this computer.
    return common::RegWriteString(HKEY_CURRENT_USER, kRemoteKey, kRemoteAdminComputerValue, name.c_str()) == 1;
  }

  // Unlike OnOk, this makes no probe and shows no message; a name with other characters just
  // returns false.
  bool OnWizardFinish(PageSite&) override {
    const std::u16string name = Checked(kThisComputerRadio) ? std::u16string() : Text(kComputerNameEdit);
    if (!name.empty() && !IsValidComputerName(name)) return false;
    // The flag is written only after the name was stored. If the second write fails, the new name
    // stays beside the old flag and the result is false.
    return common::RegWriteString(HKEY_CURRENT_USER, kRemoteKey, kRemoteAdminComputerValue, name.c_str()) == 1 &&
           common::RegWriteDword(HKEY_CURRENT_USER, kRemoteKey, kAllowChangeValue,
                                 Checked(kAllowChangeCheck) ? 1 : 0) == 1;
  }

 private:
  // Needed after each change of the radios. It switches the field and the button together and
  // leaves the typed text alone.
  void EnableName() {
    const bool another = Checked(kAnotherComputerRadio);
    Enable(kComputerNameEdit, another);
    Enable(kBrowseComputerButton, another);
  }

  ComputerChoice choice_;
  ServiceProbe probe_;
};

// DeliveryTypeDialog - 2021 over the working copy's own "Mail SMTP type" (the engine reads it from the
// product key itself, where an update copies it).
class DeliveryTypeDialog : public DialogPage {
 public:
  DeliveryTypeDialog() : DialogPage(kDeliveryTypeDialog, u"Delivery type") {
    Add(Label(0, u"Choose the mail the disclaimers are added to."));
    Add(Radio(kExternalOnlyRadio, u"External mail only", 1));
    Add(Radio(kInternalExternalRadio, u"Internal and external mail", 1));
  }
  void OnInit(PageSite&) override {
    // A missing value reads as 2, which selects external mail only. So does any other number
    // except 0.
    initial_ = common::RegReadDword(HKEY_LOCAL_MACHINE, kWorkingKey, kMailSmtpTypeValue, 2);
    SetChecked(initial_ != 0 ? kExternalOnlyRadio : kInternalExternalRadio, true);
  }
  void OnCommand(PageSite&, int control, ControlEvent) override {
    if (control == kExternalOnlyRadio || control == kInternalExternalRadio) SetChecked(control, true);
  }
  bool OnOk(PageSite& site) override {
    const uint32_t chosen = Checked(kExternalOnlyRadio) ? 2 : 0;
    // Compares the choice, not the number: a stored 1 with external mail still chosen is no
    // change, so the 1 stays and is not rewritten as 2.
    if ((chosen != 0) == (initial_ != 0)) return true;
    if (common::RegWriteDword(HKEY_LOCAL_MACHINE, kWorkingKey, kMailSmtpTypeValue, chosen) != 1) return false;
    // With the update value at 0 or missing there is nothing to ask, and the dialog is done once
    // the type is written.
    if (common::RegReadDword(HKEY_LOCAL_MACHINE, kWorkingKey, kUpdateSettingsValue, 0) == 0) return true;
    return site.Host().MessageBox(u"Changing the delivery type requires updating the current configuration data. "
                                  u"Would you like to update the current configuration data?",
                                  kConsoleCaption, mb::kYesNo | mb::kIconQuestion) == mb::kIdYes;
  }

 private:
  // The number as OnInit found it, kept so that OnOk can tell whether the choice changed.
  uint32_t initial_ = 2;
};

}  // namespace

// Looks at characters and length only, not at the parts between the dots. Letters are ASCII only:
// mail-01.example passes, while an empty name, mail_01 or 254 characters fail.
bool IsValidComputerName(std::u16string_view name) noexcept {
  if (name.empty() || name.size() > 253) return false;
  for (char16_t c : name) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
                    c == u'-';
    if (!ok) return false;
  }
  return true;
}

// The computer and state are copied in when the page is made and stay the same for its life, while
// the registry texts are read again at each activation.
std::unique_ptr<DialogPage> MakeGeneralPage(GeneralPageData data) {
  auto page = std::make_unique<GeneralPage>(kGeneralPage, u"General", [data](DialogPage& p) {
    p.SetText(kUserNameControl, ReadText(kWorkingKey, u"User name"));
    p.SetText(kCompanyControl, ReadText(kWorkingKey, u"Company name"));
    // Insert 1 is the name and inserts 2 to 4 are the numbers, so the text ends in "version
    // 4.1.0". If formatting fails, the field is empty.
    p.SetText(kVersionControl,
              common::FormatMessageText<char16_t>(std::u16string_view(u"%1 version %2!d!.%3!d!.%4!d!"),
                                                  std::u16string(u"Drelm Disclaimer"), 4, 1, 0)
                  .value_or(u""));
    p.SetText(kComputerControl, data.computer);
    p.SetText(kStateControl, data.state);
  });
  page->Add(ReadOnly(kUserNameControl, u"User name:"));
  page->Add(ReadOnly(kCompanyControl, u"Company name:"));
  page->Add(ReadOnly(kVersionControl, u"Version:"));
  page->Add(ReadOnly(kComputerControl, u"Computer:"));
  page->Add(ReadOnly(kStateControl, u"Disclaimer service:"));
  return page;
}

std::unique_ptr<DialogPage> MakeVersionsPage(bool remote, FileVersionReader read_version) {
  auto page = std::make_unique<GeneralPage>(kVersionsPage, u"Versions", [remote, read_version](DialogPage& p) {
    struct File {
      int control;
      const char* name;
      // Marks the console's own entry, whose version comes from ConsoleFileVersion and not from a
      // file in the folder.
      bool own;
    } files[] = {{kConsoleVersionControl, "brenfold", true},
                 {kEngineVersionControl, "libcorvane.so", false},
                 {kServiceVersionControl, "harnwick", false},
                 {kAgentVersionControl, "lornda.dll", false}};
    const std::u16string folder = ReadText(kProductKey, kInstallationPathValue);
    for (const File& file : files) {
      // Without an installation path all four fields read Unknown, the console's own included.
      // With a path, a version that could not be read leaves its field empty instead.
      if (folder.empty()) {
        p.SetText(file.control, u"Unknown");
        continue;
      }
      std::u16string text;
      if (file.own) {
        text = VersionText(ConsoleFileVersion());
      } else if (!remote && read_version) {
        // Files are read only when the console manages this computer, because the path names a
        // folder there. The separator is added only if needed: /opt/app and /opt/app/ both give
        // /opt/app/libcorvane.so.
        std::string path = platform::text::Utf16ToUtf8(folder);
        if (!path.empty() && path.back() != '/') path += '/';
        if (auto version = read_version(path + file.name)) text = VersionText(*version);
      }
      p.SetText(file.control, text);
    }
  });
  page->Add(ReadOnly(kConsoleVersionControl, u"Console (brenfold):"));
  page->Add(ReadOnly(kEngineVersionControl, u"Engine (corvane):"));
  page->Add(ReadOnly(kServiceVersionControl, u"Service (harnwick):"));
  page->Add(ReadOnly(kAgentVersionControl, u"Routing agent (lornda):"));
  // About this console: what it is, who makes it, which version.
  page->Add(Label(0, kAboutName));
  page->Add(Label(0, kSnapinDescription));
  page->Add(Label(0, std::u16string(u"Provider: ") + kSnapinProvider));
  page->Add(Label(0, u"Console version: " + GetSnapinVersion()));
  return page;
}

std::unique_ptr<DialogPage> MakeComputerChoiceDialog(ComputerChoice choice, ServiceProbe probe) {
  return std::make_unique<ComputerChoicePage>(kComputerChoiceDialog, u"Connect to another computer", std::move(choice),
                                              std::move(probe));
}

std::unique_ptr<DialogPage> MakeSelectComputerPage(ComputerChoice choice) {
  // No probe is passed, since the Finish step does not use one.
  return std::make_unique<ComputerChoicePage>(kSelectComputerPage, u"Select Computer", std::move(choice), nullptr);
}

std::unique_ptr<DialogPage> MakeDeliveryTypeDialog() { return std::make_unique<DeliveryTypeDialog>(); }

}  // namespace drelm::console
