// python_oracle.h - runs a short script under Debian's /usr/bin/python3 for oracle tests.
//
// The input is written to a temporary file whose path is the script's first argument; the
// script's standard output is returned. A missing interpreter or a failing script fails the
// calling test (through the returned exit status), it never skips.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace drelm::common::testing {

struct PythonResult {
  int status = -1;
  std::string output;
};

// RunPython - the output and exit status of script run on input.
inline PythonResult RunPython(const std::string& script, const std::string& input) {
  char dir_template[] = "/tmp/drelm-pyoracle-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) return {};
  const std::filesystem::path base(dir);
  {
    std::ofstream(base / "script.py", std::ios::binary) << script;
    std::ofstream(base / "input", std::ios::binary) << input;
  }
  const std::string command = "/usr/bin/python3 " + (base / "script.py").string() + " " +
                              (base / "input").string() + " 2>&1";
  PythonResult result;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int rc = pclose(pipe);
    result.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::filesystem::remove_all(base);
  return result;
}

// ToHex - lower-case hex digits of bytes, the form the scripts exchange data in.
inline std::string ToHex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

}  // namespace drelm::common::testing
