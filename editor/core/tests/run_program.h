// run_program.h - runs a program by argv for the tests and gathers its output.
#pragma once

#include <string>
#include <vector>

namespace drelm::editor::testing {

struct ProgramResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// RunProgram - runs argv (PATH searched), standard input empty, and waits for it.
ProgramResult RunProgram(const std::vector<std::string>& argv);

}  // namespace drelm::editor::testing
