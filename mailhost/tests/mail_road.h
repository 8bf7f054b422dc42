// mail_road.h - the test messages of the mail road, their judge (mail_road_check.py, on
// Python's email package) and runs of the file host corvane-run.
#pragma once

#include <filesystem>
#include <string>

namespace drelm::mailhost::testing {

// RoadCheck - what mail_road_check.py prints for args (a shell text): "ok" or the fault.
std::string RoadCheck(const std::string& args);

// MakeRoadMessage - the test message kind with token in its X-Road-Token field, at out.
void MakeRoadMessage(const std::string& kind, const std::string& token,
                     const std::filesystem::path& out);

// FileHostRun - one run of corvane-run: its exit status and its standard error.
struct FileHostRun {
  int exit = -1;
  std::string report;
};

// RunFileHost - corvane-run with args (a shell text), the message in input, the result to
// output (standard output is dropped without one).
FileHostRun RunFileHost(const std::string& args, const std::filesystem::path& input,
                        const std::filesystem::path& output = {});

}  // namespace drelm::mailhost::testing
