// component_data.h - CComponentData, the console's scope side: the root node, the console mode
// decided at start, and the tree's notifications passed on to nodes.
//
// Construction asks the administered computer's service whether it answers, reads the
// configuration into the working copy when it does, and from what it found sets the console
// mode: 2 (choose a computer) on a computer without a full installation, 0 (set-up wizard)
// when the working copy has no mail domains, 3 otherwise. Then the root is built by the
// caller's factory, told whether the service answered.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/core/console_module.h"
#include "console/core/nodes_base.h"
#include "console/core/notification.h"

namespace drelm::console {

class CComponent;

// RootFactory - builds the root node; the argument tells whether the service answered.
using RootFactory = std::function<std::unique_ptr<CNodesBase>(bool service_answered)>;

class CComponentData {
 public:
  CComponentData(ConsoleModule& module, const RootFactory& make_root);
  ~CComponentData();
  CComponentData(const CComponentData&) = delete;
  CComponentData& operator=(const CComponentData&) = delete;

  [[nodiscard]] ConsoleModule& Module() noexcept { return module_; }
  [[nodiscard]] ConsoleHost& Host() noexcept { return module_.Host(); }
  [[nodiscard]] CNodesBase* Root() noexcept { return root_.get(); }
  // NodeOf - the node of a cookie: 0 the root, kNoCookie and unknown cookies none. The tree is
  // searched; a cookie is never taken for an address.
  [[nodiscard]] CNodesBase* NodeOf(Cookie cookie);

  // Initialize - the root lets the tree's image list load its images.
  int32_t Initialize(ConsoleImageList& scope_images);
  // CreateComponent - a new view bound to this object.
  std::unique_ptr<CComponent> CreateComponent();
  // Notify - expand, property change and view change; S_FALSE for the rest.
  int32_t Notify(const Notification& note);
  // Destroy - the console closes: the unsent changes are offered to the service (and the
  // working copy removed when there are none), once however often it is called.
  int32_t Destroy();

  int32_t GetDisplayInfo(Cookie cookie, std::u16string* name, int* image);
  int32_t CreatePropertyPages(Cookie cookie, PropertyPages* pages, intptr_t handle);
  int32_t QueryPagesFor(Cookie cookie);
  int32_t GetWatermarks(Cookie cookie, Watermarks* marks);
  int32_t AddMenuItems(Cookie cookie, std::vector<MenuItem>* items, long allowed);
  int32_t Command(Cookie cookie, int command);
  [[nodiscard]] const std::u16string& GetHelpTopic() const noexcept { return module_.HelpFile(); }

 private:
  ConsoleModule& module_;
  std::unique_ptr<CNodesBase> root_;
  bool destroyed_ = false;
};

}  // namespace drelm::console
