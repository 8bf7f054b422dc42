// c_guard.h - the shell every export of a library's C interface wears.
#pragma once

namespace drelm::common {

// Guarded - fn's result, or fallback when it throws: no exception crosses a C interface.
template <class R, class F>
R Guarded(R fallback, F&& fn) noexcept {
  try {
    return fn();
  } catch (...) {
    return fallback;
  }
}

}  // namespace drelm::common
