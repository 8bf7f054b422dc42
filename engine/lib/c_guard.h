// c_guard.h - the shell every export of the library's C interface wears.
#pragma once

#include "common/exports/c_guard.h"

namespace drelm::engine::lib {

using common::Guarded;

}  // namespace drelm::engine::lib
