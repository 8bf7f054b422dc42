// crash_guard.cpp - the in-progress ring, the suspect list and the stored "RCH" value.
#include "engine/config/crash_guard.h"

#include <algorithm>
#include <chrono>

#include "engine/config/config_values.h"
#include "platform/registry/registry.h"
#include "platform/text/format.h"

namespace drelm::engine::config {
namespace {

namespace reg = platform::registry;
using platform::text::FormatString;

}  // namespace

// MessageCrashHash - see the header.
uint32_t MessageCrashHash(std::string_view message) noexcept {
  uint32_t value = 0;
  for (unsigned char byte : message.substr(0, kMessageHashBytes)) {
    value ^= uint32_t{byte} << 24;
    for (int bit = 0; bit < 8; ++bit) {
      const bool out = (value & 0x80000000u) != 0;
      value <<= 1;
      if (out) value ^= 0x488781EDu;
    }
  }
  return value;
}

CrashGuard::CrashGuard(insert::InsertSink& sink, CrashGuardHooks hooks)
    : sink_(sink), hooks_(std::move(hooks)) {}

int64_t CrashGuard::Now() const {
  if (hooks_.now) return hooks_.now();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// LoadCrashGuardState - the stored list becomes the suspects; the in-memory ring starts empty.
void CrashGuard::LoadCrashGuardState(bool uncleanStart) {
  std::lock_guard lock(mutex_);
  suspects_.clear();
  if (uncleanStart) {
    suspectWindowEnd_ = Now() + kSuspectWindowSeconds;
    uint8_t data[kCrashGuardSlots * 4] = {};
    uint32_t size = sizeof data;
    uint32_t type = 0;
    reg::UniqueHKey key;
    if (reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, LiveKeyPath(ConfigKey::kStatus).c_str(), 0,
                          reg::KEY_READ, key.put()) == 0 &&
        reg::RegQueryValueEx(key.get(), kCrashGuardValue, nullptr, &type, data, &size) == 0 &&
        type == reg::REG_BINARY) {
      for (uint32_t at = 0; at + 4 <= size; at += 4) {
        const uint32_t hash = uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 |
                              uint32_t{data[at + 2]} << 16 | uint32_t{data[at + 3]} << 24;
        if (hash != 0) suspects_.push_back(hash);
      }
    }
  }
  inProgress_.fill(0);
  cursor_ = 0;
}

// BeginMessageCrashGuard - a suspect is dumped once and not processed; everything else is recorded
// and goes on.
bool CrashGuard::BeginMessageCrashGuard(std::optional<std::string_view> message, uint32_t& hash) {
  hash = MessageCrashHash(message.value_or(std::string_view()));
  std::lock_guard lock(mutex_);
  bool process = true;
  try {
    if (!suspects_.empty() && Now() > suspectWindowEnd_) suspects_.clear();
    const auto found =
        hash == 0 ? suspects_.end() : std::find(suspects_.begin(), suspects_.end(), hash);
    if (found != suspects_.end()) {
      process = false;
      const int n = static_cast<int>(found - suspects_.begin()) + 1;
      const int m = static_cast<int>(suspects_.size());
      suspects_.erase(found);
      if (!message) {
        sink_.LogMsg(
            1,
            FormatString(u"Post crash message dump %d of %d failed due to missing content.", n, m));
      } else if (auto path = hooks_.dumpMessage ? hooks_.dumpMessage(*message) : std::nullopt) {
        sink_.ReportEvent(
            0x800003FEu, 2,
            FormatString(u"Post crash message dump %d of %d. Please e-mail the file '%ls' to ", n,
                         m, path->c_str()) +
                hooks_.supportAddress);
      } else {
        sink_.LogMsg(1, u"Failed to dump the post crash message data");
      }
    }
  } catch (const std::exception&) {
    sink_.LogMsg(1, u"Failed to dump the post crash message data");
  }
  Record(hash, true);
  return process;
}

void CrashGuard::EndMessageCrashGuard(uint32_t hash) {
  std::lock_guard lock(mutex_);
  Record(hash, false);
}

size_t CrashGuard::SuspectCount() {
  std::lock_guard lock(mutex_);
  return suspects_.size();
}

// Record - begin takes the slot at the cursor (a ring: the oldest entry gives way); end clears
// the first slot holding the hash.
void CrashGuard::Record(uint32_t hash, bool begin) {
  if (hash == 0) return;
  if (begin) {
    inProgress_[cursor_] = hash;
    cursor_ = (cursor_ + 1) % kCrashGuardSlots;
  } else {
    const auto slot = std::find(inProgress_.begin(), inProgress_.end(), hash);
    if (slot == inProgress_.end()) return;
    *slot = 0;
  }
  Store();
}

// Store - the whole ring as "RCH"; a failure is not reported (the guard is best effort).
void CrashGuard::Store() {
  try {
    uint8_t data[kCrashGuardSlots * 4];
    for (size_t i = 0; i < kCrashGuardSlots; ++i)
      for (int b = 0; b < 4; ++b) data[i * 4 + b] = static_cast<uint8_t>(inProgress_[i] >> (8 * b));
    reg::UniqueHKey key;
    if (reg::RegCreateKeyEx(reg::HKEY_LOCAL_MACHINE, LiveKeyPath(ConfigKey::kStatus).c_str(), 0,
                            nullptr, 0, reg::KEY_ALL_ACCESS, nullptr, key.put(), nullptr) != 0)
      return;
    (void)reg::RegSetValueEx(key.get(), kCrashGuardValue, 0, reg::REG_BINARY, data, sizeof data);
  } catch (const std::exception&) {
    sink_.LogMsg(1, u"Failed to save the mail hash list");
  }
}

}  // namespace drelm::engine::config
