// thread_asleep.h - tests: waits until a thread of this process sleeps in the kernel, as a
// worker held at its safe point (a pause, or a wait between tries) does.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

namespace drelm::engine::util::testing {

// ThreadAsleep - true once thread tid of this process is asleep (state S in its stat line);
// false when limit passed first.
inline bool ThreadAsleep(uint32_t tid, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    const size_t name_end = line.rfind(')');  // the state follows the name in brackets
    if (name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace drelm::engine::util::testing
