// recent_parses.h - the last few header values a thread parsed with GMime, and what it found.
//
// The handling of one message reads the same few fields (From, To, Content-Type) in several
// steps. Each GMime parse makes and frees GMime objects, and GLib takes process-wide locks as it
// frees an object, so threads that parse the same text again and again wait on one another.
// Each thread keeps what it found in its last few short texts instead.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace drelm::engine::message {

template <class Found>
class RecentParses {
 public:
  static constexpr size_t kKept = 4;
  static constexpr size_t kLongestKept = 1024;

  // Find - what was found in value, or null when value is not among those kept.
  [[nodiscard]] const Found* Find(const std::string& value) const {
    for (const Entry& kept : entries_) {
      if (!kept.value.empty() && kept.value == value) return &kept.found;
    }
    return nullptr;
  }

  // Keep - found as what value holds (a long value is not kept).
  void Keep(const std::string& value, const Found& found) {
    if (value.empty() || value.size() > kLongestKept) return;
    Entry& entry = entries_[next_++ % kKept];
    entry.value.clear();  // matches nothing until it holds both halves
    entry.found = found;
    entry.value = value;
  }

 private:
  struct Entry {
    std::string value;
    Found found{};
  };
  std::array<Entry, kKept> entries_{};
  size_t next_ = 0;
};

}  // namespace drelm::engine::message
