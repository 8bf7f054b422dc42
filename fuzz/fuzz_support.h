// fuzz_support.h - what the fuzz programs share: a private store for the ones that need one.
//
// Every program in this folder defines LLVMFuzzerTestOneInput (and, where it has set-up,
// LLVMFuzzerInitialize). The clang build links each with libFuzzer; the normal build links each
// with replay_main.cpp, which runs the kept inputs through the same entry as a unit test.
#pragma once

#include <cstdlib>
#include <string>

namespace drelm::fuzz {

// Require - a property every input must keep; a broken one ends the run as a crash, so the
// fuzzer keeps the input.
inline void Require(bool condition) {
  if (!condition) std::abort();
}

// UsePrivateRoot - a fresh DRELM_ROOT (in /dev/shm when there is one: the stores are written
// for every input) removed again at exit; its path.
std::string UsePrivateRoot();

}  // namespace drelm::fuzz
