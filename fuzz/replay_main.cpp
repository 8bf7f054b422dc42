// replay_main.cpp - a fuzz program's entry run once on every input given, for the normal build.
//
// Usage: PROGRAM [--max-seconds N] PATH...   (a folder stands for every file in it)
// The kept inputs of a fuzz program (its seed corpus and the inputs of the faults it found)
// replay here as a unit test: a crash fails the test, and so does an input that takes longer
// than N seconds (default 10; the fuzz build holds every input to one second, but this build
// may run on a loaded machine).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::filesystem::path> Inputs(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> inputs;
  if (std::filesystem::is_directory(path)) {
    for (const auto& entry : std::filesystem::directory_iterator(path))
      if (entry.is_regular_file()) inputs.push_back(entry.path());
  } else {
    inputs.push_back(path);
  }
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  double maxSeconds = 10;
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--max-seconds" && i + 1 < argc) {
      maxSeconds = std::atof(argv[++i]);
      continue;
    }
    if (!std::filesystem::exists(arg)) {
      std::fprintf(stderr, "replay: %s does not exist\n", arg.c_str());
      return 2;
    }
    for (auto& input : Inputs(arg)) inputs.push_back(std::move(input));
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  int slow = 0;
  for (const auto& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() > maxSeconds) {
      std::fprintf(stderr, "replay: %s took %.1f s (at most %.1f s)\n", input.c_str(), took.count(),
                   maxSeconds);
      ++slow;
    }
  }
  std::printf("replay: %zu inputs, %d too slow\n", inputs.size(), slow);
  return slow == 0 ? 0 : 1;
}
