// notification.h - what a view or the tree tells the controller.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/core/console_host.h"

namespace drelm::console {

// ConsoleEvent - the events the controller passes on to nodes.
enum class ConsoleEvent {
  kAddImages,
  kButtonClick,
  kContextHelp,
  kDblClick,
  kDelete,
  kExpand,
  kPropertyChange,
  kRefresh,
  kRename,
  kSelect,
  kShow,
  kViewChange,
  kActivate,  // one of the events no node handles
};

// kNoCookie - a notification that names no node.
inline constexpr Cookie kNoCookie = ~Cookie{0};

// Notification - an event with the node's cookie (0: the root) and its two numbers:
//   kSelect: argument = scope flag in the low word, select flag in the high word;
//   kShow: argument = select flag, parameter = scope item;
//   kExpand, kAddImages: parameter = the scope item;
//   kPropertyChange: parameter = the cookie of the node that changed;
//   kViewChange: argument = the argument given with the change, parameter = the hint;
//   kButtonClick: parameter = the command;
//   kRename: text = the new name.
struct Notification {
  ConsoleEvent event = ConsoleEvent::kActivate;
  Cookie cookie = kNoCookie;
  intptr_t argument = 0;
  intptr_t parameter = 0;
  std::u16string_view text = {};
  ConsoleImageList* images = nullptr;
};

// LowWord / HighWord - the two flags packed in a selection's argument.
[[nodiscard]] constexpr bool LowWord(intptr_t value) noexcept { return (value & 0xFFFF) != 0; }
[[nodiscard]] constexpr bool HighWord(intptr_t value) noexcept { return ((value >> 16) & 0xFFFF) != 0; }

}  // namespace drelm::console
