// late_release.cpp - see late_release.h.
#include "engine/util/late_release.h"

#include <vector>

namespace drelm::engine::util {

namespace {

struct Deferred {
  bool on = false;
  std::vector<std::shared_ptr<void>> held;
};

thread_local Deferred t_deferred;

}  // namespace

void DeferReleases(bool on) noexcept { t_deferred.on = on; }

void ReleaseDeferred() noexcept {
  t_deferred.on = false;
  // Released in the order they were let go; the list keeps its room for the next message.
  for (std::shared_ptr<void>& object : t_deferred.held) object.reset();
  t_deferred.held.clear();
}

bool Deferring() noexcept { return t_deferred.on; }

bool Keep(std::shared_ptr<void>& object) noexcept {
  try {
    t_deferred.held.push_back(std::move(object));
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace drelm::engine::util
