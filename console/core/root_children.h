// root_children.h - the nodes directly below the root, and what the root asks of them.
//
// The root makes its children through RootChildren, one factory per child in the tree's
// order. The nodes of the configuration and of the operations each come with their own module;
// until a module is there its factory makes a FolderNode: the child's name, image and help
// topic, and a message view that says the branch cannot be shown in this console yet.
//
// The mail-servers child carries the engine state the root polls (EngineStateHolder).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "console/core/console_module.h"
#include "console/core/delegation_base.h"

namespace drelm::console {

// EngineStateHolder - a node that shows the engine's state (the mail-servers node).
class EngineStateHolder {
 public:
  virtual ~EngineStateHolder() = default;
  // The state last seen (EngineState; 5 when none was read).
  [[nodiscard]] virtual int32_t StoredEngineState() const = 0;
  // StoreEngineState - a new state: the node keeps it and sets its images and buttons again.
  virtual void StoreEngineState(int32_t state) = 0;
  // ChangeEngineState - start (0), stop (1), pause (2) or restart (3) the engine.
  virtual void ChangeEngineState(int operation) = 0;
};

// EngineStateIcon - the icon of a state: 0 107, 1 108, 2 106, 3 109, 4 104, 8 105, other 103.
[[nodiscard]] int EngineStateIcon(int32_t state) noexcept;
// EngineStateText - the word for a state: STOPPED, PAUSED, RUNNING, "RUNNING *", ENGINE MISSING
// (4), ERROR (5), WAITING, RESTARTING, REQUIRES UPDATING (8), else "unknown".
[[nodiscard]] std::u16string EngineStateText(int32_t state);

// FolderNode - a child whose own module is not there yet.
class FolderNode : public CDelegationBase {
 public:
  FolderNode(ConsoleModule& module, std::u16string name, int image, std::u16string help_topic);
  std::u16string GetDisplayName(int column) override;
  int GetBitmapIndex() override { return image_; }
  std::u16string GetHelpTopic() override { return help_topic_; }
  int32_t OnShow(ConsoleHost& console, bool select, ScopeItem item) override;
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;

 protected:
  ConsoleModule& module_;

 private:
  std::u16string name_;
  int image_;
  std::u16string help_topic_;
};

// RootChildren - the factories of the root's children, in the tree's order. A factory that is
// empty makes no child.
struct RootChildren {
  std::function<std::unique_ptr<CNodesBase>(ConsoleModule&)> mail_servers;
  std::function<std::unique_ptr<CNodesBase>(ConsoleModule&)> domains;
  std::function<std::unique_ptr<CNodesBase>(ConsoleModule&)> disclaimers;
  std::function<std::unique_ptr<CNodesBase>(ConsoleModule&)> settings;
  std::function<std::unique_ptr<CNodesBase>(ConsoleModule&)> groups;
  std::function<std::unique_ptr<CNodesBase>(ConsoleModule&)> logging;
  std::function<std::unique_ptr<CNodesBase>(ConsoleModule&)> cluster;
  // The set-up wizard's pages, added to the root's sheet in the wizard mode.
  std::function<void(ConsoleModule&, PropertyPages*)> wizard_pages;
};

// DefaultRootChildren - the children this console has.
[[nodiscard]] RootChildren DefaultRootChildren();

}  // namespace drelm::console
