// shared_library.cpp - dlopen at the first lookup, dlsym after.
#include "platform/library/shared_library.h"

#include <dlfcn.h>

namespace drelm::platform::library {

void* SharedLibrary::Symbol(const char* name) {
  std::call_once(opened_, [this] {
    handle_ = ::dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* why = ::dlerror();
      std::lock_guard lock(mutex_);
      error_ = why != nullptr ? why : soname_ + " could not be opened";
    }
  });
  if (handle_ == nullptr) return nullptr;
  void* symbol = ::dlsym(handle_, name);
  if (symbol == nullptr) {
    std::lock_guard lock(mutex_);
    error_ = soname_ + " lacks " + name;
  }
  return symbol;
}

std::string SharedLibrary::Error() {
  std::lock_guard lock(mutex_);
  return error_;
}

}  // namespace drelm::platform::library
