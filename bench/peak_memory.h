// peak_memory.h - peak resident size for the memory benchmarks.
//
// A process's peak only grows, so a benchmark that wants the peak of one call runs it in a child
// process of its own: MeasureInChild forks, runs the measurement there and hands its sample back
// through a pipe. The sample must be trivially copyable.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <type_traits>

namespace drelm::bench {

// PeakKb - this process's peak resident size in kilobytes.
inline long PeakKb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// MeasureInChild - measure() run in a child process; nullopt when the child could not be
// started, did not hand back a whole sample or did not end cleanly.
template <class Sample, class Measure>
std::optional<Sample> MeasureInChild(Measure measure) {
  static_assert(std::is_trivially_copyable_v<Sample>);
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (child == 0) {
    ::close(fds[0]);
    const Sample sample = measure();
    const bool written = ::write(fds[1], &sample, sizeof sample) == sizeof sample;
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  Sample sample{};
  const bool read = ::read(fds[0], &sample, sizeof sample) == sizeof sample;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return sample;
}

}  // namespace drelm::bench
