// fuzz_support.cpp - see fuzz_support.h.
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace drelm::fuzz {

namespace {

std::string& RootPath() {
  static std::string path;
  return path;
}

void RemoveRoot() {
  std::error_code ignored;
  if (!RootPath().empty()) std::filesystem::remove_all(RootPath(), ignored);
}

}  // namespace

std::string UsePrivateRoot() {
  std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/drelm-fuzz-XXXXXX"
                                                       : "/tmp/drelm-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  RootPath() = pattern;
  setenv("DRELM_ROOT", pattern.c_str(), 1);
  std::atexit(RemoveRoot);
  return pattern;
}

}  // namespace drelm::fuzz
