// c_guard.h - the shell every export of the library's C interface wears, and the results of
// an export whose code is not written yet.
#pragma once

#include <cstdint>

#include "common/exports/c_guard.h"

namespace drelm::setup::lib {

using common::Guarded;

inline constexpr int32_t kNotImplemented = static_cast<int32_t>(0x80004001u);
inline constexpr uint32_t kFatalActionError = 1603;

}  // namespace drelm::setup::lib
