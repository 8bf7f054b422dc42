// mail_host_sink.cpp - the pass-through and test sinks and whole-content access.
#include "mailhost/milter/mail_host_sink.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <thread>
#include <unordered_set>
#include <vector>

#include "mailhost/milter/message_content.h"

namespace drelm::mailhost {

namespace mm = platform::mailmsg;

namespace {

// SplitWords - the comma-separated words of value, trimmed.
std::vector<std::string> SplitWords(std::string_view value) {
  std::vector<std::string> words;
  size_t pos = 0;
  // The bound includes value.size() so that the last word, which has no comma after it, takes the
  // same path as the others. An empty value makes one pass and yields no words; "append, ,header"
  // yields "append" and "header", as blank words are dropped.
  while (pos <= value.size()) {
    size_t end = value.find(',', pos);
    if (end == std::string_view::npos) end = value.size();
    std::string_view word = value.substr(pos, end - pos);
    while (!word.empty() && (word.front() == ' ' || word.front() == '\t' || word.front() == '\r' ||
                             word.front() == '\n')) word.remove_prefix(1);
    while (!word.empty() && (word.back() == ' ' || word.back() == '\t' || word.back() == '\r' ||
                             word.back() == '\n')) word.remove_suffix(1);
    if (!word.empty()) words.emplace_back(word);
    pos = end + 1;
  }
  return words;
}

// IsTextBody - no Content-Type (plain text by default) or a text/ type.
bool IsTextBody(const ParsedMessage& parsed) {
  const auto type = FindHeader(parsed, "Content-Type");
  if (!type) return true;
  std::string_view t = *type;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  // The match ignores ASCII case, so "Text/HTML" counts. The blanks had to go first because a
  // parsed field value keeps the space that followed the colon.
  return t.size() >= 5 && SameFieldName(t.substr(0, 5), "text/");
}

// Values still hold their leading blank and their folds, so name, colon and value join without
// adding a space. Each field line ends in CRLF here even if it arrived with a bare LF, and the
// empty line is written even when the body is empty.
std::string Serialise(const ParsedMessage& parsed) {
  std::string out;
  for (const auto& field : parsed.headers) out.append(field.name).append(":").append(field.value).append("\r\n");
  out.append("\r\n").append(parsed.body);
  return out;
}

thread_local SinkStop* currentStop = nullptr;

}  // namespace

void SinkStop::Stop() {
  // The action runs with the mutex held, so an Unwatch on the worker thread waits for it to
  // finish. EngineSink::Run relies on this: its action uses the engine message, which may be freed
  // after Unwatch. An action must not call back into the same SinkStop, which would lock the mutex
  // twice.
  std::lock_guard lock(mutex_);
  stopped_ = true;
  if (action_) action_();
}

bool SinkStop::Watch(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  // Test and store share one lock, so a Stop either came first and is seen here, or comes later
  // and finds the action. stopped_ is never cleared.
  if (stopped_) return false;
  action_ = std::move(action);
  return true;
}

void SinkStop::Unwatch() {
  std::lock_guard lock(mutex_);
  action_ = nullptr;
}

SinkStop* CurrentSinkStop() noexcept { return currentStop; }

// The earlier stop is kept so that nested scopes restore it in reverse order; the scope must end
// on the thread that began it.
SinkStopScope::SinkStopScope(SinkStop* stop) noexcept : previous_(currentStop) {
  currentStop = stop;
}

SinkStopScope::~SinkStopScope() { currentStop = previous_; }

// The new list is built apart and handed over by WriteList at the end, so an error on the way
// returns before that. Drops apply only to the present recipients, and additions follow: with
// recipients a, b, add {b} and drop {a, b}, the result is b.
HResult RewriteRecipients(MailMsgProperties& message, const std::vector<std::string>& add,
                          const std::vector<std::string>& drop) {
  auto* list = message.Recipients();
  if (list == nullptr) return mm::kEFail;
  std::unique_ptr<mm::MailMsgRecipientsAdd> fresh;
  if (HResult hr = list->AllocNewList(&fresh); hr != mm::kSOk) return hr;
  uint32_t count = 0;
  if (HResult hr = list->Count(&count); hr != mm::kSOk) return hr;
  const uint32_t smtp[] = {mm::kPropRecipientAddressSmtp};
  // The views point into drop, which outlives the set. Addresses are compared byte for byte, so
  // case matters.
  const std::unordered_set<std::string_view> dropped(drop.begin(), drop.end());
  for (uint32_t i = 0; i < count; ++i) {
    const std::optional<std::string> address = mm::ReadString(*list, i, mm::kPropRecipientAddressSmtp);
    if (!address) return mm::kMailMsgPropNotFound;
    if (dropped.contains(*address)) continue;
    const std::string_view names[] = {*address};
    // Passing the old list and index names the recipient whose properties the new entry takes
    // over; added addresses below have no such source.
    if (HResult hr = fresh->AddPrimary(names, smtp, nullptr, list, i); hr != mm::kSOk) return hr;
  }
  for (const auto& a : add) {
    const std::string_view names[] = {a};
    if (HResult hr = fresh->AddPrimary(names, smtp, nullptr); hr != mm::kSOk) return hr;
  }
  return list->WriteList(*fresh);
}

HResult ReadContent(MailMsgProperties& message, std::string* content) {
  uint32_t size = 0;
  if (HResult hr = message.GetContentSize(&size); hr != mm::kSOk) return hr;
  content->assign(size, '\0');
  uint32_t done = 0;
  while (done < size) {
    uint32_t read = 0;
    auto* bytes = reinterpret_cast<uint8_t*>(content->data()) + done;
    if (HResult hr = message.ReadContent(done, std::span<uint8_t>(bytes, size - done), &read);
        hr != mm::kSOk) return hr;
    // A read may return less than asked, so the loop goes on from done: for 10 bytes, 6 and then
    // 4. A successful read of zero bytes would repeat forever, hence the error.
    if (read == 0) return mm::kEFail;
    done += read;
  }
  return mm::kSOk;
}

HResult WriteContent(MailMsgProperties& message, std::string_view content) {
  // Emptied first, so that a shorter new content leaves no tail of the old one behind.
  if (HResult hr = message.SetContentSize(0); hr != mm::kSOk) return hr;
  uint32_t written = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
  if (HResult hr = message.WriteContent(0, std::span<const uint8_t>(bytes, content.size()), &written);
      hr != mm::kSOk) return hr;
  // A short write counts as failure and is not committed.
  return written == content.size() ? message.Commit() : mm::kEFail;
}

HResult TestSink::OnMessagePostCategorize(MailMsgProperties& message) {
  std::string content;
  if (HResult hr = ReadContent(message, &content); hr != mm::kSOk) return hr;
  ParsedMessage parsed = ParseMessage(content);
  const auto asked = FindHeader(parsed, "X-Drelm-Test-Sink");
  // A missing field means "append", but a field that is present and empty gives no words and so
  // changes nothing. Words without a branch below, such as "none", have no effect.
  const auto words = asked ? SplitWords(*asked) : std::vector<std::string>{"append"};
  std::vector<std::string> add, drop;
  bool changed = false;
  for (const auto& word : words) {
    const size_t eq = word.find('=');
    // Without '=', eq is npos and substr takes the whole word. "sleep=5" splits into "sleep" and
    // "5".
    const std::string verb = word.substr(0, eq);
    const std::string arg = eq == std::string::npos ? std::string() : word.substr(eq + 1);
    if (verb == "append" && IsTextBody(parsed)) {
      // Ends an unfinished last line, so that the appended text starts on a line of its own.
      if (!parsed.body.empty() && !parsed.body.ends_with("\r\n")) parsed.body.append("\r\n");
      parsed.body.append(kTestSinkLine);
      changed = true;
    } else if (verb == "header") {
      for (auto& field : parsed.headers) {
        if (SameFieldName(field.name, "Subject")) field.value = " [checked]" + field.value;
      }
      std::erase_if(parsed.headers, [](const HeaderField& f) { return SameFieldName(f.name, "X-Drelm-Remove"); });
      parsed.headers.push_back({"X-Drelm-Checked", " yes"});
      changed = true;
    } else if (verb == "add-recipient") {
      add.push_back(arg);
    } else if (verb == "drop-recipient") {
      drop.push_back(arg);
    } else if (verb == "discard") {
      // Returns at once: edits and recipients gathered from earlier words are not written, so
      // "append,discard" only sets the status.
      return message.PutDWORD(mm::kPropMessageStatus, mm::kStatusAbortDelivery);
    } else if (verb == "quarantine") {
      return message.PutDWORD(mm::kPropMessageStatus, mm::kStatusBadMail);
    } else if (verb == "fail") {
      return mm::kEFail;
    } else if (verb == "throw") {
      throw std::runtime_error("test sink asked to throw");
    } else if (verb == "sleep") {
      // A bare "sleep" waits one second. std::stoi throws on text that is not a number, and the
      // exception leaves the sink.
      std::this_thread::sleep_for(std::chrono::seconds(std::stoi(arg.empty() ? "1" : arg)));
    }
  }
  if (!add.empty() || !drop.empty()) {
    if (HResult hr = RewriteRecipients(message, add, drop); hr != mm::kSOk) return hr;
  }
  // Without an edit the content is not written back, since Serialise could alter its line ends.
  return changed ? WriteContent(message, Serialise(parsed)) : mm::kSOk;
}

std::unique_ptr<MailHostSink> MakeSink(std::string_view name) {
  if (name == "pass") return std::make_unique<PassThroughSink>();
  if (name == "test") return std::make_unique<TestSink>();
  return nullptr;
}

}  // namespace drelm::mailhost
