// wide_text_buffer.cpp - growable UTF-16 text with an inline array.
#include "engine/insert/wide_text_buffer.h"

#include <algorithm>

namespace drelm::engine::insert {

WideTextBuffer::WideTextBuffer(size_t capacityHint) {
  if (capacityHint > kInlineCapacity) Grow(capacityHint);
}

WideTextBuffer::WideTextBuffer(std::u16string_view text, size_t capacityHint) {
  if (capacityHint > kInlineCapacity || text.size() + 1 > kInlineCapacity) {
    Grow(std::max(capacityHint, text.size() + kInlineCapacity));
  }
  Append(text);
}

// Reset - drop any heap array.
void WideTextBuffer::Reset() noexcept {
  heap_.reset();
  text_ = inline_.data();
  capacity_ = kInlineCapacity;
  length_ = 0;
  text_[0] = 0;
}

// Append - the combined text plus its terminator must fit, else grow first.
void WideTextBuffer::Append(std::u16string_view text) {
  const size_t combined = length_ + text.size();
  if (combined + 1 > capacity_) {
    Grow(std::max(combined + kInlineCapacity, capacity_ * 2));
  }
  std::copy(text.begin(), text.end(), text_ + length_);
  length_ = combined;
  text_[length_] = 0;
}

// Grow - a new heap array holding the current text and its terminator.
void WideTextBuffer::Grow(size_t needed) {
  auto bigger = std::make_unique<char16_t[]>(needed);
  std::copy(text_, text_ + length_, bigger.get());
  bigger[length_] = 0;
  heap_ = std::move(bigger);
  text_ = heap_.get();
  capacity_ = needed;
}

}  // namespace drelm::engine::insert
