// c_guard.h - the shell every export of the library's C interface wears.
#pragma once

#include <cstdint>

namespace drelm::setup::lib {

// Guarded - fn's result, or fallback when it throws: no exception crosses the C interface.
template <class R, class F>
R Guarded(R fallback, F&& fn) noexcept {
  try {
    return fn();
  } catch (...) {
    return fallback;
  }
}

// kNotImplemented / kFatalActionError - the results of an export whose code is not written yet.
inline constexpr int32_t kNotImplemented = static_cast<int32_t>(0x80004001u);
inline constexpr uint32_t kFatalActionError = 1603;

}  // namespace drelm::setup::lib
