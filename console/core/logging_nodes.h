// logging_nodes.h - "Events and logging": CLogging, its six folders (CLoggingFolder) and the
// logging options (CLoggingSetting) with their pages.
//
// The first three folders list the engine's logging options of the working copy's Settings,
// one row each, in the vocabulary of the settings node (setting_values.h): a number shows its
// word, a choice page offers the set that the option's kind declares, and a stored number
// outside it selects nothing and is kept until an entry is chosen. The other three folders show
// the events, the log files and the statistics of the administered server; their nodes come
// from the view modules through a LoggingFolderFactory (with their lists, refreshes and timers),
// and a folder without one says it cannot be shown yet.
//
// Contract: all of it runs on the console's thread. Nothing is written while rows are built; an
// applied page writes its value with the working copy's change marks in one transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "console/core/console_module.h"
#include "console/core/delegation_base.h"
#include "console/core/setting_values.h"

namespace drelm::console {

// The folders, in the order the branch lists them.
enum class LoggingFolderType : int {
  kErrorsAndEvents = 0,
  kLogging = 1,
  kAdvanced = 2,
  kEvents = 3,
  kLogFiles = 4,
  kStatistics = 5,
};

// LoggingKind - how an option is shown and edited.
enum class LoggingKind : uint8_t {
  kOnOff = 0,
  kYesNo = 1,
  kErrorProcedure = 2,
  kAddress = 3,  // a mail address, with the directory's user picker
  kDetailSaving = 4,
  kFolder = 5,   // a folder on the mail server
  kArchive = 6,
  kExceptionReport = 7,
  kMonitorText = 8,
};

// LoggingOption - one logging option of the working copy's Settings.
struct LoggingOption {
  LoggingFolderType folder;
  const char16_t* name;
  LoggingKind kind;
  uint32_t default_number;  // the numeric kinds
  const char16_t* description;
};

// LoggingOptions - the options in the order the folders list them.
[[nodiscard]] std::span<const LoggingOption> LoggingOptions() noexcept;

// LoggingChoiceSet - the list a numeric kind offers; nothing for the text kinds.
[[nodiscard]] std::optional<ChoiceSet> LoggingChoiceSet(LoggingKind kind) noexcept;

// IsTextKind - the option holds a text (address, folder, monitored text).
[[nodiscard]] bool IsTextKind(LoggingKind kind) noexcept;

// DefaultLoggingText - the text an option shows when none is stored: the installation path for
// "Save mail details folder", that path and "Mail archive" for "Archive folder", else empty.
[[nodiscard]] std::u16string DefaultLoggingText(std::u16string_view name);

// CheckLoggingText - the refusal of a text for its kind (empty when it is taken): longer than the
// engine takes, an address that is not one, or a folder that is not an absolute path.
[[nodiscard]] std::u16string CheckLoggingText(LoggingKind kind, std::u16string_view text);

// The refresh of the log-file and statistics folders: values under Settings, and the period
// allowed (seconds). A stored period outside it is used clamped.
inline constexpr char16_t kRefreshLoggingValue[] = u"Refresh logging";
inline constexpr char16_t kRefreshCountValue[] = u"Refresh count";
inline constexpr char16_t kLogLevelValue[] = u"Log level";
inline constexpr uint32_t kRefreshCountDefault = 30;
inline constexpr uint32_t kRefreshCountMin = 5;
inline constexpr uint32_t kRefreshCountMax = 86400;
[[nodiscard]] uint32_t ClampRefreshCount(uint32_t seconds) noexcept;

// Pages and controls.
inline constexpr int kLoggingSettingPage = 320;
inline constexpr int kLoggingSettingTitle = 1101;
inline constexpr int kLoggingSettingChoice = 1102;
inline constexpr int kLoggingSettingText = 1103;
inline constexpr int kLoggingSettingPick = 1104;
inline constexpr int kLoggingGeneralPage = 321;
inline constexpr int kRefreshCheck = 1111;
inline constexpr int kRefreshEdit = 1112;
inline constexpr int kLoggingAdvancedPage = 322;
inline constexpr int kLogLevelRadio0 = 1120;  // + the level, 0 to 3

// LoggingFolderFactory - the node of the events, log-files or statistics folder; null leaves the
// folder's placeholder.
using LoggingFolderFactory = std::function<std::unique_ptr<CNodesBase>(ConsoleModule&, LoggingFolderType)>;

// CLoggingSetting - one option row.
class CLoggingSetting : public CDelegationBase {
 public:
  explicit CLoggingSetting(const LoggingOption& option);

  [[nodiscard]] const LoggingOption& Option() const noexcept { return option_; }
  [[nodiscard]] uint32_t Value() const noexcept { return value_; }
  [[nodiscard]] const std::u16string& Text() const noexcept { return text_; }
  void SetValue(uint32_t value) noexcept { value_ = value; }
  void SetText(std::u16string text) { text_ = std::move(text); }

  // GetDisplayName - the value's name, its text, its description.
  std::u16string GetDisplayName(int column) override;
  int GetBitmapIndex() override { return 20; }
  std::u16string GetHelpTopic() override { return u"settings.htm"; }
  // SaveToWorkingCopy - the value (a number, or a text for the text kinds) and the marks.
  int32_t SaveToWorkingCopy(ConsoleHost& console) override;
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;
  int32_t OnViewChange(CComponent* component, ConsoleHost& console, intptr_t argument, int mode) override;
  int32_t CreatePropertyPages(PropertyPages* pages, intptr_t handle) override;
  int32_t HasPropertySheets() override { return kSOk; }

 private:
  const LoggingOption& option_;
  uint32_t value_ = 0;
  std::u16string text_;
};

// CLoggingFolder - a folder of option rows, or the placeholder of a folder without its node.
class CLoggingFolder : public CDelegationBase {
 public:
  explicit CLoggingFolder(LoggingFolderType type) : type_(type) {}

  [[nodiscard]] LoggingFolderType Type() const noexcept { return type_; }

  std::u16string GetDisplayName(int column) override;
  int GetBitmapIndex() override;
  int GetOpenBitmapIndex() override;
  std::u16string GetHelpTopic() override { return u"logging.htm"; }
  bool IsEmptyNode() override { return false; }
  int32_t OnShow(ConsoleHost& console, bool select, ScopeItem item) override;
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;
  // OnRefresh - the rows read anew.
  int32_t OnRefresh(ConsoleHost& console) override;

  // BuildSettingItems - the option rows, read anew (nothing written).
  void BuildSettingItems();

 private:
  LoggingFolderType type_;
};

// CLogging - "Events and logging".
class CLogging : public CDelegationBase {
 public:
  explicit CLogging(ConsoleModule& module, const LoggingFolderFactory& folders = {});

  std::u16string GetDisplayName(int column) override;
  bool IsEmptyNode() override { return false; }
  int GetBitmapIndex() override { return 15; }
  int GetOpenBitmapIndex() override { return 16; }
  std::u16string GetHelpTopic() override { return u"logging.htm"; }
  int HoldsScopeChildren() override { return 1; }
  int32_t OnExpand(CComponentData& data, ConsoleHost& console, ScopeItem parent) override;
  int32_t OnShow(ConsoleHost& console, bool select, ScopeItem item) override;
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;
  int32_t CreatePropertyPages(PropertyPages* pages, intptr_t handle) override;
  int32_t HasPropertySheets() override { return kSOk; }
  int32_t OnScopePropertyChange(CComponentData* data, ConsoleHost& console) override;

  // Folder - the folder node of a type; SettingFolder - the same when it is one of ours.
  [[nodiscard]] CNodesBase* Folder(LoggingFolderType type);
  [[nodiscard]] CLoggingFolder* SettingFolder(LoggingFolderType type);

 private:
  ConsoleModule& module_;
};

}  // namespace drelm::console
