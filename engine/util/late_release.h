// late_release.h - the teardown of a message's parsed form put off until its host has answered.
//
// Tearing down a parsed message (its GMime objects, their header objects and part records)
// takes a quarter of the engine's time on a small message. A host that answers its mail
// server as soon as an event returns (the milter's worker) asks for that teardown to wait:
// DeferReleases(true) on its thread before the event, ReleaseDeferred() once the answer is
// out. Every other caller has its objects released where they are let go, as before.
#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace drelm::engine::util {

// DeferReleases - whether objects let go on this thread wait for ReleaseDeferred.
void DeferReleases(bool on) noexcept;

// ReleaseDeferred - releases what this thread put off and stops putting off.
void ReleaseDeferred() noexcept;

// Deferring - whether this thread puts its objects off.
[[nodiscard]] bool Deferring() noexcept;

// Keep - object kept until ReleaseDeferred; false (object left as it was) when it could not be.
[[nodiscard]] bool Keep(std::shared_ptr<void>& object) noexcept;

// ReleaseLater - lets object go: kept until ReleaseDeferred when this thread defers, else (or
// when it cannot be kept) released now. object is empty afterwards.
template <class T>
void ReleaseLater(std::optional<T>& object) noexcept {
  if (object && Deferring()) {
    try {
      std::shared_ptr<void> held = std::make_shared<T>(std::move(*object));
      if (!Keep(held)) held.reset();
    } catch (...) {
      // No room to keep it: it goes now, as it would without a host that defers.
    }
  }
  object.reset();
}

}  // namespace drelm::engine::util
