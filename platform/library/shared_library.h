// shared_library.h - a shared library opened by name when it is first needed.
//
// The engine loads into every mail host process with the libraries every message needs. A few
// it needs only for what some installations configure - the directory client for directory
// groups and fields, the cryptography of resent mail. Linked, they would be loaded (with all
// they pull in: TLS, SASL, PKCS#11 modules) into every process at every start, a large part of
// a short-lived process's time. SharedLibrary opens one by its SONAME with dlopen at the first
// lookup instead, once per process, and never closes it; RTLD_LOCAL keeps its symbols to
// itself.
//
// Contract: a SharedLibrary object lives for the whole process (a static); Function may be
// called from any thread.
#pragma once

#include <mutex>
#include <string>

namespace drelm::platform::library {

class SharedLibrary {
 public:
  explicit SharedLibrary(std::string soname) : soname_(std::move(soname)) {}
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Symbol - the address of name in the library, opening it at the first call; null when the
  // library cannot be opened or lacks the name (Error says which).
  [[nodiscard]] void* Symbol(const char* name);

  // Function - Symbol as a pointer of the function's own type (F is the function's type).
  template <class F>
  [[nodiscard]] F* Function(const char* name) {
    return reinterpret_cast<F*>(Symbol(name));
  }

  // Error - why the last lookup failed ("" when none did).
  [[nodiscard]] std::string Error();

 private:
  const std::string soname_;
  std::once_flag opened_;
  std::mutex mutex_;  // error_
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace drelm::platform::library
