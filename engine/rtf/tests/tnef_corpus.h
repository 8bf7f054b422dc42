// tnef_corpus.h - the shared TNEF sample files (used in place, never copied here).
//
// The test harness names the shared folder in DRELM_SHARED_DIR; the samples are in its
// corpus/tnef folder. An unset variable or a missing folder yields an empty path, which the
// calling test must fail on.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace drelm::engine::rtf {

// TnefCorpusDir - the sample folder, or an empty path when it is not there.
inline std::filesystem::path TnefCorpusDir() {
  const char* shared = std::getenv("DRELM_SHARED_DIR");
  if (shared == nullptr) return {};
  const std::filesystem::path dir = std::filesystem::path(shared) / "corpus" / "tnef";
  return std::filesystem::is_directory(dir) ? dir : std::filesystem::path();
}

// ReadFile - the bytes of a file; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace drelm::engine::rtf
