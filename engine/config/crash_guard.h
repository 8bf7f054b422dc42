// crash_guard.h - CrashGuard, which keeps a message that brought the mail server down from
// bringing it down again.
//
// Every message's hash is recorded as "in progress" while it is processed, and the list is
// stored after each change (Status "RCH", 64 little-endian 32-bit hashes in a 256-byte
// REG_BINARY). After a start that follows an unclean stop, the hashes stored then are suspects
// for two hours: a message whose hash is a suspect is dumped once (for the support team) and
// passed through without processing; a second copy of it afterwards is processed normally.
//
// Contract: BeginMessageCrashGuard before the message's processing, EndMessageCrashGuard after
// it whatever the outcome (also when the guard said not to process); both may run on any
// number of threads. LoadCrashGuardState runs once, at start, before any message.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/insert/insert_types.h"

namespace drelm::engine::config {

inline constexpr size_t kCrashGuardSlots = 64;
inline constexpr int64_t kSuspectWindowSeconds = 7200;
inline constexpr size_t kMessageHashBytes = 512;
inline constexpr char16_t kCrashGuardValue[] = u"RCH";

// MessageCrashHash - the shift-register checksum (polynomial 0x488781ED, no final inversion)
// of the first 512 bytes of a raw message.
[[nodiscard]] uint32_t MessageCrashHash(std::string_view message) noexcept;

// CrashGuardHooks - what the guard needs from the rest of the engine.
struct CrashGuardHooks {
  // Dumps a message; the dump file's path, or nullopt when no dump was written.
  std::function<std::optional<std::u16string>(std::string_view message)> dumpMessage;
  // Seconds since 1970 (the system clock when empty).
  std::function<int64_t()> now;
  // The support address named in the post-crash event (a setting of the deployment).
  std::u16string supportAddress;
};

class CrashGuard {
 public:
  CrashGuard(insert::InsertSink& sink, CrashGuardHooks hooks);

  // LoadCrashGuardState - once at start; uncleanStart when the previous run did not stop cleanly.
  void LoadCrashGuardState(bool uncleanStart);
  // BeginMessageCrashGuard - true when the message may be processed; hash receives its hash either
  // way. A null message (content not available) is hashed as empty and never dumped.
  [[nodiscard]] bool BeginMessageCrashGuard(std::optional<std::string_view> message,
                                            uint32_t& hash);
  // EndMessageCrashGuard - the message's processing ended.
  void EndMessageCrashGuard(uint32_t hash);

  // SuspectCount - suspects still waiting (tests and diagnostics).
  [[nodiscard]] size_t SuspectCount();

 private:
  int64_t Now() const;
  void Record(uint32_t hash, bool begin);  // under mutex_
  void Store();                            // under mutex_

  insert::InsertSink& sink_;
  CrashGuardHooks hooks_;
  std::mutex mutex_;
  std::array<uint32_t, kCrashGuardSlots> inProgress_{};
  size_t cursor_ = 0;
  std::vector<uint32_t> suspects_;
  int64_t suspectWindowEnd_ = 0;
};

}  // namespace drelm::engine::config
