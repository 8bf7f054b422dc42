// log_files_view.h - the "Log files" folder: the engine's daily logs of the administered
// computer, each one viewed as it is read and deleted.
//
// The list is read from the log folder itself when this computer is administered, else from
// the service ("L"). Viewing and deleting always go through the service ("L" + name, "LX" +
// path), which serves only the log folder's "ds*.log" files.
//
// What the service sends is not trusted: an entry whose name after the last separator is not a
// plain "ds*.log" name is dropped, and only that base name is used from then on (a view asks
// for it, a delete names it in the log folder). A log is shown with the date its name gives
// ("dsYYMMDD.log"), or with its name when it gives none.
//
// Today's log cannot be deleted: the engine is writing to it, and removing it would lose the
// lines written after the delete until the next day. The console refuses before asking the
// service (which refuses too, by its own clock).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/core/console_host.h"
#include "console/core/console_module.h"
#include "console/core/delegation_base.h"
#include "console/core/logging_refresh.h"

namespace drelm::console {

// The view command of a log and the folder's refresh timer.
inline constexpr int kCommandViewLog = 7;
inline constexpr int kLogFilesTimer = 2;

// LogFileEntry - one log: its base name and size in bytes.
struct LogFileEntry {
  std::string name;
  uint64_t size = 0;
};

// LogFileBaseName - the base name of a path the list gave (after the last "\" or "/"), when it
// is a plain "ds*.log" name; empty otherwise.
[[nodiscard]] std::string LogFileBaseName(std::string_view path);

// LogFileDateText - "%A %d of %B %Y" of the local date a "dsYYMMDD.log" name gives (year
// 2000 + YY); the name itself when it gives no valid date.
[[nodiscard]] std::u16string LogFileDateText(std::string_view name);

// IsCurrentLogName - whether name is the log of the day of now (local date).
[[nodiscard]] bool IsCurrentLogName(std::string_view name, std::time_t now);

// LogSizeText - a size in bytes as the list shows it ("812 bytes", "1.4 KB", "52.3 MB").
[[nodiscard]] std::u16string LogSizeText(uint64_t size);

// ListLogFiles - the logs, sorted by name: from folder when local, else over pipe. 0, or the
// step that failed ("local find", "connection", "write", "read") with the system's text.
struct LogListFailure {
  std::u16string step;
  std::u16string reason;
};
[[nodiscard]] bool ListLogFiles(bool local, const std::string& folder, std::string_view pipe,
                                std::vector<LogFileEntry>* logs, LogListFailure* failure);

// LogFileSource - the text of a log read over pipe ("L" + name): every piece as it arrives; a
// failure ends the text with "Failed to retrieve the log file (%1 error). %2" and the source
// answers false.
[[nodiscard]] ConsoleHost::TextSource LogFileSource(std::string pipe, std::string name);

// DeleteLogFile - "LX" with the log's name (the service takes it in its log folder); 0 with
// the service's status and text, or the Win32 code of a call that failed.
[[nodiscard]] uint32_t DeleteLogFile(std::string_view pipe, const std::string& name, int32_t* status,
                                     std::string* reply);

class CLogFilesFolder;

// CLogFile - one log.
class CLogFile : public CDelegationBase {
 public:
  CLogFile(CLogFilesFolder& folder, LogFileEntry entry) : folder_(folder), entry_(std::move(entry)) {}
  std::u16string GetDisplayName(int column) override;
  int GetBitmapIndex() override { return 18; }
  std::u16string GetHelpTopic() override { return u"logging.htm"; }
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;
  int32_t OnDelete(ConsoleHost& console) override;
  int32_t OnDblClick(ConsoleHost& console) override;
  int32_t OnAddMenuItems(std::vector<MenuItem>* items, long allowed) override;
  int32_t OnMenuCommand(CComponentData& data, ConsoleHost& console, int command) override;
  [[nodiscard]] const LogFileEntry& Entry() const noexcept { return entry_; }

 private:
  void View(ConsoleHost& console);
  CLogFilesFolder& folder_;
  LogFileEntry entry_;
};

// CLogFilesFolder - the folder: the list, Refresh and its timer.
class CLogFilesFolder : public CDelegationBase {
 public:
  explicit CLogFilesFolder(ConsoleModule& module) : module_(module), timer_(module.Host(), kLogFilesTimer) {}

  std::u16string GetDisplayName(int column) override { return column == 0 ? u"Log files" : u""; }
  bool IsEmptyNode() override { return false; }
  int GetBitmapIndex() override { return 15; }
  int GetOpenBitmapIndex() override { return 16; }
  std::u16string GetHelpTopic() override { return u"logging.htm"; }
  int32_t OnShow(ConsoleHost& console, bool select, ScopeItem item) override;
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;
  int32_t OnRefresh(ConsoleHost& console) override;

  [[nodiscard]] ConsoleModule& Module() noexcept { return module_; }
  // Pipe - the administered computer's service; Local - whether that is this computer.
  [[nodiscard]] std::string Pipe() const;
  [[nodiscard]] bool Local() const;
  // Redraw - every view shows the folder again (read anew).
  void Redraw(ConsoleHost& console);

 private:
  ConsoleModule& module_;
  FolderRefreshTimer timer_;
  bool quiet_ = false;                      // the timer's redraw: a failure is not shown in a box
  std::vector<LogFileEntry> listed_;        // the last list that was read
  std::optional<std::time_t> stale_since_;  // the first failed timer refresh since then
};

}  // namespace drelm::console
