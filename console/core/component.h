// component.h - CComponent, one view of the console: the result pane's notifications passed on
// to nodes and the toolbar.
#pragma once

#include <memory>
#include <string>

#include "console/core/component_data.h"
#include "console/core/notification.h"

namespace drelm::console {

class CComponent {
 public:
  explicit CComponent(CComponentData& data);
  CComponent(const CComponent&) = delete;
  CComponent& operator=(const CComponent&) = delete;

  [[nodiscard]] CComponentData& Data() noexcept { return data_; }
  [[nodiscard]] ConsoleHost& Host() noexcept { return data_.Host(); }

  // Notify - the result pane's events, each to its node operation; S_FALSE for the rest.
  int32_t Notify(const Notification& note);
  // Destroy - the toolbar released. Closing one view of several leaves the working copy alone:
  // the unsent changes are offered once, when the console closes (CComponentData::Destroy).
  int32_t Destroy();
  int32_t GetResultViewType(Cookie cookie, std::u16string* view_type, long* options);
  int32_t GetDisplayInfo(Cookie cookie, int column, std::u16string* text, int* image);
  // SetControlbar - the toolbar made on the view's control bar (null: the toolbar released).
  int32_t SetControlbar(ConsoleControlbar* controlbar);
  // ControlbarNotify - selection (the node sets its buttons) and button clicks.
  int32_t ControlbarNotify(const Notification& note);

 private:
  CComponentData& data_;
  ConsoleControlbar* controlbar_ = nullptr;
  std::shared_ptr<ConsoleToolbar> toolbar_;
};

}  // namespace drelm::console
