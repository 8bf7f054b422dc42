// message_string.h - MessageString, the owned growable wide text of user-facing messages.
//
// Why a string type of its own: message boxes and prompts are built in steps (a template from
// the deliverable's string table, numbered inserts, the system's text for an error code, a
// "Would you like to try again?" tail) and then handed out as wide or narrow C strings that must
// stay valid while the object lives. MessageString keeps the text and both hand-out copies in
// one owner, and keeps the growth rule callers were written against: every Reserve(n) leaves
// room for n + 64 characters.
//
// Contract: Text() is always terminated; a template that cannot be formatted, or an id without
// an entry in the string table, leaves the text as it was. Pointers from ToMultiByte() and
// ToWideCopy() stay valid until the next call of the same function, Free() or destruction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/text/format.h"

namespace drelm::common {

class MessageString {
 public:
  // kSlack - characters every allocation holds beyond what was asked.
  static constexpr int32_t kSlack = 64;
  // kMaxResourceText - the longest string-table entry, in characters.
  static constexpr int32_t kMaxResourceText = 512;

  MessageString();
  explicit MessageString(uint32_t resource_id);
  explicit MessageString(std::u16string_view text);
  virtual ~MessageString();
  MessageString(const MessageString&) = delete;
  MessageString& operator=(const MessageString&) = delete;

  // Free - releases the text and both copies; length and capacity become 0.
  void Free() noexcept;

  // Reserve - drops all buffers and allocates an empty text with room for n + 64 characters.
  char16_t* Reserve(int32_t n);

  // LoadString - the string-table entry of id; false (text unchanged) when there is none.
  bool LoadString(uint32_t id);

  // Format - the template formatted with numbered inserts ("%1", "%2!d!", ...).
  template <class... Args>
  const char16_t* Format(std::u16string_view templ, const Args&... args) {
    const platform::text::FormatArg captured[sizeof...(Args) + 1] = {
        platform::text::FormatArg(args)..., platform::text::FormatArg(0)};
    return FormatArgs(templ, {captured, sizeof...(Args)});
  }
  const char16_t* FormatArgs(std::u16string_view templ, platform::text::FormatArgs args);

  // FormatResource - Format with the string-table entry of id as the template.
  template <class... Args>
  const char16_t* FormatResource(uint32_t id, const Args&... args) {
    const platform::text::FormatArg captured[sizeof...(Args) + 1] = {
        platform::text::FormatArg(args)..., platform::text::FormatArg(0)};
    return FormatResourceArgs(id, {captured, sizeof...(Args)});
  }
  const char16_t* FormatResourceArgs(uint32_t id, platform::text::FormatArgs args);

  // FormatWithLastError - Format, then "\nError: " and the system's text for the thread's last
  // error (taken before anything else runs), or " (0x%08X)" when the system has none.
  template <class... Args>
  const char16_t* FormatWithLastError(std::u16string_view templ, const Args&... args) {
    const uint32_t code = CurrentLastError();
    const platform::text::FormatArg captured[sizeof...(Args) + 1] = {
        platform::text::FormatArg(args)..., platform::text::FormatArg(0)};
    return FormatWithErrorArgs(code, templ, {captured, sizeof...(Args)});
  }
  const char16_t* FormatWithErrorArgs(uint32_t code, std::u16string_view templ,
                                      platform::text::FormatArgs args);

  // FormatSystemError - appends the system's text for code, or "(0x%08X)" when it has none.
  const char16_t* FormatSystemError(uint32_t code);

  // Append - appends text, growing to the needed length + 64 when it would reach the capacity.
  const char16_t* Append(std::u16string_view text);

  // Assign / SetText - the text becomes a copy of text (capacity its length + 64).
  const char16_t* Assign(std::u16string_view text);
  const char16_t* SetText(std::u16string_view text) { return Assign(text); }

  // Attach - takes ownership of a caller-filled buffer of capacity characters; the text is its
  // contents up to the first terminator (the last character is forced to one).
  void Attach(std::unique_ptr<char16_t[]> buffer, int32_t capacity);

  // ToMultiByte - a narrow (UTF-8) copy owned by the object.
  const char* ToMultiByte();

  // ToWideCopy - a separate wide copy owned by the object.
  const char16_t* ToWideCopy();

  // Text / Length / Capacity - the current text and its sizes in characters.
  [[nodiscard]] const char16_t* Text() const noexcept { return buffer_ ? buffer_.get() : u""; }
  [[nodiscard]] std::u16string_view View() const noexcept {
    return {Text(), static_cast<size_t>(length_)};
  }
  [[nodiscard]] int32_t Length() const noexcept { return length_; }
  [[nodiscard]] int32_t Capacity() const noexcept { return capacity_; }

 private:
  // TakeFormatted - the text becomes a formatting result (capacity its length + 1 + 64).
  const char16_t* TakeFormatted(std::u16string_view result);

  // CurrentLastError - the calling thread's last error.
  static uint32_t CurrentLastError() noexcept;

  std::unique_ptr<char16_t[]> buffer_;
  std::string narrow_copy_;
  std::unique_ptr<char16_t[]> wide_copy_;
  int32_t length_ = 0;
  int32_t capacity_ = 0;
};

}  // namespace drelm::common
