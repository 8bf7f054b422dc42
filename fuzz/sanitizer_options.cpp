// sanitizer_options.cpp - the defaults of every fuzz program's sanitizers.
//
// The engine installs its own handlers for fatal signals while it works on a message; under the
// fuzzer AddressSanitizer keeps them (allow_user_segv_handler=0), so a crash is reported with
// its input saved instead of ending in the engine's crash report.
extern "C" const char* __asan_default_options() {
  // A smaller quarantine than the default keeps the engine fast enough to fuzz (it allocates
  // much for every message); freed memory is still held long enough for a message.
  return "allow_user_segv_handler=0:detect_leaks=1:handle_abort=1:quarantine_size_mb=32";
}

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
