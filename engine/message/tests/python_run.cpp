// python_run.cpp - the oracle runner.
#include "python_run.h"

#include <sys/wait.h>

#include <cstdio>

namespace drelm::engine::testing {

std::string RunPython(const std::string& args, int* exit) {
  const std::string command = std::string(kPython) + " " + args;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (!pipe) {
    if (exit) *exit = -1;
    return out;
  }
  char buffer[65536];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = pclose(pipe);
  if (exit) *exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace drelm::engine::testing
