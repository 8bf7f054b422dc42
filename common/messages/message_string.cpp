// message_string.cpp - MessageString: buffer management, loading and formatting.
#include "common/messages/message_string.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "common/strings/message_format.h"
#include "common/messages/string_table.h"
#include "platform/text/last_error.h"
#include "platform/text/utf.h"

namespace drelm::common {

namespace text = drelm::platform::text;

namespace {

// CheckedSize - a text length as int32, refusing texts the object cannot describe.
int32_t CheckedSize(size_t n) {
  // Leaves room for the slack that callers add later: the longest text accepted is 2147483647 - 65
  // = 2147483582 characters, so length plus kSlack still fits an int32.
  if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max() - MessageString::kSlack - 1))
    throw std::length_error("MessageString: text too long");
  return static_cast<int32_t>(n);
}

// HexCode - " (0x%08X)" style text of a code, without the leading space.
std::u16string HexCode(uint32_t code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "(0x%08X)", code);
  return text::Utf8ToUtf16(buf);
}

}  // namespace

// Reserve(1) gives 65 zeroed characters, so a new object holds a terminated empty text.
MessageString::MessageString() { Reserve(1); }

MessageString::MessageString(uint32_t resource_id) : MessageString() { LoadString(resource_id); }

MessageString::MessageString(std::u16string_view text) { Assign(text); }

MessageString::~MessageString() { Free(); }

void MessageString::Free() noexcept {
  buffer_.reset();
  wide_copy_.reset();
  narrow_copy_.clear();
  narrow_copy_.shrink_to_fit();
  length_ = 0;
  capacity_ = 0;
}

char16_t* MessageString::Reserve(int32_t n) {
  // A negative n counts as 0. The size is checked before Free(), so a length that is refused
  // throws with the old text still in place.
  const int32_t capacity = CheckedSize(static_cast<size_t>(std::max(n, 0))) + kSlack;
  // Drops the copies too, so pointers handed out by ToMultiByte() and ToWideCopy() end with every
  // call that comes through here.
  Free();
  buffer_ = std::make_unique<char16_t[]>(static_cast<size_t>(capacity));  // zero-filled
  capacity_ = capacity;
  return buffer_.get();
}

bool MessageString::LoadString(uint32_t id) {
  const auto entry = LoadModuleString(id);
  if (!entry) return false;
  // Capacity is 512 + 64 = 576 whatever the entry's length. A missing id has returned by now,
  // before the old text is freed.
  Reserve(kMaxResourceText);
  // The generator refuses entries over kMaxResourceText, so this copy never cuts.
  const size_t n = std::min(entry->size(), static_cast<size_t>(kMaxResourceText));
  std::copy_n(entry->data(), n, buffer_.get());
  buffer_[n] = 0;
  length_ = static_cast<int32_t>(n);
  return true;
}

const char16_t* MessageString::FormatArgs(std::u16string_view templ, text::FormatArgs args) {
  // The result is a string of its own, so templ or an insert may point into this object's text:
  // buffer_ is freed only once formatting is done.
  if (auto result = FormatMessageArgs(templ, args)) TakeFormatted(*result);
  return Text();
}

const char16_t* MessageString::FormatResourceArgs(uint32_t id, text::FormatArgs args) {
  const auto templ = LoadModuleString(id);
  if (!templ) return Text();
  return FormatArgs(*templ, args);
}

const char16_t* MessageString::FormatWithErrorArgs(uint32_t code, std::u16string_view templ,
                                                   text::FormatArgs args) {
  auto result = FormatMessageArgs(templ, args);
  if (!result) return Text();
  const std::u16string system = text::SystemErrorText(code);
  if (!system.empty()) {
    *result += u"\nError: ";
    *result += system;
  } else {
    *result += u" ";
    *result += HexCode(code);
  }
  return TakeFormatted(*result);
}

const char16_t* MessageString::FormatSystemError(uint32_t code) {
  const std::u16string system = text::SystemErrorText(code);
  // Goes through Append, so the current text stays in front, while the Format functions replace
  // it.
  return Append(system.empty() ? HexCode(code) : system);
}

const char16_t* MessageString::Append(std::u16string_view text) {
  const int32_t added = CheckedSize(text.size());
  const int32_t needed = CheckedSize(static_cast<size_t>(length_) + static_cast<size_t>(added));
  // The >= keeps one place for the terminator: with capacity 65, 64 characters fit, and 65 move
  // the text to a buffer of 129. After Free() the capacity is 0, so even an empty text allocates
  // and the terminator below has a place.
  if (needed >= capacity_) {
    // text may lie in the old buffer: it stays alive until the joined text is complete.
    auto grown = std::make_unique<char16_t[]>(static_cast<size_t>(needed) + kSlack);
    std::copy_n(Text(), length_, grown.get());
    std::copy(text.begin(), text.end(), grown.get() + length_);
    buffer_.swap(grown);
    capacity_ = needed + kSlack;
  } else {
    std::copy(text.begin(), text.end(), buffer_.get() + length_);
  }
  length_ = needed;
  // Needed when the buffer is reused: an attached one may hold old characters past its first
  // terminator.
  buffer_[static_cast<size_t>(length_)] = 0;
  return buffer_.get();
}

const char16_t* MessageString::Assign(std::u16string_view text) {
  // Copy first: text may point into the buffer that Reserve is about to free.
  const std::u16string copy(text);
  Reserve(CheckedSize(copy.size()));
  std::copy(copy.begin(), copy.end(), buffer_.get());
  length_ = static_cast<int32_t>(copy.size());
  return buffer_.get();
}

const char16_t* MessageString::TakeFormatted(std::u16string_view result) {
  // result must not point into buffer_, which Reserve frees before the copy. Ten characters give a
  // capacity of 10 + 1 + 64 = 75, against 74 from Assign.
  Reserve(CheckedSize(result.size() + 1));  // a formatted text keeps room for its terminator
  std::copy(result.begin(), result.end(), buffer_.get());
  length_ = static_cast<int32_t>(result.size());
  return buffer_.get();
}

void MessageString::Attach(std::unique_ptr<char16_t[]> buffer, int32_t capacity) {
  // Runs before the check, so a null buffer or a capacity of 0 or less leaves the object empty.
  Free();
  if (!buffer || capacity <= 0) return;
  buffer_ = std::move(buffer);
  capacity_ = capacity;
  // A full buffer loses its last character: "abcd" with capacity 4 becomes "abc", length 3.
  // capacity must not exceed the buffer's real size, since this write relies on it.
  buffer_[static_cast<size_t>(capacity - 1)] = 0;
  length_ = static_cast<int32_t>(std::char_traits<char16_t>::length(buffer_.get()));
}

const char* MessageString::ToMultiByte() {
  narrow_copy_ = text::WideToAnsi(View());
  return narrow_copy_.c_str();
}

const char16_t* MessageString::ToWideCopy() {
  wide_copy_ = std::make_unique<char16_t[]>(static_cast<size_t>(length_) + 1);
  std::copy_n(Text(), length_, wide_copy_.get());
  return wide_copy_.get();
}

uint32_t MessageString::CurrentLastError() noexcept { return text::GetLastError(); }

}  // namespace drelm::common
