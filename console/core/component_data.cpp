// component_data.cpp - the console mode at start and the scope side's notifications.
#include "console/core/component_data.h"

#include <array>

#include "common/strings/message_format.h"
#include "common/service/pipe_client.h"
#include "common/registry/registry.h"
#include "console/core/component.h"
#include "console/core/console_keys.h"
#include "console/core/service_client.h"
#include "console/core/transfer_client.h"
#include "platform/text/utf.h"

namespace drelm::console {
using platform::registry::HKEY_LOCAL_MACHINE;

namespace {

// HelpFilePath - "Installation path" followed by "Disclaimer.chm".
std::u16string HelpFilePath() {
  char16_t path[260] = {};
  common::RegReadStringOrEmpty(HKEY_LOCAL_MACHINE, kProductKey, kInstallationPathValue, path, 260);
  std::u16string help = path;
  // Adds a separator only where one is missing: "C:/App" and "C:/App/" both give
  // "C:/App/Disclaimer.chm". An empty path gets none, which leaves the bare file name.
  if (!help.empty() && help.back() != u'/' && help.back() != u'\\') help += u'/';
  return help + u"Disclaimer.chm";
}

}  // namespace

// The order matters: the service's answer decides whether a configuration is fetched, the fetched
// copy decides the mode, and the root is made last.
CComponentData::CComponentData(ConsoleModule& module, const RootFactory& make_root) : module_(module) {
  module_.SetActivityNote("component data");
  // A missing value reads as 0, so the computer counts as not fully installed.
  const bool full = common::RegReadDword(HKEY_LOCAL_MACHINE, kProductKey, kFullInstallationValue, 0) != 0;
  std::u16string computer;
  const bool local = GetRemoteAdminComputer(&computer, false);
  std::string pipe;
  (void)BuildServicePipeName(&pipe);

  const bool answered = ServiceAnswers(pipe, common::kPipeClientTimeoutMs);
  module_.SetServiceAnswered(answered);
  if (!answered) {
    // With a remote computer, or a full local installation, the administrator is told and the mode
    // stays as the module had it.
    if (!local) {
      ConsoleMessageBoxAndLog(module_.Host(), ServiceDownText(computer), kConsoleCaption, mb::kOk | mb::kIconError);
    } else if (full) {
      ConsoleMessageBoxAndLog(module_.Host(),
                              u"Failed to get the service state. Is the Drelm Disclaimer Com (HARNWICK) service running?",
                              kConsoleCaption, mb::kOk | mb::kIconError);
    } else {
      (void)common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kWorkingKey);
      // A local computer without a full installation has no service to expect, so no box appears;
      // the working copy is dropped and the mode set instead.
      module_.SetMode(ConsoleMode::kNoConfiguration);
    }
  } else if (RetrieveConfigurationData(module_, false, false)) {
    if (local && !full) {
      (void)common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kWorkingKey);
      module_.SetMode(ConsoleMode::kNoConfiguration);
    } else {
      // Reads the working copy just retrieved, not the live key. A Count of 2 gives kNormal; 0 or
      // a missing value gives kNoDomains.
      const bool domains = common::RegReadDword(HKEY_LOCAL_MACHINE, kWorkingDomainsKey, kCountValue, 0) != 0;
      module_.SetMode(domains ? ConsoleMode::kNormal : ConsoleMode::kNoDomains);
    }
  }

  // Built after the mode is set, so a factory that consults the module sees the mode decided
  // above.
  root_ = make_root(answered);
  module_.SetHelpFile(HelpFilePath());
  module_.ReadSeparators();
}

CComponentData::~CComponentData() = default;

// The pointer returned is borrowed from the tree and must not be kept across a call that may
// delete nodes. Before the root exists, every cookie gives null.
CNodesBase* CComponentData::NodeOf(Cookie cookie) {
  if (!root_ || cookie == kNoCookie) return nullptr;
  if (cookie == 0) return root_.get();
  return root_->FindByCookie(cookie);
}

int32_t CComponentData::Initialize(ConsoleImageList& scope_images) {
  if (!root_) return kSFalse;
  return root_->OnAddImages(scope_images, 0);
}

// The view keeps a reference to this object, so it must be destroyed before this object is.
std::unique_ptr<CComponent> CComponentData::CreateComponent() {
  module_.SetActivityNote("component");
  return std::make_unique<CComponent>(*this);
}

int32_t CComponentData::Notify(const Notification& note) {
  switch (note.event) {
    case ConsoleEvent::kExpand: {
      CNodesBase* node = NodeOf(note.cookie);
      return node ? node->OnExpand(*this, Host(), note.parameter) : kSFalse;
    }
    case ConsoleEvent::kPropertyChange: {
      // A property change carries its node in the parameter, as in CComponent::Notify, but goes to
      // the scope-side handler.
      CNodesBase* node = NodeOf(static_cast<Cookie>(note.parameter));
      return node ? node->OnScopePropertyChange(this, Host()) : kSFalse;
    }
    case ConsoleEvent::kViewChange:
      return kSOk;
    default:
      return kSFalse;
  }
}

int32_t CComponentData::Destroy() {
  // The flag is set before the update runs, so a second call made during it returns at once. The
  // update's result is dropped, and closing reports success either way.
  if (destroyed_) return kSOk;
  destroyed_ = true;
  (void)UpdateConfigurationData(module_, true, true);
  return kSOk;
}

int32_t CComponentData::GetDisplayInfo(Cookie cookie, std::u16string* name, int* image) {
  CNodesBase* node = NodeOf(cookie);
  // Unlike the view's GetDisplayInfo, an unknown cookie is reported as S_FALSE; name and image
  // stay untouched.
  if (!node) return kSFalse;
  *name = node->GetDisplayName(0);
  *image = node->GetBitmapIndex();
  return kSOk;
}

int32_t CComponentData::CreatePropertyPages(Cookie cookie, PropertyPages* pages, intptr_t handle) {
  CNodesBase* node = NodeOf(cookie);
  return node ? node->CreatePropertyPages(pages, handle) : kSFalse;
}

// The node's own answer is returned as it stands, and an unknown cookie reads as having no pages.
int32_t CComponentData::QueryPagesFor(Cookie cookie) {
  CNodesBase* node = NodeOf(cookie);
  return node ? node->HasPropertySheets() : kSFalse;
}

int32_t CComponentData::GetWatermarks(Cookie cookie, Watermarks* marks) {
  CNodesBase* node = NodeOf(cookie);
  return node ? node->GetWatermarks(marks) : kSFalse;
}

int32_t CComponentData::AddMenuItems(Cookie cookie, std::vector<MenuItem>* items, long allowed) {
  CNodesBase* node = NodeOf(cookie);
  return node ? node->OnAddMenuItems(items, allowed) : kSFalse;
}

// A menu command hands the node this object, while a toolbar command in
// CComponent::ControlbarNotify hands it the view.
int32_t CComponentData::Command(Cookie cookie, int command) {
  CNodesBase* node = NodeOf(cookie);
  return node ? node->OnMenuCommand(*this, Host(), command) : kSFalse;
}

}  // namespace drelm::console
