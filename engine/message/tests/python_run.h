// python_run.h - runs Debian's Python (the one that has the email test data) for the oracles.
#pragma once

#include <string>

namespace drelm::engine::testing {

inline constexpr const char* kPython = "/usr/bin/python3";

// RunPython - the standard output of "/usr/bin/python3 ARGS" (ARGS as a shell text); exit
// receives the exit status.
std::string RunPython(const std::string& args, int* exit = nullptr);

// Quoted - text in single quotes for the shell.
std::string Quoted(const std::string& text);

}  // namespace drelm::engine::testing
