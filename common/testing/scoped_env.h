// scoped_env.h - an environment variable set for a test and put back as it was afterwards
// (header only). A fixture that unsets DRELM_ROOT in its teardown, instead of restoring it,
// sends every later test of the program to the machine's own installation folders.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace drelm::common::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) saved_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (saved_) ::setenv(name_.c_str(), saved_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace drelm::common::testing
