// log_files_view.cpp - listing, viewing and deleting the engine's daily logs.
#include "console/core/log_files_view.h"

#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "common/log/daily_log.h"
#include "common/strings/message_format.h"
#include "common/service/pipe_client.h"
#include "common/service/pipe_reply.h"
#include "common/service/service_messages.h"
#include "console/core/logging_refresh.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::console {
namespace pt = platform::text;
namespace fs = std::filesystem;

namespace {

// Two bytes for "LX", up to 260 for the name and one closing zero: 2 + 260 + 1 = 263.
constexpr size_t kDeleteRequestSize = 263;
// Ends the log list only. The text of a log ends with status 0 instead, so the two read loops test
// for different values.
constexpr int32_t kEndOfList = -1;
constexpr size_t kMaxPiece = common::kPipeReplyTextSize - 1;

std::u16string U16(std::string_view text) { return pt::Utf8ToUtf16(text); }

// When the template cannot be filled in, it is returned as it stands, placeholders included, so a
// message is still shown.
std::u16string Format(std::u16string_view templ, const std::u16string& a, const std::u16string& b) {
  return common::FormatMessageText<char16_t>(templ, a, b).value_or(std::u16string(templ));
}

// Connect - the service's pipe with the request written; the failing step's word when not.
std::optional<common::PipeConnection> Connect(std::string_view pipe, const void* request, size_t length,
                                              std::u16string* step, uint32_t* error) {
  std::optional<common::PipeConnection> connection = common::OpenPipeClient(pipe);
  // A failed open hands back no code of its own, so Win32 code 2 (file not found) stands in for
  // it.
  if (!connection) {
    *step = u"connection";
    *error = 2;
    return std::nullopt;
  }
  platform::pipe::PipeIo io = connection->WriteMessage(request, length, common::kPipeClientTimeoutMs);
  if (io.error != 0) {
    *step = u"write";
    *error = io.error;
    return std::nullopt;
  }
  return connection;
}

// ReadReply - one 1,024-byte reply unit; false with the Win32 code when none came.
bool ReadReply(common::PipeConnection& connection, std::array<char, common::kPipeMessageSize>* buffer, size_t* got,
               uint32_t* error) {
  platform::pipe::PipeIo io = connection.ReadMessage(buffer->data(), buffer->size(), common::kPipeClientTimeoutMs);
  *got = io.bytes;
  if (io.error == 234) {  // longer than a reply unit: not one of ours
    *error = 13;
    return false;
  }
  *error = io.error;
  // The four-byte minimum guarantees that the status at the start of the buffer was received,
  // which LogFileSource relies on when it copies it out.
  return io.error == 0 && io.bytes >= 4;
}

bool ListFolder(const std::string& folder, std::vector<LogFileEntry>* logs, LogListFailure* failure) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) {
    // A log folder that does not exist yet counts as an empty list, not as a failure.
    if (error == std::errc::no_such_file_or_directory) return true;
    *failure = {u"local find", U16(error.message())};
    return false;
  }
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    std::error_code ignored;
    // The comparison drops names that are no log and also names holding a backslash, which would
    // be cut to something else. is_regular_file follows links, so links need their own test to
    // stay out.
    if (LogFileBaseName(name) != name || !entry.is_regular_file(ignored) || entry.is_symlink(ignored)) continue;
    const uintmax_t size = entry.file_size(ignored);
    // A file whose size cannot be read, for instance because it has just gone, is still listed,
    // with size 0.
    logs->push_back({name, ignored ? 0 : static_cast<uint64_t>(size)});
  }
  return true;
}

bool ListOverPipe(std::string_view pipe, std::vector<LogFileEntry>* logs, LogListFailure* failure) {
  // "L" with an empty name asks for the list; LogFileSource sends the same letter followed by a
  // name to get a log's text.
  const char request[3] = {'L', 0, 0};
  std::u16string step;
  uint32_t error = 0;
  std::optional<common::PipeConnection> connection = Connect(pipe, request, sizeof request, &step, &error);
  if (!connection) {
    *failure = {step, U16(common::ErrorText(error))};
    return false;
  }
  std::array<char, common::kPipeMessageSize> buffer{};
  for (;;) {
    size_t got = 0;
    if (!ReadReply(*connection, &buffer, &got, &error)) {
      *failure = {u"read", U16(common::ErrorText(error))};
      return false;
    }
    const common::PipeReply reply = common::DecodePipeReply(buffer.data(), got);
    // This has to come before the test below, which would take the negative end mark for an error.
    if (reply.status == kEndOfList) return true;
    // For an entry the status is the log's size and the text its path; for a failure the text is
    // the reason. Entries read before a failure stay in logs.
    if (reply.status <= 0) {
      *failure = {u"read", U16(reply.text)};
      return false;
    }
    const std::string name = LogFileBaseName(reply.text);
    if (name.empty()) {
      common::LogPrintf(1, "The service listed a log that is not one: '%s'; it is left out", reply.text.c_str());
      continue;
    }
    logs->push_back({name, static_cast<uint64_t>(reply.status)});
  }
}

std::string LocalDayName(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so tm_year 124, tm_mon 2 and tm_mday 5 give
  // "ds240305.log".
  return pt::FormatString("ds%02d%02d%02d.log", local.tm_year % 100, local.tm_mon + 1, local.tm_mday);
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, which a plain char above 0x7F can be, hence the
  // cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string LogFileBaseName(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  // "ds" and ".log" together take six characters. The minimum keeps the two from overlapping and
  // keeps size() - 4 below from wrapping around.
  if (name.size() < 6) return {};
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return {};
  }
  const std::string lower = Lower(name);
  // Case is ignored for the test, but the name is returned with its own case, as it is later sent
  // back to the service.
  if (lower.compare(0, 2, "ds") != 0 || lower.compare(lower.size() - 4, 4, ".log") != 0) return {};
  return std::string(name);
}

std::u16string LogFileDateText(std::string_view name) {
  const std::string lower = Lower(name);
  // Twelve is the length of "dsYYMMDD.log". Longer names pass too, so "ds240305-1.log" is shown
  // with the date of its first six digits.
  bool dated = lower.size() >= 12 && lower.compare(0, 2, "ds") == 0;
  // The first character that is no digit clears dated, which also ends the loop.
  for (size_t i = 2; dated && i < 8; ++i) dated = std::isdigit(static_cast<unsigned char>(lower[i])) != 0;
  if (dated) {
    std::tm date{};
    date.tm_year = 100 + (lower[2] - '0') * 10 + (lower[3] - '0');
    date.tm_mon = (lower[4] - '0') * 10 + (lower[5] - '0') - 1;
    date.tm_mday = (lower[6] - '0') * 10 + (lower[7] - '0');
    // Noon keeps a daylight saving shift from moving the time into a neighbouring day; the -1
    // below lets mktime find out whether that time applies.
    date.tm_hour = 12;
    date.tm_isdst = -1;
    // mktime rewrites its argument into a valid date, so the requested one is kept for comparison.
    const std::tm asked = date;
    // A day that does not exist (month 13, the 31st of April) comes back as another one.
    if (mktime(&date) != -1 && date.tm_mday == asked.tm_mday && date.tm_mon == asked.tm_mon &&
        date.tm_year == asked.tm_year) {
      char text[64] = {};
      if (std::strftime(text, sizeof text, "%A %d of %B %Y", &date) > 0) return U16(text);
    }
  }
  return U16(name);
}

bool IsCurrentLogName(std::string_view name, std::time_t now) { return Lower(name) == LocalDayName(now); }

std::u16string LogSizeText(uint64_t size) {
  if (size < 1024) return pt::FormatString(u"%llu bytes", static_cast<unsigned long long>(size));
  const char16_t* units[] = {u"KB", u"MB", u"GB", u"TB", u"PB"};
  double value = static_cast<double>(size) / 1024;
  size_t unit = 0;
  // The second condition stops at the last unit, so a huge size shows as a large number of PB
  // instead of running past the array.
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  // Keeps about three significant digits: 1536 bytes give "1.50 KB", 53580 give "52.3 KB" and
  // 153600 give "150 KB".
  const char16_t* format = value < 10 ? u"%.2f %s" : value < 100 ? u"%.1f %s" : u"%.0f %s";
  return pt::FormatString(format, value, units[unit]);
}

bool ListLogFiles(bool local, const std::string& folder, std::string_view pipe, std::vector<LogFileEntry>* logs,
                  LogListFailure* failure) {
  logs->clear();
  const bool listed = local ? ListFolder(folder, logs, failure) : ListOverPipe(pipe, logs, failure);
  // Sorting also runs after a failure, on whatever was read. Names are compared byte by byte,
  // which puts lower-case "dsYYMMDD.log" names in date order.
  std::sort(logs->begin(), logs->end(), [](const LogFileEntry& a, const LogFileEntry& b) { return a.name < b.name; });
  return listed;
}

ConsoleHost::TextSource LogFileSource(std::string pipe, std::string name) {
  // The source owns copies of both strings, because it may run after the row that made it has been
  // deleted by a redraw. Nothing is sent until it is called, and every call opens its own
  // connection.
  return [pipe = std::move(pipe), name = std::move(name)](const ConsoleHost::TextSink& sink) {
    auto fail = [&](std::u16string_view step, const std::string& reason) {
      const std::string text = pt::Utf16ToUtf8(
          Format(u"Failed to retrieve the log file (%1 error). %2", std::u16string(step), U16(reason)));
      common::LogPrintf(1, "%s", text.c_str());
      (void)sink("\n" + text + "\n");
      return false;
    };
    std::string request = "L" + name;
    request.push_back('\0');
    std::u16string step;
    uint32_t error = 0;
    std::optional<common::PipeConnection> connection = Connect(pipe, request.data(), request.size(), &step, &error);
    if (!connection) return fail(step, common::ErrorText(error));
    std::array<char, common::kPipeMessageSize> buffer{};
    for (;;) {
      size_t got = 0;
      if (!ReadReply(*connection, &buffer, &got, &error)) return fail(u"read", common::ErrorText(error));
      int32_t status = 0;
      std::memcpy(&status, buffer.data(), sizeof status);
      if (status == 0) return true;
      // The sign is tested first so that the casts are valid. The piece must then fit the limit
      // and have arrived whole: a status of 100 needs at least 104 bytes.
      if (status < 0 || static_cast<size_t>(status) > kMaxPiece || got < 4 + static_cast<size_t>(status)) {
        return fail(u"read", common::DecodePipeReply(buffer.data(), got).text);
      }
      // The reader went away: the connection closes, and the service stops sending.
      if (!sink(std::string_view(buffer.data() + 4, static_cast<size_t>(status)))) return true;
    }
  };
}

uint32_t DeleteLogFile(std::string_view pipe, const std::string& name, int32_t* status, std::string* reply_text) {
  // Zero-filled, so the name is terminated wherever it ends; the whole buffer is sent whatever the
  // name's length.
  std::array<char, kDeleteRequestSize> request{};
  std::memcpy(request.data(), "LX", 2);
  std::memcpy(request.data() + 2, name.data(), std::min(name.size(), request.size() - 3));
  std::array<char, common::kPipeMessageSize> answer{};
  size_t got = 0;
  const uint32_t error =
      common::CallNamedPipe(pipe, request.data(), request.size(), answer.data(), answer.size(), &got);
  if (error != 0) return error;
  // An answer too short to hold a status is reported as Win32 code 109, a broken pipe. On any
  // non-zero return, status and reply_text are left untouched.
  if (got < 4) return 109;
  const common::PipeReply reply = common::DecodePipeReply(answer.data(), got);
  *status = reply.status;
  *reply_text = reply.text;
  return 0;
}

// ---- the nodes ----

std::u16string CLogFile::GetDisplayName(int column) {
  if (column == 0) return LogFileDateText(entry_.name);
  if (column == 1) return LogSizeText(entry_.size);
  return u"";
}

int32_t CLogFile::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) {
    console.SetVerbState(ConsoleVerb::kDelete, ButtonState::kEnabled, true);
    console.SetVerbState(ConsoleVerb::kRefresh, ButtonState::kEnabled, true);
  }
  return UpdateToolbarButtons();
}

int32_t CLogFile::OnDelete(ConsoleHost& console) {
  const std::u16string name = U16(entry_.name);
  // Uses this computer's clock and local date, and runs before the question so that the user is
  // not asked to confirm a delete that will be refused.
  if (IsCurrentLogName(entry_.name, std::time(nullptr))) {
    (void)ConsoleMessageBoxAndLog(console,
                                  u"The log file '" + name +
                                      u"' is today's log, which the engine is still writing: it cannot be deleted.",
                                  kConsoleCaption, mb::kOk | mb::kIconWarning);
    return kSFalse;
  }
  if (console.MessageBox(u"Are you sure you want to delete '" + name + u"'?", kConsoleCaption,
                         mb::kYesNo | mb::kIconQuestion) != mb::kIdYes) {
    return kSOk;
  }
  int32_t status = 0;
  std::string reply;
  const uint32_t error = DeleteLogFile(folder_.Pipe(), entry_.name, &status, &reply);
  // error tells whether the call got through, status what the service made of it. reply is filled
  // only when error is 0, which is why the reason is chosen by error.
  if (error != 0 || status != 0) {
    const std::u16string step = error != 0 ? u"connection" : u"service";
    const std::u16string reason = error != 0 ? U16(common::ErrorText(error)) : U16(reply);
    const std::u16string text = common::FormatMessageText<char16_t>(u"Failed to delete the file '%1' (%2 error). %3",
                                                                    name, step, reason)
                                    .value_or(u"Failed to delete the file.");
    (void)ConsoleMessageBoxAndLog(console, text, kConsoleCaption, mb::kOk | mb::kIconError);
    return kSFalse;
  }
  (void)console.DeleteResultItem(GetCookie());
  // The redraw leads to the folder's OnShow, which deletes its rows, this one among them, so no
  // member may be used after this call.
  folder_.Redraw(console);
  return kSOk;
}

int32_t CLogFile::OnDblClick(ConsoleHost& console) {
  View(console);
  return kSOk;
}

int32_t CLogFile::OnAddMenuItems(std::vector<MenuItem>* items, long allowed) {
  if (allowed & menu::kAllowedTop) {
    items->push_back({u"View log", u"View the log", kCommandViewLog, menu::kInsertionTop, 0, menu::kSpecialDefault});
  }
  return kSOk;
}

int32_t CLogFile::OnMenuCommand(CComponentData&, ConsoleHost& console, int command) {
  if (command != kCommandViewLog) return kSFalse;
  View(console);
  return kSOk;
}

void CLogFile::View(ConsoleHost& console) {
  console.ViewStream(U16(entry_.name) + u" - " + LogFileDateText(entry_.name), LogFileSource(folder_.Pipe(), entry_.name));
}

std::string CLogFilesFolder::Pipe() const {
  std::string pipe;
  (void)BuildServicePipeName(&pipe);
  return pipe;
}

bool CLogFilesFolder::Local() const {
  std::string pipe;
  // BuildServicePipeName yields both the name and whether this computer is administered; Pipe
  // keeps the first and this method the second.
  return BuildServicePipeName(&pipe);
}

int32_t CLogFilesFolder::OnShow(ConsoleHost& console, bool select, ScopeItem) {
  if (!select) return kSOk;
  // Rows are rebuilt from a fresh read at every show, so pointers to them do not outlast a redraw.
  DeleteChildren();
  std::vector<LogFileEntry> logs;
  LogListFailure failure;
  if (ListLogFiles(Local(), module_.LogFolder(), Pipe(), &logs, &failure)) {
    // Copied before the loop below moves the entries into their rows; a failed timer refresh
    // restores the list from here.
    listed_ = logs;
    stale_since_.reset();
  } else if (quiet_) {
    // The timer's refresh says nothing: the list stays as it was, marked as stale.
    common::LogPrintf(1, "The log list could not be refreshed (%s error)", pt::Utf16ToUtf8(failure.step).c_str());
    logs = listed_;
    // Only the first failure in a run sets the time, so the note tells how long the list has been
    // out of date. A successful read clears it.
    if (!stale_since_) stale_since_ = std::time(nullptr);
  } else {
    listed_.clear();
    (void)ConsoleMessageBoxAndLog(
        console, Format(u"Failed to get the log list (%1 error). %2", failure.step, failure.reason), kConsoleCaption,
        mb::kOk | mb::kIconError);
  }
  console.SetResultColumns({{u"Name", 300}, {u"Size", 140}});
  for (LogFileEntry& entry : logs) {
    CNodesBase* row = AddChild(std::make_unique<CLogFile>(*this, std::move(entry)));
    (void)console.InsertResultItem(*row, row->GetBitmapIndex());
  }
  if (stale_since_) console.ShowResultNote(StaleSinceText(*stale_since_));
  return kSOk;
}

int32_t CLogFilesFolder::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) console.SetVerbState(ConsoleVerb::kRefresh, ButtonState::kEnabled, true);
  timer_.OnSelect(select, [this, &console] {
    // OnShow reads quiet_ to choose between a log line and a message box. It is set only around
    // this redraw, so a refresh by the user still reports its failures.
    quiet_ = true;
    Redraw(console);
    quiet_ = false;
  });
  return UpdateToolbarButtons();
}

int32_t CLogFilesFolder::OnRefresh(ConsoleHost& console) {
  Redraw(console);
  return kSOk;
}

void CLogFilesFolder::Redraw(ConsoleHost& console) {
  console.UpdateAllViews(this, GetScopeItem(), kHintSelectScopeItem);
}

}  // namespace drelm::console
